// Word natives: get, set, unset, value?, in, use, bind, unbind.
#include <vector>

#include "core/native.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "eval/function.h"

namespace tv {

static void n_get(Value* r, Value* a, int) {
    // Any non-word argument gives none without raising an error.
    if (!is_word_type(a[0].type)) { *r = make_none(); return; }
    // A word that resolves nowhere also gives none; a word that resolves to an unset value returns
    // that unset value as it is.
    Value* slot = resolve_word(a[0]);
    *r = slot ? *slot : make_none();
    // The fetched copy loses VF_NEWLINE, so it does not carry the line-break flag of the slot it
    // was read from.
    r->flags &= uint8_t(~VF_NEWLINE);
}

static void n_set(Value* r, Value* a, int) {
    const Value& target = a[0];
    const Value& value = a[1];
    if (is_word_type(target.type)) {
        set_native_assign(target, value);
    } else if (target.type == T_BLOCK && value.type == T_BLOCK && target.ser.s && value.ser.s) {
        int32_t n = series_len(target), m = series_len(value);
        // Pairs run to the shorter block: target [a b c] with value [1 2] sets a to 1 and b to 2
        // and leaves c alone.
        int32_t count = n < m ? n : m;
        for (int32_t k = 0; k < count; k++) {
            Value w = target.ser.s->values[target.index + k];
            // A non-word entry in the target is skipped, but its value at the same offset is still
            // used up, so the pairing stays positional.
            if (is_word_type(w.type)) set_native_assign(w, value.ser.s->values[value.index + k]);
        }
    }
    *r = value;
}

static void n_unset(Value* r, Value* a, int) {
    // A non-word, or a word that resolves nowhere, is ignored silently; the result is unset either
    // way.
    if (is_word_type(a[0].type))
        if (Value* slot = resolve_word(a[0])) *slot = make_unset();
    *r = make_unset();
}

static void n_value_q(Value* r, Value* a, int) {
    bool ok = false;
    // True only when the word resolves and its slot holds something other than unset.
    if (is_word_type(a[0].type))
        if (Value* slot = resolve_word(a[0])) ok = slot->type != T_UNSET;
    *r = make_logic(ok);
}

static void n_in(Value* r, Value* a, int) {
    if (a[0].type != T_OBJECT || !is_word_type(a[1].type)) { *r = make_none(); return; }
    // The result is always a plain word, even for a set-word or lit-word argument, and nothing
    // checks that the object's context defines that symbol.
    Value w = make_word_sym(T_WORD, a[1].word.sym);
    w.word.binding = a[0].obj.ctx;
    *r = w;
}

static void n_use(Value* r, Value* a, int) {
    // The new context is built over g_current, and each word in the spec, from its index to the
    // tail, is added as unset. Non-word entries are skipped.
    Context* c = context_new(g_current, 8);
    if (is_block_like(a[0].type) && a[0].ser.s) {
        Series* s = a[0].ser.s;
        for (int32_t i = a[0].index; i < s->tail; i++)
            if (is_word_type(s->values[i].type)) context_add(c, s->values[i].word.sym, make_unset());
    }
    if (a[1].type == T_BLOCK || a[1].type == T_PAREN) {
        // g_current is saved before evaluation and put back after it, so the caller's current
        // context is restored once the body finishes. A body that is not a block or paren is
        // returned without evaluation.
        Context* saved = g_current;
        *r = eval_block(a[1], c);
        g_current = saved;
    } else {
        *r = a[1];
    }
}

// The seen list stops the recursion on objects that reach themselves through their fields, by a
// linear scan. Blocks, parens, block-like function bodies and nested objects are all rebound to
// the one target.
static void bind_object_fields(Context* obj, Context* target, std::vector<Context*>& seen) {
    for (Context* c : seen)
        if (c == obj) return;
    seen.push_back(obj);
    for (uint32_t i = 0; i < obj->count; i++) {
        Value& v = obj->values[i];
        if ((v.type == T_BLOCK || v.type == T_PAREN) && v.ser.s) bind_block(v.ser.s, target, false);
        else if (v.type == T_FUNCTION && v.fn.rec && is_block_like(v.fn.rec->body.type))
            bind_block(v.fn.rec->body.ser.s, target, false);
        else if (v.type == T_OBJECT && v.obj.ctx) bind_object_fields(v.obj.ctx, target, seen);
    }
}

static void n_bind(Value* r, Value* a, int) {
    Context* target = nullptr;
    // The target is the context a word is already bound to, or an object's context. An unbound
    // word or any other value leaves target null, and nothing is bound.
    if (is_word_type(a[1].type)) target = a[1].word.binding;
    else if (a[1].type == T_OBJECT) target = a[1].obj.ctx;
    if (target) {
        if (is_block_like(a[0].type) && a[0].ser.s) {
            // Binding changes the series in place; the argument itself is returned, so the caller
            // sees the same block, now bound.
            bind_block(a[0].ser.s, target, false);
        } else if (a[0].type == T_OBJECT && a[0].obj.ctx) {
            std::vector<Context*> seen;
            bind_object_fields(a[0].obj.ctx, target, seen);
        }
    }
    *r = a[0];
}

// unbind uses this, so it returns its argument with no binding changed.
static void n_identity(Value* r, Value* a, int) { *r = a[0]; }

static const NativeImpl word_natives[] = {
    {"get", n_get}, {"set", n_set}, {"unset", n_unset}, {"value?", n_value_q},
    {"in", n_in}, {"use", n_use}, {"bind", n_bind}, {"unbind", n_identity},
};
TV_REGISTER_NATIVES(word_natives);

}  // namespace tv
