// Natives that turn values into text: mold, form, print, prin, probe,
// reform, rejoin, join.
#include <cstdio>

#include "core/native.h"
#include "core/series.h"
#include "eval/eval.h"
#include "text/mold.h"

namespace tv {

// The evaluator's `reduce` of a block (eval/eval_natives.cpp).

namespace {

Value new_text() { return make_series_value(T_STRING, series_new(SK_TEXT, 32)); }

void write_out(const Value& text, bool newline) {
    const Series* s = text.ser.s;
    // Flushed on every call so prin output without a newline still shows at once.
    if (s->tail) std::fwrite(s->bytes, 1, size_t(s->tail), stdout);
    if (newline) std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A block is reduced before forming, so print prints the values its elements evaluate to rather
// than the words themselves.
Value print_text(const Value& v) {
    if (v.type == T_BLOCK) return mold_value(reduce_block(v), false);
    return mold_value(v, false);
}

// The formed elements of a block from its head, with an optional separator.
Value join_formed(const Value& block, bool blank) {
    Value out = new_text();
    const Series* s = block.ser.s;
    if (!s) return out;
    for (int32_t i = 0; i < s->tail; i++) {
        // The blank goes before every element but the first, so no separator leads or trails.
        if (blank && i) series_append_byte(out.ser.s, ' ');
        mold_append(out.ser.s, s->values[i], false);
    }
    return out;
}

void n_mold(Value* result, Value* args, int count) {
    // Refinements arrive by position: args[1] is /only and args[2] is /all, and the count checks
    // keep a shorter argument list from being read past its end.
    bool all = count > 2 && ref_used(args, 2);
    Value text = mold_value(args[0], true, all);
    bool only = count > 1 && ref_used(args, 1);
    Series* s = text.ser.s;
    // /only drops the outer delimiters of a block or paren, so "[1 2]" (tail 5) becomes "1 2". The
    // last byte goes first so removing byte 0 does not shift it; tail > 1 ensures both delimiters
    // exist.
    if (only && (args[0].type == T_BLOCK || args[0].type == T_PAREN) && s->tail > 1) {
        series_remove(s, s->tail - 1, 1);
        series_remove(s, 0, 1);
    }
    *result = text;
}

void n_form(Value* result, Value* args, int) { *result = mold_value(args[0], false); }

void n_print(Value* result, Value* args, int) {
    write_out(print_text(args[0]), true);
    *result = make_none();
}

void n_prin(Value* result, Value* args, int) {
    write_out(print_text(args[0]), false);
    *result = make_none();
}

void n_probe(Value* result, Value* args, int) {
    // Returns its argument unchanged, so probe can wrap an expression without altering its result.
    write_out(mold_value(args[0], true), true);
    *result = args[0];
}

// reform and rejoin of anything other than a block: its formed text.
void n_reform(Value* result, Value* args, int) {
    *result = args[0].type == T_BLOCK ? join_formed(args[0], true) : mold_value(args[0], false);
}

void n_rejoin(Value* result, Value* args, int) {
    *result = args[0].type == T_BLOCK ? join_formed(args[0], false) : mold_value(args[0], false);
}

void n_join(Value* result, Value* args, int) {
    *result = args[0].type == T_BLOCK ? join_formed(args[0], false) : new_text();
}

const NativeImpl k_mold_natives[] = {
    {"mold", n_mold},     {"form", n_form},     {"print", n_print},   {"prin", n_prin},
    {"probe", n_probe},   {"reform", n_reform}, {"rejoin", n_rejoin}, {"join", n_join},
};

}  // namespace

TV_REGISTER_NATIVES(k_mold_natives);

}  // namespace tv
