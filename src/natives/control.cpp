// Control natives: conditionals, loops, non-local exits, catch/throw,
// try/attempt, quit/halt.
//
// Loops check g_exit_state after every body evaluation: a break is consumed
// and ends the loop, a return ends it and stays set for the enclosing call.
// Loop bodies are evaluated in place (no copy, no new context), so an
// iteration allocates nothing beyond what its body does.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/native.h"
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "natives/compare.h"
#include "natives/math.h"
#include "text/mold.h"

namespace tv {

static inline bool is_block_or_paren(const Value& v) { return v.type == T_BLOCK || v.type == T_PAREN; }

// ---- loop limit -------------------------------------------------------------

static bool g_loop_limit_read = false;
static int64_t g_loop_limit = 0;

// T2_LOOP_LIMIT, read on first use: 0 no limit, L > 0 at most L iterations
// of each loop, negative none at all.
static int64_t loop_limit() {
    if (!g_loop_limit_read) {
        const char* e = std::getenv("T2_LOOP_LIMIT");
        g_loop_limit = e ? std::atoi(e) : 0;
        g_loop_limit_read = true;
    }
    return g_loop_limit;
}

// May another iteration start after `done` of them?
static inline bool limit_reached(int64_t done, int64_t limit) {
    return limit != 0 && (limit < 0 || done >= limit);
}

// ---- shared helpers -----------------------------------------------------------

// After a body evaluation: true when the loop must stop. A break is consumed
// and its value (none, or the /return value) becomes the loop's result.
static inline bool loop_stops(Value* result) {
    if (g_exit_state == EXIT_NONE) return false;
    if (g_exit_state == EXIT_BREAK) {
        g_exit_state = EXIT_NONE;
        *result = g_exit_value;
        g_exit_value = make_none();
    }
    return true;
}

static inline Value run(const Value& body) { return eval_block(body, g_current); }

// A branch of if/either/unless/catch: a block or paren is evaluated, any
// other value is the result as it stands.
static inline Value branch(const Value& v) { return is_block_or_paren(v) ? run(v) : v; }

// A branch of case and switch taken from inside the cases block: blocks and
// parens are evaluated, words give their value (never called).
static inline Value case_branch(const Value& v) { return is_block_or_paren(v) ? run(v) : eval_word_value(v); }

static void need_body(const Value& v, const char* native, const char* arg) {
    if (!is_block_or_paren(v)) raise_expect_arg(native, arg, "block!");
}

static void need_word(const Value& v, const char* native) {
    if (!is_word_type(v.type)) raise_expect_arg(native, "word", "word!");
}

// A count read as a 64-bit integer; a decimal is truncated.
static int64_t count_arg(const Value& v, const char* native, const char* arg) {
    if (v.type == T_INTEGER) return v.i;
    if (v.type == T_DECIMAL) {
        if (std::isnan(v.d)) return 0;
        if (v.d >= 9.2e18) return INT64_MAX;
        if (v.d <= -9.2e18) return INT64_MIN;
        return int64_t(v.d);
    }
    raise_expect_arg(native, arg, "integer! decimal!");
}

// Loop variables are set through the word's own binding (added there when
// missing); an unbound word sets what the current chain finds, or adds the
// name to the current context. No context is made for the loop.
static void set_loop_var(const Value& w, const Value& v) {
    Value x;
    copy_plain(x, v);
    if (Context* b = w.word.binding) {
        int32_t i = context_find(b, w.word.canon);
        if (i >= 0) b->values[i] = x;
        else context_add(b, w.word.sym, x);
    } else if (Value* slot = current_find(w.word.canon)) {
        *slot = x;
    } else {
        context_add(g_current, w.word.sym, x);
    }
}

// The words of foreach / remove-each: one word, or up to 32 words of a block.
struct LoopWords {
    Value w[32];
    int n = 0;
};

static void gather_words(const Value& spec, LoopWords& out, const char* native) {
    if (is_word_type(spec.type)) {
        out.w[0] = spec;
        out.n = 1;
        return;
    }
    if (spec.type != T_BLOCK) raise_expect_arg(native, "word", "word! block!");
    for (int32_t i = spec.index < 0 ? 0 : spec.index; spec.ser.s && i < spec.ser.s->tail && out.n < 32; i++) {
        const Value& e = spec.ser.s->values[i];
        if (!is_word_type(e.type)) raise_error("invalid-arg", mold_text(e, true));
        out.w[out.n++] = e;
    }
}

// Expression-at-a-time evaluation (any, all, case) records its position for
// the error diagnostics as block evaluation does, and puts back the outer
// position afterwards.
struct EvalPosSave {
    Cursor* saved = g_cursor;
    ~EvalPosSave() { g_cursor = saved; }
};

static inline Value next_expression(Cursor& c) {
    g_cursor = &c;
    c.start = c.i;
    return eval_expression(c);
}

// ---- conditionals -------------------------------------------------------------

// if condition then-block /else else-block
static void n_if(Value* r, Value* a, int) { run_if(a, *r); }

static void n_either(Value* r, Value* a, int) { run_either(a, *r); }

static void n_unless(Value* r, Value* a, int) { *r = is_true(a[0]) ? make_none() : branch(a[1]); }

static void any_all(Value* r, const Value& b, bool want_any) {
    if (!is_block_or_paren(b)) {
        *r = b;
        return;
    }
    check_stack();
    *r = make_none();
    Series* s = b.ser.s;
    if (!s) return;
    EvalPosSave save;
    Cursor c{s, b.index < 0 ? 0 : b.index, b.type == T_PAREN};
    Value last = make_none();
    while (c.i < s->tail) {
        Value v = next_expression(c);
        if (g_exit_state != EXIT_NONE) return;
        if (is_true(v) == want_any) {
            if (want_any) *r = v;
            return;
        }
        last = v;
    }
    if (!want_any) *r = last;
}

static void n_any(Value* r, Value* a, int) { any_all(r, a[0], true); }
static void n_all(Value* r, Value* a, int) { any_all(r, a[0], false); }

// case block /all: condition-branch pairs walked from the head of the block.
static void n_case(Value* r, Value* a, int) {
    *r = make_none();
    const Value& b = a[0];
    if (b.type != T_BLOCK || !b.ser.s) return;
    check_stack();
    bool all = ref_used(a, 1);
    Series* s = b.ser.s;
    EvalPosSave save;
    Cursor c{s, 0, false};
    while (c.i < s->tail) {
        Value cond = next_expression(c);
        if (g_exit_state != EXIT_NONE) return;
        if (c.i >= s->tail) {
            if (is_true(cond)) *r = cond;
            return;
        }
        Value br = s->values[c.i++];
        br.flags &= uint8_t(~VF_NEWLINE);
        if (is_true(cond)) {
            *r = case_branch(br);
            if (!all || g_exit_state != EXIT_NONE) return;
        }
    }
}

// A switch key matches the value when equal, or when one is a datatype and
// the other a word spelling its name with or without the trailing "!".
static bool switch_match(const Value& key, const Value& value) {
    if (equal_values(key, value, false)) return true;
    const Value *dt, *w;
    auto plain_word = [](uint8_t t) { return t >= T_WORD && t <= T_LIT_WORD; };
    if (key.type == T_DATATYPE && plain_word(value.type)) dt = &key, w = &value;
    else if (value.type == T_DATATYPE && plain_word(key.type)) dt = &value, w = &key;
    else return false;
    const char* name = type_id_name(int(dt->i));
    const char* spelling = sym_name(w->word.sym);
    size_t n = std::strlen(name), m = std::strlen(spelling);
    if (m == n) return names_equal_nocase({spelling, m}, {name, n});
    return n > 0 && name[n - 1] == '!' && m == n - 1 && names_equal_nocase({spelling, m}, {name, m});
}

// switch value cases /default case /all
static void n_switch(Value* r, Value* a, int) {
    *r = make_none();
    const Value& value = a[0];
    const Value& cases = a[1];
    if (cases.type != T_BLOCK || !cases.ser.s) return;
    bool all = ref_used(a, 4);
    Series* s = cases.ser.s;
    bool matched = false, ran = false;
    for (int32_t i = 0; i < s->tail; i++) {
        Value e = s->values[i];
        e.flags &= uint8_t(~VF_NEWLINE);
        if (is_block_or_paren(e)) {
            if (!matched) continue;
            *r = run(e);
            if (!all || g_exit_state != EXIT_NONE) return;
            ran = true;
            matched = false;
        } else if (!matched && switch_match(e, value)) {
            matched = true;
        }
    }
    if (ran) return;
    if (ref_used(a, 2)) *r = case_branch(a[3]);
}

// ---- loops --------------------------------------------------------------------

static void n_loop(Value* r, Value* a, int) {
    int64_t n = count_arg(a[0], "loop", "count");
    const Value& body = a[1];
    need_body(body, "loop", "block");
    *r = make_none();
    int64_t limit = loop_limit();
    for (int64_t i = 0; i < n; i++) {
        if (limit_reached(i, limit)) break;
        *r = run(body);
        if (loop_stops(r)) break;
    }
}

static void foreach_run(Value* r, const LoopWords& words, const Value& data, const Value& body) {
    *r = make_none();
    if (!(data.type == T_STRING || data.type == T_BLOCK || data.type == T_PAREN) || !data.ser.s) return;
    if (words.n == 0) return;
    Series* s = data.ser.s;
    int64_t limit = loop_limit();
    int64_t pos = data.index < 0 ? 0 : data.index;
    for (int64_t done = 0; pos < s->tail; done++) {
        if (limit_reached(done, limit)) break;
        if (data.type == T_STRING) {
            set_loop_var(words.w[0], make_char(s->bytes[pos]));
            pos += 1;
        } else {
            for (int k = 0; k < words.n; k++)
                set_loop_var(words.w[k], pos + k < s->tail ? s->values[pos + k] : make_none());
            pos += words.n;
        }
        *r = run(body);
        if (loop_stops(r)) break;
    }
}

// repeat 'word value body: the word counts 1 .. value. Given a series it
// walks the series as foreach does.
static void n_repeat(Value* r, Value* a, int) {
    const Value& w = a[0];
    need_word(w, "repeat");
    const Value& body = a[2];
    need_body(body, "repeat", "body");
    if (a[1].type == T_STRING || a[1].type == T_BLOCK || a[1].type == T_PAREN) {
        LoopWords words;
        words.w[0] = w;
        words.n = 1;
        foreach_run(r, words, a[1], body);
        return;
    }
    int64_t n = count_arg(a[1], "repeat", "value");
    *r = make_none();
    int64_t limit = loop_limit();
    for (int64_t i = 1; i <= n && i > 0; i++) {
        if (limit_reached(i - 1, limit)) break;
        set_loop_var(w, make_integer(i));
        *r = run(body);
        if (loop_stops(r)) break;
    }
}

static void n_foreach(Value* r, Value* a, int) {
    LoopWords words;
    gather_words(a[0], words, "foreach");
    need_body(a[2], "foreach", "body");
    foreach_run(r, words, a[1], a[2]);
}

static void n_while(Value* r, Value* a, int) {
    const Value& cond = a[0];
    const Value& body = a[1];
    need_body(cond, "while", "cond-block");
    need_body(body, "while", "body-block");
    *r = make_none();
    int64_t limit = loop_limit();
    for (int64_t done = 0;; done++) {
        Value c = run(cond);
        if (loop_stops(r)) break;
        if (!is_true(c)) break;
        if (limit_reached(done, limit)) break;
        *r = run(body);
        if (loop_stops(r)) break;
    }
}

static void n_until(Value* r, Value* a, int) {
    const Value& body = a[0];
    need_body(body, "until", "block");
    *r = make_none();
    int64_t limit = loop_limit();
    for (int64_t done = 0;; done++) {
        if (limit_reached(done, limit)) break;
        *r = run(body);
        if (loop_stops(r)) break;
        if (is_true(*r)) break;
    }
}

static void n_forever(Value* r, Value* a, int) {
    const Value& body = a[0];
    need_body(body, "forever", "block");
    *r = make_none();
    int64_t limit = loop_limit();
    for (int64_t done = 0;; done++) {
        if (limit_reached(done, limit)) break;
        *r = run(body);
        if (loop_stops(r)) break;
    }
}

static inline bool forall_series(const Value* v) {
    return v && (v->type == T_STRING || v->type == T_BINARY || v->type == T_BLOCK) && v->ser.s;
}

// forall / forskip: the variable itself steps through its series and gets
// its starting position back after the loop (not after an error).
static void forall_run(Value* r, const Value& w, int64_t step, const Value& body, const char* native) {
    need_word(w, native);
    need_body(body, native, "body");
    *r = make_none();
    Value* slot = resolve_word(w);
    if (!slot) return;
    Value saved = *slot;
    int64_t limit = loop_limit();
    for (int64_t done = 0;; done++) {
        if (limit_reached(done, limit)) break;
        Value* v = resolve_word(w);
        if (!forall_series(v) || v->index >= v->ser.s->tail) break;
        *r = run(body);
        if (loop_stops(r)) break;
        // the body may have moved the variable, or grown its context
        v = resolve_word(w);
        if (!forall_series(v)) break;
        int64_t next = int64_t(v->index) + step;
        int32_t tail = v->ser.s->tail;
        v->index = int32_t(next > tail ? tail : next);
    }
    if (Value* v = resolve_word(w)) *v = saved;
}

static void n_forall(Value* r, Value* a, int) { forall_run(r, a[0], 1, a[1], "forall"); }

static void n_forskip(Value* r, Value* a, int) {
    int64_t step = a[1].type == T_INTEGER && a[1].i > 0 ? a[1].i : 1;
    forall_run(r, a[0], step, a[2], "forskip");
}

// The sign of a bump: numbers, money and times by their amount, chars by
// their code; anything else as compared with 0.0.
static int bump_sign(const Value& b) {
    switch (b.type) {
        case T_INTEGER:
        case T_MONEY:
            return b.i > 0 ? 1 : (b.i < 0 ? -1 : 0);
        case T_DECIMAL:
            return b.d > 0 ? 1 : (b.d < 0 ? -1 : 0);
        case T_TIME:
            return b.time.secs > 0 || (b.time.secs == 0 && b.time.nanos > 0) ? 1 : (b.time.secs < 0 ? -1 : 0);
        case T_CHAR:
            return uint8_t(b.i) ? 1 : 0;
        default:
            return compare_values(b, make_decimal(0.0));
    }
}

// for 'word start end bump body
static void n_for(Value* r, Value* a, int) {
    const Value& w = a[0];
    need_word(w, "for");
    const Value& body = a[4];
    need_body(body, "for", "body");
    Value c = a[1];
    const Value end = a[2];
    Value bump = a[3];
    int dir = bump_sign(bump);
    if (dir == 0) {
        bump = make_integer(1);
        dir = 1;
    }
    *r = make_none();
    int64_t limit = loop_limit();
    if (limit < 0) return;
    int64_t cap = limit > 0 ? limit : 1000000;
    for (int64_t done = 0; done < cap; done++) {
        int cmp = compare_values(c, end);
        if ((dir > 0 && cmp > 0) || (dir < 0 && cmp < 0)) break;
        set_loop_var(w, c);
        *r = run(body);
        if (loop_stops(r)) break;
        c = arith_dispatch(OP_ADD, c, bump);  // what add computes
    }
}

// remove-each 'word data body: removes the elements for which body is true.
static void n_remove_each(Value* r, Value* a, int) {
    const Value& data = a[1];
    *r = data;
    if (data.type != T_BLOCK || !data.ser.s) return;
    LoopWords words;
    gather_words(a[0], words, "remove-each");
    need_body(a[2], "remove-each", "body");
    if (words.n == 0) return;
    Series* s = data.ser.s;
    int64_t pos = data.index < 0 ? 0 : data.index;
    int64_t limit = loop_limit();
    for (int64_t done = 0; pos < s->tail; done++) {
        if (limit_reached(done, limit)) break;
        for (int k = 0; k < words.n; k++)
            set_loop_var(words.w[k], pos + k < s->tail ? s->values[pos + k] : make_none());
        Value v = run(a[2]);
        if (g_exit_state != EXIT_NONE) {
            if (g_exit_state == EXIT_BREAK) {
                g_exit_state = EXIT_NONE;
                g_exit_value = make_none();
            }
            break;
        }
        if (is_true(v)) series_remove(s, pos, words.n);
        else pos += words.n;
    }
}

// ---- exits ----------------------------------------------------------------------

// break /return value
static void n_break(Value* r, Value* a, int) {
    g_exit_state = EXIT_BREAK;
    g_exit_value = ref_used(a, 0) ? a[1] : make_none();
    g_exit_value.flags &= uint8_t(~VF_NEWLINE);
    *r = make_none();
}

static void n_return(Value* r, Value* a, int) {
    g_exit_state = EXIT_RETURN;
    g_exit_value = a[0];
    g_exit_value.flags &= uint8_t(~VF_NEWLINE);
    *r = make_none();
}

static void n_exit(Value* r, Value*, int) {
    g_exit_state = EXIT_RETURN;
    g_exit_value = make_none();
    *r = make_none();
}

// ---- catch and throw ---------------------------------------------------------------

// The names of the catches in progress, innermost first, kept on the C++
// stack (the collector scans it). A plain catch takes every throw; catch/name
// takes only throws named by its word (or one of a block of words).
struct CatchLink {
    Value name;  // none for a plain catch
    CatchLink* outer;
};
static CatchLink* g_catch_links = nullptr;

static bool catch_accepts(const Value& catch_name, const Value& thrown_name) {
    if (catch_name.type == T_NONE) return true;
    if (!is_word_type(thrown_name.type)) return false;
    if (is_word_type(catch_name.type)) return catch_name.word.canon == thrown_name.word.canon;
    if (catch_name.type == T_BLOCK && catch_name.ser.s) {
        for (int32_t i = catch_name.index < 0 ? 0 : catch_name.index; i < catch_name.ser.s->tail; i++) {
            const Value& e = catch_name.ser.s->values[i];
            if (is_word_type(e.type) && e.word.canon == thrown_name.word.canon) return true;
        }
    }
    return false;
}

// throw value /name word
static void n_throw(Value*, Value* a, int) {
    Value name = ref_used(a, 1) ? a[2] : make_none();
    bool caught = false;
    for (CatchLink* l = g_catch_links; l && !caught; l = l->outer) caught = catch_accepts(l->name, name);
    if (!caught) raise_error("no-catch", is_word_type(name.type) ? sym_name(name.word.sym) : nullptr);
    Value v = a[0];
    v.flags &= uint8_t(~VF_NEWLINE);
    throw_value(v, name);
}

// catch block /name word
static void n_catch(Value* r, Value* a, int) {
    CatchLink link{ref_used(a, 1) ? a[2] : make_none(), g_catch_links};
    struct Unlink {
        CatchLink* l;
        ~Unlink() { g_catch_links = l->outer; }
    } unlink{&link};
    g_catch_links = &link;
    try {
        CatchFrame frame;
        *r = branch(a[0]);
    } catch (const ThrowSignal&) {
        if (!catch_accepts(link.name, g_thrown_name)) throw;
        *r = g_thrown;
        g_thrown = make_none();
        g_thrown_name = make_none();
    }
}

// ---- try and attempt ---------------------------------------------------------------

static void n_try(Value* r, Value* a, int) {
    const Value& b = a[0];
    if (!is_block_or_paren(b)) {
        *r = b;
        return;
    }
    try {
        ErrorFrame frame;
        *r = run(b);
    } catch (const ErrorSignal&) {
        *r = error_from_pending(b.ser.s);
    }
}

static void n_attempt(Value* r, Value* a, int) {
    const Value& b = a[0];
    if (!is_block_or_paren(b)) {
        *r = b;
        return;
    }
    try {
        ErrorFrame frame;
        *r = run(b);
    } catch (const ErrorSignal&) {
        *r = make_none();
    }
}

// disarm error: an error! becomes an object of its fields.
static void n_disarm(Value* r, Value* a, int) { *r = disarm_error(a[0]); }

// error value: an empty error!, whatever the argument.
static void n_error(Value* r, Value*, int) { *r = make_empty_error(); }

// ---- the rest --------------------------------------------------------------------------

// quit /return value: ends the process; /return with an integer gives the
// exit status.
static void n_quit(Value*, Value* a, int) {
    int status = ref_used(a, 0) && a[1].type == T_INTEGER ? int(a[1].i & 0xff) : 0;
    std::fflush(stdout);
    throw QuitSignal{status};
}

static void n_halt(Value*, Value*, int) {
    std::fflush(stdout);
    throw QuitSignal{0};
}

static void n_comment(Value* r, Value*, int) { *r = make_none(); }

static const NativeImpl control_natives[] = {
    {"if", n_if, NK_IF},    {"either", n_either, NK_EITHER},     {"unless", n_unless},
    {"any", n_any},         {"all", n_all},           {"case", n_case},
    {"switch", n_switch},   {"loop", n_loop},         {"repeat", n_repeat},
    {"foreach", n_foreach}, {"while", n_while},       {"until", n_until},
    {"forever", n_forever}, {"forall", n_forall},     {"forskip", n_forskip},
    {"for", n_for},         {"remove-each", n_remove_each},
    {"break", n_break},     {"return", n_return},     {"exit", n_exit},
    {"throw", n_throw},     {"catch", n_catch},       {"try", n_try},
    {"attempt", n_attempt}, {"disarm", n_disarm},     {"error", n_error},
    {"quit", n_quit},       {"halt", n_halt},         {"comment", n_comment},
};
TV_REGISTER_NATIVES(control_natives);

}  // namespace tv
