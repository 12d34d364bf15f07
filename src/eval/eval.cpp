// The evaluator: blocks, expressions, words, paths and function calls.
//
// Rules every reader should know:
//  - No compilation: a word is resolved when it is met. Bound words look up
//    from their binding, unbound words from the current context chain.
//  - No operator precedence. After each value, the infix loop looks at the
//    next element: a plain word resolving (through the current context
//    chain, never its binding) to an infix native consumes one more value
//    as its right operand. Function arguments are full expressions, so they
//    take the operators that follow them.
//  - break/return/exit never jump: they set g_exit_state and every block
//    evaluation stops before its next expression until someone consumes it.
//  - Elements are copied out of the block before anything else is
//    evaluated: evaluation may grow (and so move) the block's storage.
//  - All activations of a user function share its one frame; invoke saves
//    the frame's values and restores them after the body (not after an
//    error, which abandons the call).
#include "eval/eval.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/native.h"
#include "core/calendar.h"
#include "core/error.h"
#include "core/handles.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "eval/function.h"
#include "eval/path.h"
#include "ffi/ffi.h"
#include "text/mold.h"

namespace tv {

Cursor* g_cursor = nullptr;

static Series* error_near(int32_t* index) {
    if (!g_cursor) return nullptr;
    *index = g_cursor->start;
    return g_cursor->s;
}
static const bool k_error_near_installed = (g_error_near = error_near, true);
FunctionRecord* g_current_function = nullptr;
bool g_booting = false;
int64_t g_step_budget = 0;
volatile std::sig_atomic_t g_interrupt = 0;

void raise_interrupt() {
    g_interrupt = 0;
    throw InterruptSignal{};
}

// Pending path refinements: filled by a path that calls a function and
// consumed by that call.
uint32_t g_path_refs[32];
int g_path_ref_count = 0;

static bool g_settrace = false;
static uint32_t g_sym_facet_words, g_sym_vid_words, g_sym_track;

void eval_init() {
    g_settrace = std::getenv("T2_SETTRACE") != nullptr;
    g_sym_facet_words = intern("facet-words");
    g_sym_vid_words = intern("vid-words");
    g_sym_track = intern("track");
}

void classify_call(FunctionRecord* r) {
    r->fast_op = r->is_native && r->fn ? native_kind_for_row(r->native_index) : NK_PLAIN;
    r->call_kind = CALL_GENERAL;
    // the small call paths take evaluated arguments only
    if (r->is_routine) return;
    for (int i = 0; i < r->arg_count; i++)
        if (r->arg_kinds[i] != ARG_EVAL) return;
    if (!r->is_native) {
        if (r->frame && is_block_like(r->body.type)) {
            if (r->ref_count == 0 && r->slot_total <= 4) r->call_kind = CALL_USER_SIMPLE;
            else if (r->slot_total <= 16) r->call_kind = CALL_USER;
        }
    } else if (r->fast_op == NK_EITHER) {
        if (r->slot_total == 3 && r->arg_count == 3 && r->ref_count == 0) r->call_kind = CALL_EITHER;
    } else if (r->fast_op == NK_IF) {
        if (r->slot_total == 4 && r->arg_count == 2 && r->ref_count == 1) r->call_kind = CALL_IF;
    } else if (r->fast_op != NK_DO && r->fast_op != NK_MAKE && !r->is_infix && r->fn && r->slot_total <= 16) {
        r->call_kind = CALL_NATIVE;
    }
}

// ---- blocks ---------------------------------------------------------------

static void eval_expr_to(Cursor& c, Value& out);

// The block's result goes to out (a local of the caller, never a slot).
// The block cell is read before anything is evaluated, so it may be an
// element of a block that the evaluation changes or moves.
[[gnu::always_inline]] static inline void eval_block_to(const Value& block, Context* ctx, Value& out) {
    // (the expression evaluator checks the stack)
    Series* s = block.ser.s;
    int32_t from = block.index < 0 ? 0 : block.index;
    if (!s || from >= s->tail || g_exit_state != EXIT_NONE) [[unlikely]] {
        if (g_interrupt) raise_interrupt();  // so forever [] can be stopped
        out = make_unset();
        return;
    }
    Context* saved_ctx = g_current;
    g_current = ctx;
    Cursor c{s, from, block.type == T_PAREN, from};
    CursorScope scope(c);
    do {  // the first test was made above
        spend_step();
        c.start = c.i;
        eval_expr_to(c, out);
    } while (c.i < s->tail && g_exit_state == EXIT_NONE);
    g_current = saved_ctx;
    if (out.flags & VF_NEWLINE) out.flags &= uint8_t(~VF_NEWLINE);
}

// Finalisers run at two safe points: every block a native evaluates (loop
// bodies among them) and every user function call.
Value eval_block(const Value& block, Context* ctx) {
    finaliser_safe_point();
    Value result;
    eval_block_to(block, ctx, result);
    return result;
}

// ---- words ----------------------------------------------------------------

[[noreturn, gnu::noinline, gnu::cold]] static void undefined_word(const Value& w, const Cursor& c) {
    Series* s = c.s;
    int32_t p = c.i;  // already past the word: its 1-based position
    std::fflush(stdout);
    std::fprintf(stderr, "** not-defined '%s' idx=%d len=%d root?=%d near:", sym_name(w.word.sym), p, s->tail,
                 context_find(g_global, w.word.canon) >= 0 ? 1 : 0);
    int32_t from = p - 6 < 0 ? 0 : p - 6;
    int32_t to = p + 5 > s->tail - 1 ? s->tail - 1 : p + 5;
    for (int32_t i = from; i <= to; i++) std::fprintf(stderr, " %s", mold_text(s->values[i], true));
    std::fputc('\n', stderr);
    raise_error("not-defined", sym_name(w.word.sym));
}

static inline bool is_callable(uint8_t t) {
    constexpr uint64_t mask = (1ull << T_FUNCTION) | (1ull << T_NATIVE) | (1ull << T_ROUTINE);
    return (mask >> t) & 1;
}

Value eval_word_value(const Value& v) {
    switch (v.type) {
        case T_WORD:
        case T_GET_WORD: {
            Value* slot = resolve_word(v);
            if (!slot) raise_error("not-defined", sym_name(v.word.sym));
            Value r;
            copy_plain(r, *slot);
            return r;
        }
        case T_LIT_WORD: {
            Value r = v;
            r.type = T_WORD;
            r.flags = 0;
            return r;
        }
        case T_PAREN:
            return do_block(v);
        default: {
            Value r;
            copy_plain(r, v);
            return r;
        }
    }
}

// A set-word's value: resolve unresolved natives by name, name functions.
void name_on_assign(Value& v, uint32_t sym) {
    if (v.type == T_NATIVE && v.fn.rec && v.fn.rec->native_index == -1 && !v.fn.rec->is_routine) {
        FunctionRecord* r = v.fn.rec;
        r->native_index = native_index(sym_name(sym));
        r->fn = r->native_index >= 0 ? native_fn_for_row(r->native_index) : nullptr;
        r->name = sym;
        classify_call(r);
    } else if (v.type == T_FUNCTION && v.fn.rec && v.fn.rec->name == NO_NAME) {
        v.fn.rec->name = sym;
    }
}

// ---- one element ------------------------------------------------------------

// Less common element types, kept out of eval_value's frame.
[[gnu::noinline]] static void eval_other_to(const Value& elem, Cursor& c, Value& out) {
    Value e;
    copy_plain(e, elem);  // the block may move while we evaluate
    switch (e.type) {
        case T_GET_WORD: {
            Value* slot = resolve_word(e);
            if (!slot) raise_error("not-defined", sym_name(e.word.sym));
            copy_plain(out, *slot);
            return;
        }
        case T_LIT_WORD:
            e.type = T_WORD;
            out = e;
            return;
        case T_PAREN:
            eval_block_to(e, g_current, out);
            return;
        case T_PATH:
            out = eval_path(e, c);
            return;
        case T_SET_PATH:
            out = eval_set_path(e, c);
            return;
        case T_GET_PATH:
            out = eval_get_path(e);
            return;
        default:
            out = e;
            return;
    }
}

[[gnu::noinline]] static void trace_set(const Value& e) {
    std::fprintf(stderr, "SET %s wc=%p Current=%p Root=%p\n", sym_name(e.word.sym),
                 static_cast<void*>(e.word.binding), static_cast<void*>(g_current), static_cast<void*>(g_global));
}

// A paren element.
[[gnu::noinline]] static void eval_paren_to(const Value& elem, Value& out) { eval_block_to(elem, g_current, out); }

static void call_function_to(const Value& fn, Cursor& c, Value& out);
static void invoke_user(FunctionRecord* r, Value* args, int count, Value& out);

static void eval_set_word(const Value& elem, Cursor& c, Value& out);

// One value at the cursor (no infix operators) into out, which is never a
// context slot or an element of a block.
[[gnu::always_inline]] static inline void eval_value_to(Cursor& c, Value& out) {
    Series* s = c.s;
    if (c.i >= s->tail) {
        out = make_unset();
        return;
    }
    const Value& e = s->values[c.i++];
    switch (e.type) {
        case T_WORD: {
            Value* slot = resolve_word(e);
            if (!slot) undefined_word(e, c);
            if (is_callable(slot->type)) {
                call_function_to(*slot, c, out);
                return;
            }
            copy_plain(out, *slot);
            return;
        }
        case T_SET_WORD:
            eval_set_word(e, c, out);
            return;
        case T_GET_WORD: {
            Value* slot = resolve_word(e);
            if (!slot) [[unlikely]] {
                eval_other_to(e, c, out);  // raises not-defined
                return;
            }
            copy_plain(out, *slot);
            return;
        }
        case T_INTEGER:
        case T_DECIMAL:
        case T_STRING:
        case T_BLOCK:
            copy_plain(out, e);
            return;
        default:
            eval_other_to(e, c, out);
            return;
    }
}

Value eval_value(Cursor& c) {
    Value v;
    eval_value_to(c, v);
    return v;
}

[[gnu::noinline]] static void eval_value_out(Cursor& c, Value& out) { eval_value_to(c, out); }

[[noreturn, gnu::noinline, gnu::cold]] static void native_missing(FunctionRecord* r) {
    raise_error("native-not-implemented", r->name != NO_NAME ? sym_name(r->name) : "?");
}

// A native's implementation on an argument array (no routine, no checks
// beyond a missing implementation); the result goes to out, which the
// native never sees among its arguments.
static inline void call_native_to(FunctionRecord* r, Value* args, int count, Value& out) {
    if (!r->fn) [[unlikely]]
        native_missing(r);
    FunctionRecord* saved = g_current_function;
    g_current_function = r;
    std::memset(static_cast<void*>(&out), 0, sizeof out);
    r->fn(&out, args, count);
    g_current_function = saved;
    if (out.flags & VF_NEWLINE) out.flags &= uint8_t(~VF_NEWLINE);
}

// Operators on numbers of which at least one is a decimal: what the natives
// compute, in the same extended precision and with a NaN comparing as
// neither lesser nor greater. False leaves the rest (remainder among them)
// to the native.
static inline bool apply_infix_number(uint8_t kind, const Value& left, const Value& right, Value& out) {
    long double x = left.type == T_INTEGER ? (long double)left.i : (long double)left.d;
    long double y = right.type == T_INTEGER ? (long double)right.i : (long double)right.d;
    int c = x < y ? -1 : (x > y ? 1 : 0);
    switch (kind) {
        case NK_ADD: out = make_decimal(double(x + y)); return true;
        case NK_SUBTRACT: out = make_decimal(double(x - y)); return true;
        case NK_MULTIPLY: out = make_decimal(double(x * y)); return true;
        case NK_LESSER: out = make_logic(c < 0); return true;
        case NK_GREATER: out = make_logic(c > 0); return true;
        case NK_LESSER_OR_EQUAL: out = make_logic(c <= 0); return true;
        case NK_GREATER_OR_EQUAL: out = make_logic(c >= 0); return true;
        case NK_EQUAL: out = make_logic(x == y); return true;
        case NK_NOT_EQUAL: out = make_logic(!(x == y)); return true;
        default: return false;
    }
}

// An infix operator on two values that are not both integers with a fast
// operation: the native (or routine) is called.
[[gnu::noinline]] static void apply_infix_slow(FunctionRecord* op, const Value& left, const Value& right, Value& out) {
    bool numbers = (left.type == T_DECIMAL && (right.type == T_DECIMAL || right.type == T_INTEGER)) ||
                   (left.type == T_INTEGER && right.type == T_DECIMAL);
    if (numbers && apply_infix_number(op->fast_op, left, right, out)) return;
    Value args[2] = {left, right};
    if (op->is_routine) [[unlikely]] {
        out = invoke(op, args, 2);
        return;
    }
    call_native_to(op, args, 2, out);
}

// An infix operator applied to out and right; the result replaces out.
// Integer fast paths for the common operators (by the native's kind, kept
// in fast_op) compute what the natives compute for two integers.
static inline void apply_infix_to(FunctionRecord* op, const Value& right, Value& out) {
    if (out.type == T_INTEGER && right.type == T_INTEGER) {
        int64_t a = out.i, b = right.i;
        switch (op->fast_op) {
            case NK_ADD: out = make_integer(int64_t(uint64_t(a) + uint64_t(b))); return;
            case NK_SUBTRACT: out = make_integer(int64_t(uint64_t(a) - uint64_t(b))); return;
            case NK_MULTIPLY: out = make_integer(int64_t(uint64_t(a) * uint64_t(b))); return;
            case NK_LESSER: out = make_logic(a < b); return;
            case NK_GREATER: out = make_logic(a > b); return;
            case NK_LESSER_OR_EQUAL: out = make_logic(a <= b); return;
            case NK_GREATER_OR_EQUAL: out = make_logic(a >= b); return;
            case NK_EQUAL: out = make_logic(a == b); return;
            case NK_NOT_EQUAL: out = make_logic(a != b); return;
            case NK_REMAINDER:
                if (b > 0) {  // zero and negative divisors take the full path
                    out = make_integer(a % b);
                    return;
                }
                break;
            default: break;
        }
    }
    apply_infix_slow(op, out, right, out);
}

// Takes the element at the cursor when it is a plain value, one whose
// evaluation calls nothing: a number, string or block literal, or a word
// holding a value that is not a function. False leaves the cursor alone.
static inline bool take_plain_value(Cursor& c, Value& out) {
    if (c.i >= c.s->tail) return false;
    const Value& e = c.s->values[c.i];
    const Value* v = &e;
    if (e.type == T_WORD) {
        v = resolve_word(e);
        if (!v || is_callable(v->type)) return false;
    } else if (e.type != T_INTEGER && e.type != T_DECIMAL && e.type != T_STRING && e.type != T_BLOCK) {
        return false;
    }
    copy_plain(out, *v);
    c.i++;
    return true;
}

// The infix operators that follow a value: each takes out as its left
// operand and one value as its right.
[[gnu::always_inline]] static inline void apply_infix_ops(Cursor& c, Value& out) {
    Series* s = c.s;
    while (c.i < s->tail) {
        const Value& next = s->values[c.i];
        if (next.type != T_WORD) break;
        Value* slot = cached_find(next, g_current);
        if (!slot || slot->type != T_NATIVE || !slot->fn.rec->is_infix) break;
        FunctionRecord* op = slot->fn.rec;
        c.i++;
        Value right;
        if (take_plain_value(c, right)) {
        } else if (c.i < c.s->tail && c.s->values[c.i].type == T_PAREN) {
            eval_paren_to(c.s->values[c.i++], right);  // a paren operand, one call less
        } else {
            eval_value_out(c, right);
        }
        apply_infix_to(op, right, out);
        s = c.s;
    }
}

static void eval_set_word(const Value& elem, Cursor& c, Value& out) {
    Value e = elem;  // copied before the expression may move the block
    // A plain value takes its operators here, in this frame: most
    // assignments need no expression frame of their own.
    if (take_plain_value(c, out)) {
        if (c.i < c.s->tail && c.s->values[c.i].type == T_WORD) apply_infix_ops(c, out);
    } else {
        eval_expr_to(c, out);
    }
    Value& v = out;
    if (v.type == T_NATIVE || v.type == T_FUNCTION) name_on_assign(v, e.word.sym);
    if (g_settrace && (e.word.canon == g_sym_facet_words || e.word.canon == g_sym_vid_words ||
                       e.word.canon == g_sym_track))
        trace_set(e);
    // the common cases of set_word_value, inline
    if (Context* b = e.word.binding) {
        if (int32_t i = context_find(b, e.word.canon); i >= 0) {
            b->values[i] = v;
            return;
        }
    } else if (Value* slot = current_find(e.word.canon)) {
        *slot = v;
        return;
    }
    set_word_value(e, v);
}

// Every nesting of evaluation (blocks, arguments, set-word chains) passes
// through here, so this is where the stack is checked.
static void eval_expr_to(Cursor& c, Value& out) {
    check_stack();
    eval_value_to(c, out);
    apply_infix_ops(c, out);
}

Value eval_expression(Cursor& c) {
    Value v;
    eval_expr_to(c, v);
    return v;
}

// ---- calls ------------------------------------------------------------------

// Read one argument of the given kind from the cursor.
static Value read_arg(uint8_t kind, Cursor& c) {
    if (kind == ARG_EVAL) return eval_expression(c);
    Value e;
    copy_plain(e, c.s->values[c.i++]);
    if (kind == ARG_GET) return e;
    // literal: get-words are resolved (copied, never called); words become
    // plain words keeping their binding
    if (e.type == T_GET_WORD) {
        Value* slot = resolve_word(e);
        if (!slot) return make_unset();
        Value r;
        copy_plain(r, *slot);
        return r;
    }
    if (e.type == T_WORD || e.type == T_SET_WORD || e.type == T_LIT_WORD) e.type = T_WORD;
    return e;
}

static Value call_make(FunctionRecord* rec, Cursor& c) {
    Value args[5];
    int n = 0;
    args[n++] = eval_expression(c);
    const Value& t = args[0];
    int more = 1;
    if (t.type == T_DATATYPE && t.i == T_FUNCTION) {
        more = 2;
        args[n++] = eval_expression(c);
        args[n++] = eval_expression(c);
        if (c.i < c.s->tail) {
            const Value& nx = c.s->values[c.i];
            if ((nx.type == T_WORD && nx.word.canon == sym::make) || nx.type == T_PAREN) args[n++] = eval_expression(c);
        }
        more = 0;
    } else if (t.type == T_DATATYPE && t.i == T_ROUTINE) {
        more = 3;
    } else if (t.type == T_DATATYPE && t.i == T_STRUCT) {
        args[n++] = eval_expression(c);
        more = c.i < c.s->tail ? 1 : 0;
    }
    while (more-- > 0) args[n++] = eval_expression(c);
    return invoke(rec, args, n);
}

// Refinements given by a path or written after the arguments.
[[gnu::noinline]] static void gather_refinements(FunctionRecord* r, Cursor& c, Value* args, int total,
                                                 const uint32_t* path_refs, int npath) {
    static_assert(MAX_REFS <= 64, "one bit a refinement");
    uint64_t used = 0;
    auto slot_of = [&](int ref) {
        int slot = r->arg_count;
        for (int k = 0; k < ref; k++) slot += 1 + r->ref_arg_counts[k];
        return slot;
    };
    auto fill = [&](int ref, bool by_kind) {
        used |= uint64_t(1) << ref;
        int slot = slot_of(ref);
        if (slot < total) args[slot] = make_logic(true);
        for (int k = 0; k < r->ref_arg_counts[ref]; k++) {
            int ai = r->ref_first_arg[ref] + k;
            Value v = by_kind ? (c.i < c.s->tail ? read_arg(r->ref_arg_kinds[ai], c) : make_unset())
                              : eval_expression(c);
            if (slot + 1 + k < total) args[slot + 1 + k] = v;
        }
    };
    for (int p = 0; p < npath; p++) {
        for (int k = 0; k < r->ref_count; k++) {
            if (r->ref_names[k] == path_refs[p]) {
                fill(k, false);
                break;
            }
        }
    }
    while (c.i < c.s->tail && c.s->values[c.i].type == T_REFINEMENT) {
        uint32_t name = c.s->values[c.i].word.sym;
        int found = -1;
        for (int k = 0; k < r->ref_count; k++)
            if (r->ref_names[k] == name) { found = k; break; }
        if (found < 0 || (used >> found & 1)) break;
        c.i++;
        fill(found, true);
    }
}

// A branch of either or if: a block or paren is evaluated, any other value
// is the result as it stands.
static inline void run_branch(const Value& branch, Value& out) {
    if (branch.type == T_BLOCK || branch.type == T_PAREN) {
        Value b = branch;
        eval_block_to(b, g_current, out);
    } else {
        copy_plain(out, branch);
    }
}

// if on its gathered arguments: condition, block, /else flag, else-block.
static inline void finish_if(const Value* args, Value& out) {
    if (is_true(args[0])) run_branch(args[1], out);
    else if (ref_used(args, 2)) run_branch(args[3], out);
    else out = make_none();
}

void run_if(const Value* args, Value& out) { finish_if(args, out); }
void run_either(const Value* args, Value& out) { run_branch(is_true(args[0]) ? args[1] : args[2], out); }

Value call_function(const Value& fn, Cursor& c) {
    Value v;
    call_function_to(fn, c, v);
    return v;
}

// Gathers the plain arguments of r from the cursor into args.
// With operands_here, an argument that starts with a plain value has the
// operators after it applied here instead of in an expression evaluation of
// its own (the small call paths, where that saves a frame).
template <bool operands_here = false>
[[gnu::always_inline]] static inline void gather_args_from(FunctionRecord* r, int from, int nargs, Cursor& c,
                                                            Value* args) {
    for (int i = from; i < nargs; i++) {
        if (c.i >= c.s->tail) [[unlikely]] {
            for (; i < nargs; i++) args[i] = make_unset();
            break;
        }
        if (!operands_here && r->arg_kinds[i] != ARG_EVAL) {  // (the small paths have only evaluated ones)
            args[i] = read_arg(r->arg_kinds[i], c);
            continue;
        }
        if constexpr (operands_here) {
            if (take_plain_value(c, args[i])) {
                if (c.i < c.s->tail && c.s->values[c.i].type == T_WORD) apply_infix_ops(c, args[i]);
                continue;
            }
        } else {
            // A plain value not followed by a word (so no operator can take
            // it) needs no expression evaluation.
            bool last = c.i + 1 >= c.s->tail || c.s->values[c.i + 1].type != T_WORD;
            if (last && take_plain_value(c, args[i])) continue;
        }
        eval_expr_to(c, args[i]);
    }
}

[[gnu::always_inline]] static inline void gather_args(FunctionRecord* r, int nargs, Cursor& c, Value* args) {
    gather_args_from(r, 0, nargs, c, args);
}

static void store_args_by_name(FunctionRecord* r, Context* frame, Value* args, int count);

// Frames are mostly a few cells: those are copied without a library call.
static inline void copy_cells(Value* to, const Value* from, uint32_t n) {
    if (n <= 2) {
        if (n > 0) to[0] = from[0];
        if (n > 1) to[1] = from[1];
        return;
    }
    if (n <= 8) {
        for (uint32_t i = 0; i < n; i++) to[i] = from[i];
        return;
    }
    std::memcpy(static_cast<void*>(to), from, sizeof(Value) * n);
}

// A user function's call: the shared frame is saved, filled, run and put back.
// With simple, the record has a frame and a block body (see classify_call).
template <bool simple = false>
[[gnu::always_inline]] static inline void invoke_user_inline(FunctionRecord* r, Value* args, int count, Value& out) {
    // (the body's evaluation checks the stack)
    finaliser_safe_point();
    Context* frame = simple || r->frame ? r->frame : context_new(g_current, 8);
    uint32_t saved_count = frame->count;
    Value saved_local[16];
    Value* saved = saved_count <= 16 ? saved_local : gc_new_array<Value>(saved_count);
    copy_cells(saved, frame->values, saved_count);

    if (r->layout_slots && frame == r->frame && frame->count == r->frame_count0) {
        int n = count < r->slot_total ? count : r->slot_total;
        for (int i = 0; i < n; i++)
            if (int32_t slot = r->layout_slots[i]; slot >= 0) frame->values[slot] = args[i];
    } else {
        store_args_by_name(r, frame, args, count);
    }

    Context* saved_ctx = g_current;
    Context* saved_caller = frame->caller;
    frame->caller = saved_ctx == frame ? saved_caller : saved_ctx;  // re-entered from its own body
    if (simple || is_block_like(r->body.type)) eval_block_to(r->body, frame, out);
    else out = make_unset();
    frame->caller = saved_caller;
    if (frame->count != saved_count) [[unlikely]] context_restore_count(frame, saved_count);
    copy_cells(frame->values, saved, saved_count);
    g_current = saved_ctx;
    if (g_exit_state == EXIT_RETURN) {
        g_exit_state = EXIT_NONE;
        out = g_exit_value;
        g_exit_value = make_none();
        out.flags &= uint8_t(~VF_NEWLINE);  // the body's own result has none
    }
}

[[gnu::noinline]] static void invoke_user(FunctionRecord* r, Value* args, int count, Value& out) {
    invoke_user_inline(r, args, count, out);
}

// The common user call: a few arguments, no refinements, no path. Kept
// apart so it runs in a small frame.
[[gnu::noinline]] static void call_user_simple_to(FunctionRecord* r, Cursor& c, Value& out) {
    Value args[4];
    int n = r->slot_total < r->arg_count ? r->slot_total : r->arg_count;
    gather_args_from<true>(r, 0, n, c, args);
    invoke_user_inline<true>(r, args, n, out);
}

// The small call of a native of evaluated arguments (native) or of a user
// function with a frame and a block body, up to 16 slots: arguments go
// straight to a local array; refinements come from the path's words (refs)
// and from the cursor, read only when one follows the arguments.
template <bool native>
[[gnu::always_inline]] static inline void call_small_to(FunctionRecord* r, Cursor& c, Value& out,
                                                        const uint32_t* refs, int nrefs) {
    Value args[16];
    int total = r->slot_total;
    int nargs = r->arg_count < total ? r->arg_count : total;
    // refinements not used are none; natives of no arguments may read slot 0
    int room = native && total < 4 ? 4 : total;
    for (int i = nargs; i < room; i++) std::memset(static_cast<void*>(args + i), 0, sizeof(Value));
    gather_args_from<true>(r, 0, nargs, c, args);
    if (r->ref_count && (nrefs || (c.i < c.s->tail && c.s->values[c.i].type == T_REFINEMENT)))
        gather_refinements(r, c, args, total, refs, nrefs);
    if constexpr (native) call_native_to(r, args, total, out);
    else invoke_user_inline<true>(r, args, total, out);
}

[[gnu::noinline]] static void call_user_to(FunctionRecord* r, Cursor& c, Value& out) {
    call_small_to<false>(r, c, out, nullptr, 0);
}

// either with no path: only the chosen branch is run.
[[gnu::noinline]] static void call_either_to(FunctionRecord* r, Cursor& c, Value& out) {
    Value args[3];
    gather_args_from<true>(r, 0, 1, c, args);
    // Two literal blocks with no word after them (so no operator takes the
    // second) need no copies: the chosen one is run from where it stands.
    Series* s = c.s;
    int32_t i = c.i;
    if (i + 2 <= s->tail && s->values[i].type == T_BLOCK && s->values[i + 1].type == T_BLOCK &&
        (i + 2 == s->tail || s->values[i + 2].type != T_WORD)) {
        c.i = i + 2;
        eval_block_to(s->values[is_true(args[0]) ? i : i + 1], g_current, out);
        return;
    }
    gather_args_from(r, 1, 3, c, args);
    run_branch(is_true(args[0]) ? args[1] : args[2], out);
}

// if with no path (its /else may follow the arguments).
[[gnu::noinline]] static void call_if_to(FunctionRecord* r, Cursor& c, Value& out) {
    Value args[4];
    gather_args_from<true>(r, 0, 1, c, args);
    // A literal block with nothing after it that could take it (a word) or
    // extend the call (a refinement) is run from where it stands.
    Series* s = c.s;
    int32_t i = c.i;
    if (i < s->tail && s->values[i].type == T_BLOCK &&
        (i + 1 == s->tail || (s->values[i + 1].type != T_WORD && s->values[i + 1].type != T_REFINEMENT))) {
        c.i = i + 1;
        if (!is_true(args[0])) {
            out = make_none();
            return;
        }
        eval_block_to(s->values[i], g_current, out);
        return;
    }
    args[2] = make_none();
    args[3] = make_none();
    gather_args_from(r, 1, 2, c, args);
    if (c.i < c.s->tail && c.s->values[c.i].type == T_REFINEMENT) gather_refinements(r, c, args, 4, nullptr, 0);
    finish_if(args, out);
}

[[gnu::noinline]] static void call_native_simple_to(FunctionRecord* r, Cursor& c, Value& out) {
    call_small_to<true>(r, c, out, nullptr, 0);
}

static void call_general_to(const Value& fn, Cursor& c, Value& out);
static inline void call_function_to(const Value& fn, Cursor& c, Value& out);

// A function reached through a path, whose words after position `from` name
// refinements. Functions of evaluated arguments and a few slots gather them
// here; the rest go through the general call with the refinements pending.
void call_path_function_to(const Value& fn, const Series* path, int32_t from, Cursor& c, Value& out) {
    uint32_t refs[32];
    int nrefs = 0;
    for (int32_t i = from; i < path->tail && nrefs < 32; i++)
        if (path->values[i].type == T_WORD) refs[nrefs++] = path->values[i].word.sym;
    FunctionRecord* r = fn.fn.rec;
    uint8_t kind = r ? r->call_kind : uint8_t(CALL_GENERAL);
    if (kind != CALL_NATIVE && kind != CALL_USER && kind != CALL_USER_SIMPLE) {
        std::memcpy(g_path_refs, refs, sizeof(uint32_t) * size_t(nrefs));
        g_path_ref_count = nrefs;
        call_function_to(fn, c, out);
        return;
    }
    if (kind == CALL_NATIVE) call_small_to<true>(r, c, out, refs, nrefs);
    else call_small_to<false>(r, c, out, refs, nrefs);
}

static inline void call_function_to(const Value& fn, Cursor& c, Value& out) {
    FunctionRecord* r = fn.fn.rec;
    if (r && !g_path_ref_count) [[likely]] {
        uint8_t kind = r->call_kind;
        if (kind == CALL_NATIVE) {
            call_native_simple_to(r, c, out);
            return;
        }
        if (kind == CALL_USER_SIMPLE) {
            call_user_simple_to(r, c, out);
            return;
        }
        if (kind == CALL_USER) {
            call_user_to(r, c, out);
            return;
        }
        if (kind == CALL_EITHER) {
            call_either_to(r, c, out);
            return;
        }
        if (kind == CALL_IF) {
            call_if_to(r, c, out);
            return;
        }
    }
    call_general_to(fn, c, out);
}

[[gnu::noinline]] static void call_general_to(const Value& fn, Cursor& c, Value& out) {
    FunctionRecord* r = fn.fn.rec;
    if (!r) [[unlikely]] {
        out = make_none();
        return;
    }
    uint32_t path_refs[32];
    int npath = g_path_ref_count;
    if (npath) [[unlikely]] {
        std::memcpy(path_refs, g_path_refs, sizeof(uint32_t) * size_t(npath));
        g_path_ref_count = 0;
    }

    if (r->is_native && (r->fast_op == NK_DO || r->fast_op == NK_MAKE) && !r->is_infix) [[unlikely]] {
        if (r->fast_op == NK_DO) {
            Value v = eval_expression(c);
            if (is_callable(v.type)) {
                call_function_to(v, c, out);
                return;
            }
            Value args[4] = {v, make_none(), make_none(), make_none()};
            out = invoke(r, args, 4);
            return;
        }
        out = call_make(r, c);
        return;
    }

    int total = r->slot_total;
    // a few spare none slots so natives of no arguments may read slot 0
    int room = total < 4 ? 4 : total;
    Value local_args[16];
    Value* args = room <= 16 ? local_args : gc_new_array<Value>(size_t(room));
    static_assert(T_NONE == 0, "a zeroed cell is none");
    int nargs = r->arg_count < total ? r->arg_count : total;
    // slots past the plain arguments start as none: refinements not used,
    // and for natives a few spare slots (those without arguments read slot 0)
    int zero_to = r->is_native ? room : total;
    for (int i = nargs; i < zero_to; i++) std::memset(static_cast<void*>(args + i), 0, sizeof(Value));

    gather_args(r, nargs, c, args);

    if (r->ref_count && (npath || (c.i < c.s->tail && c.s->values[c.i].type == T_REFINEMENT)))
        gather_refinements(r, c, args, total, path_refs, npath);
    if (r->is_routine) [[unlikely]] {
        out = invoke(r, args, total);
        return;
    }
    if (r->is_native) {
        if (r->fast_op == NK_EITHER && total >= 3) {
            run_branch(is_true(args[0]) ? args[1] : args[2], out);
            return;
        }
        if (r->fast_op == NK_IF && total >= 4) {
            finish_if(args, out);
            return;
        }
        call_native_to(r, args, total, out);
    } else {
        invoke_user(r, args, total, out);
    }
}

// Argument storage by name, for frames that have changed shape.
static void store_args_by_name(FunctionRecord* r, Context* frame, Value* args, int count) {
    for (int i = 0; i < r->arg_count && i < count; i++) {
        int32_t slot = context_find(frame, sym_canon(r->arg_names[i]));
        if (slot >= 0) frame->values[slot] = args[i];
    }
    int pos = r->arg_count;
    for (int k = 0; k < r->ref_count; k++) {
        if (pos < count) {
            int32_t slot = context_find(frame, sym_canon(r->ref_names[k]));
            if (slot >= 0) frame->values[slot] = args[pos];
        }
        pos++;
        for (int j = 0; j < r->ref_arg_counts[k]; j++, pos++) {
            if (pos >= count) continue;
            int32_t slot = context_find(frame, sym_canon(r->ref_arg_names[r->ref_first_arg[k] + j]));
            if (slot >= 0) frame->values[slot] = args[pos];
        }
    }

}

Value invoke(FunctionRecord* r, Value* args, int count) {
    if (r->is_routine) {
        return call_routine(r, args, count);
    }
    Value result;
    if (r->is_native) {
        if (r->native_index == -1) native_missing(r);
        call_native_to(r, args, count, result);
        return result;
    }
    invoke_user(r, args, count, result);
    return result;
}

Value call_with_args(const Value& fn, const Value* in, int n, bool count_given) {
    if (!is_callable(fn.type) || !fn.fn.rec) return make_none();
    FunctionRecord* r = fn.fn.rec;
    int total = r->slot_total > n ? r->slot_total : n;
    int room = total < 4 ? 4 : total;
    Value local_args[16];
    Value* args = room <= 16 ? local_args : gc_new_array<Value>(size_t(room));
    for (int i = 0; i < room; i++) args[i] = i < n ? in[i] : make_none();
    return invoke(r, args, count_given ? n : total);
}

}  // namespace tv
