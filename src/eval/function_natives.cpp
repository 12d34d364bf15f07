// Natives that make and apply functions: func, does, native (action, op,
// routine), apply, infix.
#include "core/native.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "eval/function.h"

namespace tv {

// Makes a user function from spec a[0] and body a[1]; the new record binds the body to its own
// fresh frame.
static void n_func(Value* r, Value* a, int) { *r = make_function(make_function_record(a[0], a[1])); }

// An empty spec block gives a function with no arguments.
static void n_does(Value* r, Value* a, int) {
    *r = make_function(make_function_record(make_block(), a[0]));
}

// Native, action, op and routine all make a record with no implementation and native index -1.
static void n_native(Value* r, Value* a, int) { *r = make_native(make_unresolved_native(a[0])); }

static void n_apply(Value* r, Value* a, int) {
    const Value& f = a[0];
    if (!is_function_type(f.type) || a[1].type != T_BLOCK) {
        *r = make_none();
        return;
    }
    int n = series_len(a[1]);
    // At most 64 values are passed; a 70-value block passes only its first 64.
    if (n > 64) n = 64;
    Value args[64];
    for (int i = 0; i < n; i++) {
        args[i] = a[1].ser.s->values[a[1].index + i];
        // Only the copies lose the newline flag; the block's own values keep it.
        args[i].flags &= uint8_t(~VF_NEWLINE);
    }
    *r = call_with_args(f, args, n, true);
}

static void n_infix(Value* r, Value* a, int) {
    *r = make_none();
    if (!is_string_type(a[0].type)) return;
    Value fn = a[1];
    // A word is looked up in the current context; an unset name leaves the result none.
    if (is_word_type(fn.type)) {
        Value* slot = current_find(fn.word.canon);
        if (!slot) return;
        fn = *slot;
    }
    uint32_t name = intern(value_text(a[0]));
    if (fn.type == T_NATIVE && fn.fn.rec) {
        // Natives get a renamed infix copy of the record, so the original stays prefix; functions
        // are stored unchanged.
        FunctionRecord* copy = gc_new<FunctionRecord>();
        *copy = *fn.fn.rec;
        copy->is_infix = true;
        copy->name = name;
        context_set(g_current, name, make_native(copy));
    } else if (fn.type == T_FUNCTION) {
        context_set(g_current, name, fn);
    }
}

static const NativeImpl function_natives[] = {
    {"func", n_func}, {"does", n_does}, {"native", n_native}, {"action", n_native},
    {"op", n_native}, {"routine", n_native}, {"apply", n_apply}, {"infix", n_infix},
};
TV_REGISTER_NATIVES(function_natives);

}  // namespace tv
