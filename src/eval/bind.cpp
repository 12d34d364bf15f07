// Binding words of blocks to contexts.
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/stack.h"
#include "eval/eval.h"

namespace tv {

namespace {

// The blocks being walked, innermost first, kept on the walk's own stack
// frames: a block inside itself (directly or through others) is bound once.
struct Walk {
    const Series* s;
    const Walk* outer;
};

struct Binder {
    Context* ctx;
    bool only_existing;
    // One bit per name of ctx (by the low bits of its canonical id): a word
    // whose bit is clear has no slot, and needs no lookup.
    uint64_t names;

    void bind(Series* s, const Walk* outer) {
        check_stack();
        for (const Walk* w = outer; w; w = w->outer)
            if (w->s == s) return;
        Walk here{s, outer};
        for (int32_t i = 0; i < s->tail; i++) {
            Value& e = s->values[i];
            if (e.type == T_WORD || e.type == T_SET_WORD || e.type == T_GET_WORD) {
                if (!only_existing) e.word.binding = ctx;
                else if ((names >> (e.word.canon & 63) & 1) && context_find(ctx, e.word.canon) >= 0)
                    e.word.binding = ctx;
            } else if (is_block_like(e.type) && e.ser.s && e.ser.s != s) {
                bind(e.ser.s, &here);
            }
        }
    }
};

}  // namespace

void bind_block(Series* s, Context* ctx, bool only_existing) {
    if (!s || !ctx) return;
    uint64_t names = ~uint64_t(0);
    if (only_existing && ctx != g_global && ctx->count <= 64) {
        names = 0;
        for (uint32_t i = 0; i < ctx->count; i++) names |= uint64_t(1) << (ctx->canons[i] & 63);
    }
    Binder{ctx, only_existing, names}.bind(s, nullptr);
}

}  // namespace tv
