// Binding words of blocks to contexts.
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/stack.h"
#include "eval/eval.h"

namespace tv {

static void bind_series(Series* s, Context* ctx, bool only_existing) {
    check_stack();
    for (int32_t i = 0; i < s->tail; i++) {
        Value& e = s->values[i];
        if (e.type == T_WORD || e.type == T_SET_WORD || e.type == T_GET_WORD) {
            if (!only_existing || context_find(ctx, e.word.canon) >= 0) e.word.binding = ctx;
        } else if (is_block_like(e.type) && e.ser.s && e.ser.s != s) {
            bind_series(e.ser.s, ctx, only_existing);
        }
    }
}

void bind_block(Series* s, Context* ctx, bool only_existing) {
    if (s && ctx) bind_series(s, ctx, only_existing);
}

}  // namespace tv
