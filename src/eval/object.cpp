// Objects: building from a spec, cloning from a prototype, the `with`
// dialect and the reflective natives.
//
// Building binds the spec block to the new context before evaluating it, so method
// bodies written in the spec block see the object's fields. Cloning copies series
// fields deeply and gives every method a fresh record and frame, so a clone
// shares no mutable state with its prototype (objects and non-block series
// such as files stay shared).
#include <unordered_map>

#include "core/native.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "eval/function.h"

namespace tv {

// ---- binding a spec to a new object ----------------------------------------

// The set-words of the object's block, at most MAX_SPEC_NAMES of them.
constexpr int MAX_SPEC_NAMES = 512;
struct SpecNames {
    int n = 0;
    uint32_t canon[MAX_SPEC_NAMES];  // canonical ids
    uint32_t spell[MAX_SPEC_NAMES];  // first spelling of each
};

static void gather_spec_names(const Value& spec, SpecNames& names) {
    const Series* s = spec.ser.s;
    if (!s) return;
    for (int32_t i = spec.index < 0 ? 0 : spec.index; i < s->tail && names.n < MAX_SPEC_NAMES; i++) {
        const Value& e = s->values[i];
        if (e.type != T_SET_WORD) continue;
        names.canon[names.n] = e.word.canon;
        names.spell[names.n++] = e.word.sym;
    }
}

// Appends a field the object does not have yet. An object being built has
// no index and no lookups through it yet, so while there is room the slot
// is written in place.
static void add_field(Context* c, uint32_t sym, uint32_t canon, const Value& v) {
    if (c->count == c->capacity || c->hash || c->observed || c == g_global) {
        context_add(c, sym, v);
        return;
    }
    uint32_t slot = c->count++;
    c->syms[slot] = sym;
    c->canons[slot] = canon;
    c->values[slot] = v;
    c->values[slot].flags &= uint8_t(~VF_NEWLINE);
}

// Binds the words of the object's block (nested blocks included) that name
// a field. `names` has one bit per field name (by the low bits of its
// canonical id): a word whose bit is clear names no field and needs no lookup.
static void bind_spec_walk(Series* s, Context* obj, uint64_t names) {
    check_stack();
    for (int32_t i = 0; i < s->tail; i++) {
        Value& e = s->values[i];
        if (e.type == T_WORD || e.type == T_SET_WORD || e.type == T_GET_WORD) {
            if ((names >> (e.word.canon & 63) & 1) && e.word.binding != obj && context_find(obj, e.word.canon) >= 0)
                e.word.binding = obj;
        } else if (is_block_like(e.type) && e.ser.s && e.ser.s != s) {
            bind_spec_walk(e.ser.s, obj, names);
        }
    }
}

// The block's set-words become fields (none until evaluated), then the
// words naming any field are bound to the object.
static void bind_spec(const Value& spec, Context* obj, const SpecNames& names) {
    Series* s = spec.ser.s;
    if (!s) return;
    for (int k = 0; k < names.n; k++)
        if (context_find(obj, names.canon[k]) < 0) add_field(obj, names.spell[k], names.canon[k], make_none());
    uint64_t bits = ~uint64_t(0);
    if (obj->count <= 64) {
        bits = 0;
        for (uint32_t i = 0; i < obj->count; i++) bits |= uint64_t(1) << (obj->canons[i] & 63);
    }
    bind_spec_walk(s, obj, bits);
}

static void bind_spec(const Value& spec, Context* obj) {
    SpecNames names;
    gather_spec_names(spec, names);
    bind_spec(spec, obj, names);
}

// Walk the spec block with the object current: set-words take the following
// expression, anything else is evaluated and dropped.
static void eval_spec(const Value& spec, Context* obj) {
    Series* s = spec.ser.s;
    if (!s) return;
    Context* saved = g_current;
    g_current = obj;
    Cursor c{s, spec.index < 0 ? 0 : spec.index, false, 0};
    CursorScope scope(c);
    while (c.i < s->tail && g_exit_state == EXIT_NONE) {
        Value e = s->values[c.i];
        c.start = c.i;
        if (e.type == T_SET_WORD) {
            c.i++;
            Value v = eval_expression(c);
            name_on_assign(v, e.word.sym);
            int32_t slot = context_find(obj, e.word.canon);
            if (slot >= 0) obj->values[slot] = v;
            else context_add(obj, e.word.sym, v);
        } else {
            eval_expression(c);
        }
    }
    g_current = saved;
}

// ---- cloning ----------------------------------------------------------------

struct CloneMap {
    std::unordered_map<Series*, Series*> series;
    Context* old_obj;
    Context* new_obj;
};

static Series* copy_series_deep(Series* s, CloneMap& m);

static Value copy_field_value(const Value& v, CloneMap& m) {
    if ((v.type == T_STRING || v.type == T_BINARY || v.type == T_BLOCK || v.type == T_PAREN) && v.ser.s) {
        Value r = v;
        r.ser.s = copy_series_deep(v.ser.s, m);
        return r;
    }
    return v;
}

static Series* copy_series_deep(Series* s, CloneMap& m) {
    check_stack();
    if (auto it = m.series.find(s); it != m.series.end()) return it->second;
    Series* c = series_copy_range(s, 0, s->tail);
    m.series[s] = c;
    if (s->kind == SK_VALUES)
        for (int32_t i = 0; i < c->tail; i++) {
            uint8_t nl = c->values[i].flags & VF_NEWLINE;
            c->values[i] = copy_field_value(c->values[i], m);
            c->values[i].flags = uint8_t((c->values[i].flags & ~VF_NEWLINE) | nl);
        }
    return c;
}

// Deep copy of a method body: words bound to the old object or frame move
// to the new ones. Nested blocks are copied; other values shared.
static Series* rebind_copy(Series* s, Context* from_obj, Context* to_obj, Context* from_frame, Context* to_frame,
                           std::unordered_map<Series*, Series*>& seen) {
    check_stack();
    if (auto it = seen.find(s); it != seen.end()) return it->second;
    Series* c = series_copy_range(s, 0, s->tail);
    seen[s] = c;
    if (s->kind != SK_VALUES) return c;
    for (int32_t i = 0; i < c->tail; i++) {
        Value& e = c->values[i];
        if (is_word_type(e.type)) {
            if (e.word.binding == from_obj) e.word.binding = to_obj;
            else if (from_frame && e.word.binding == from_frame) e.word.binding = to_frame;
        } else if (is_block_like(e.type) && e.ser.s) {
            e.ser.s = rebind_copy(e.ser.s, from_obj, to_obj, from_frame, to_frame, seen);
        }
    }
    return c;
}

static Value clone_function(const Value& v, Context* old_obj, Context* new_obj) {
    FunctionRecord* old = v.fn.rec;
    FunctionRecord* r = gc_new<FunctionRecord>();
    *r = *old;
    r->defining = new_obj;
    Context* frame = context_new(new_obj, old->frame ? old->frame->count + 1 : 4);
    frame->is_frame = true;
    if (old->frame)
        for (uint32_t i = 0; i < old->frame->count; i++) context_add(frame, old->frame->syms[i], old->frame->values[i]);
    r->frame = frame;
    compute_layout_slots(r);
    if (is_block_like(old->body.type) && old->body.ser.s) {
        std::unordered_map<Series*, Series*> seen;
        r->body.ser.s = rebind_copy(old->body.ser.s, old_obj, new_obj, old->frame, frame, seen);
        frame->body = r->body.ser.s;
    }
    return make_function(r);
}

// ---- make --------------------------------------------------------------------

Value make_object_from(const Value* spec, const Value* proto) {
    // Sized for its fields: objects are made by the million.
    SpecNames names;
    bool has_spec = spec && spec->type == T_BLOCK;
    if (has_spec) gather_spec_names(*spec, names);
    uint32_t fields = uint32_t(names.n) + 1;
    if (proto && proto->type == T_OBJECT && proto->obj.ctx) fields += proto->obj.ctx->count;
    Context* ctx = context_new(nesting_parent(g_current), fields);
    Value obj = make_object(ctx);
    if (proto && proto->type == T_OBJECT && proto->obj.ctx) {
        Context* old = proto->obj.ctx;
        CloneMap m{{}, old, ctx};
        for (uint32_t i = 0; i < old->count; i++) {
            const Value& f = old->values[i];
            Value nv;
            if (f.type == T_FUNCTION && f.fn.rec && !f.fn.rec->is_native) nv = clone_function(f, old, ctx);
            else nv = copy_field_value(f, m);
            context_add(ctx, old->syms[i], nv);
        }
        context_set(ctx, sym::self, obj);
    } else {
        add_field(ctx, sym::self, sym_canon(sym::self), obj);
    }
    if (has_spec) {
        bind_spec(*spec, ctx, names);
        eval_spec(*spec, ctx);
    }
    return obj;
}

// ---- natives ---------------------------------------------------------------

static void n_construct(Value* r, Value* a, int) { *r = make_object_from(&a[0], nullptr); }

static void n_with(Value* r, Value* a, int) {
    if (a[0].type != T_OBJECT || a[1].type != T_BLOCK) {
        *r = a[0];
        return;
    }
    Value obj = make_object_from(nullptr, &a[0]);
    Context* ctx = obj.obj.ctx;
    bind_spec(a[1], ctx);
    Series* s = a[1].ser.s;
    Context* saved = g_current;
    g_current = ctx;
    Cursor c{s, a[1].index < 0 ? 0 : a[1].index, false};
    while (c.i < s->tail) {
        Value e = s->values[c.i++];
        if (e.type == T_SET_WORD) {
            Value v = eval_expression(c);
            context_set(ctx, e.word.sym, v);
        } else if (e.type == T_WORD) {
            Value v = c.i < s->tail ? s->values[c.i++] : make_none();
            v.flags &= uint8_t(~VF_NEWLINE);
            if (v.type == T_PAREN) v = do_block(v);
            context_set(ctx, e.word.sym, v);
        }
    }
    g_current = saved;
    *r = obj;
}

static bool is_self_name(uint32_t sym) { return sym == sym::self; }  // exactly "self"

static void n_words_of(Value* r, Value* a, int) {
    if (a[0].type == T_OBJECT && a[0].obj.ctx) {
        Context* c = a[0].obj.ctx;
        Value out = make_block(int(c->count));
        for (uint32_t i = 0; i < c->count; i++)
            if (!is_self_name(c->syms[i])) series_append_value(out.ser.s, make_word_sym(T_WORD, c->syms[i]));
        *r = out;
    } else if (a[0].type == T_FUNCTION && a[0].fn.rec) {
        *r = a[0].fn.rec->spec;
    } else {
        *r = make_block();
    }
}

static void n_values_of(Value* r, Value* a, int) {
    if (a[0].type == T_OBJECT && a[0].obj.ctx) {
        Context* c = a[0].obj.ctx;
        Value out = make_block(int(c->count));
        for (uint32_t i = 0; i < c->count; i++)
            if (!is_self_name(c->syms[i])) series_append_value(out.ser.s, c->values[i]);
        *r = out;
    } else {
        *r = make_block();
    }
}

static void n_body_of(Value* r, Value* a, int) {
    if (a[0].type == T_FUNCTION && a[0].fn.rec) {
        *r = a[0].fn.rec->body;
    } else if (a[0].type == T_OBJECT && a[0].obj.ctx) {
        Context* c = a[0].obj.ctx;
        Value out = make_block(int(c->count) * 2);
        for (uint32_t i = 0; i < c->count; i++) {
            if (is_self_name(c->syms[i])) continue;
            series_append_value(out.ser.s, make_word_sym(T_SET_WORD, c->syms[i]));
            series_append_value(out.ser.s, c->values[i]);
        }
        *r = out;
    } else {
        *r = make_block();
    }
}

static void n_spec_of(Value* r, Value* a, int) {
    *r = (a[0].type == T_FUNCTION && a[0].fn.rec) ? a[0].fn.rec->spec : make_block();
}

static const NativeImpl object_natives[] = {
    {"construct", n_construct}, {"with", n_with},       {"words-of", n_words_of},
    {"values-of", n_values_of}, {"body-of", n_body_of}, {"spec-of", n_spec_of},
};
TV_REGISTER_NATIVES(object_natives);

}  // namespace tv
