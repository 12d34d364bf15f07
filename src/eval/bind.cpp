// Binding words of blocks to contexts.
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/stack.h"
#include "eval/eval.h"

namespace tv {

// `path` holds the blocks being walked: a block inside itself (directly or
// through others) is bound once.
static void bind_series(Series* s, Context* ctx, bool only_existing, std::vector<const Series*>& path) {
    check_stack();
    for (const Series* p : path)
        if (p == s) return;
    path.push_back(s);
    for (int32_t i = 0; i < s->tail; i++) {
        Value& e = s->values[i];
        if (e.type == T_WORD || e.type == T_SET_WORD || e.type == T_GET_WORD) {
            if (!only_existing || context_find(ctx, e.word.canon) >= 0) e.word.binding = ctx;
        } else if (is_block_like(e.type) && e.ser.s && e.ser.s != s) {
            bind_series(e.ser.s, ctx, only_existing, path);
        }
    }
    path.pop_back();
}

void bind_block(Series* s, Context* ctx, bool only_existing) {
    if (s && ctx) {
        std::vector<const Series*> path;
        bind_series(s, ctx, only_existing, path);
    }
}

}  // namespace tv
