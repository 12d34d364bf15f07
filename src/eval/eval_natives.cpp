// Natives of evaluation: do, reduce, compose.
#include <cstring>

#include "core/native.h"
#include "core/error.h"
#include "core/series.h"
#include "eval/eval.h"
#include "ports/ports.h"
#include "text/scan.h"

namespace tv {

// Dispatches on the argument's type. Blocks and parens run in the current context, while strings
// and files are first loaded into a block. Function values are called with no arguments, so every
// slot is none. Error values are raised, and any other value is returned unchanged.
static void n_do(Value* r, Value* a, int) {
    const Value& v = a[0];
    switch (v.type) {
        case T_BLOCK:
        case T_PAREN:
            *r = do_block(v);
            return;
        case T_STRING: {
            Value blk = load_text(value_text(v), std::strlen(value_text(v)), nullptr);
            *r = do_block(blk);
            return;
        }
        case T_FILE: {
            Value blk = load_file(resolve_value(v).c_str(), nullptr);
            *r = do_block(blk);
            return;
        }
        case T_FUNCTION:
        case T_NATIVE:
        case T_ROUTINE:
            *r = call_with_args(v, nullptr, 0);
            return;
        case T_ERROR:
            raise_error_value(v);
        default:
            *r = v;
    }
}

Value reduce_block(const Value& blk) {
    Series* s = blk.ser.s;
    // The result is sized to the source length, with a minimum of 8 slots.
    Value out = make_block(series_len(blk) > 8 ? series_len(blk) : 8);
    if (!s) return out;
    Cursor c{s, blk.index < 0 ? 0 : blk.index, blk.type == T_PAREN};
    while (c.i < s->tail) {
        // The newline flag is read before eval_expression advances the cursor, so each result
        // keeps the line break of the value that started its expression.
        bool nl = s->values[c.i].flags & VF_NEWLINE;
        Value v = eval_expression(c);
        series_append_value(out.ser.s, v, nl);
        // Once g_exit_state leaves EXIT_NONE, the values gathered so far are returned.
        if (g_exit_state != EXIT_NONE) break;
    }
    out.ser.s->ends_with_newline = s->ends_with_newline;
    return out;
}

static void n_reduce(Value* r, Value* a, int) {
    if (a[0].type == T_BLOCK || a[0].type == T_PAREN) *r = reduce_block(a[0]);
    else *r = a[0];
}

// A non-block argument gives an empty block. A paren whose result is a one-element block
// contributes that single element, so a result of [x] becomes x. A longer block stays one nested
// element.
static void n_compose(Value* r, Value* a, int) {
    const Value& v = a[0];
    if (v.type != T_BLOCK || !v.ser.s) {
        *r = make_block();
        return;
    }
    Series* s = v.ser.s;
    // Each element gives one: the result is sized exactly, in one allocation
    // (blocks composed into function bodies are made by the hundred thousand).
    Value out = make_series_value(T_BLOCK, series_new_values_whole(s->tail));
    for (int32_t i = 0; i < s->tail; i++) {
        Value e = s->values[i];
        bool nl = e.flags & VF_NEWLINE;
        if (e.type == T_PAREN) {
            Value res = do_block(e);
            if (res.type == T_BLOCK && series_len(res) == 1) res = res.ser.s->values[res.index];
            series_append_value(out.ser.s, res, nl);
        } else {
            series_append_value(out.ser.s, e, nl);
        }
        if (i >= s->tail) break;
    }
    out.ser.s->ends_with_newline = s->ends_with_newline;
    *r = out;
}

static const NativeImpl eval_natives[] = {
    {"do", n_do, NK_DO},
    {"reduce", n_reduce},
    {"compose", n_compose},
};
TV_REGISTER_NATIVES(eval_natives);

}  // namespace tv
