// The evaluator: blocks, expressions, paths, calls.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/series.h"
#include "core/value.h"

namespace tv {

// Where the evaluator is: the block and position of the expression being
// evaluated (read by the error diagnostics).
extern Series* g_eval_block;
extern int32_t g_eval_pos;
extern bool g_eval_block_is_paren;

// A read position inside a block.
struct Cursor {
    Series* s;
    int32_t i;
    bool paren;
};

// Evaluate a block (or paren) from its index in context ctx (the current
// context is switched for the duration). Result of the last expression;
// unset for an empty block.
Value eval_block(const Value& block, Context* ctx);
// Evaluate in the current context.
inline Value do_block(const Value& block) { return eval_block(block, g_current); }
Value eval_expression(Cursor& c);
Value eval_value(Cursor& c);
// The value of a word without calling it (reduce, path segments).
Value eval_word_value(const Value& v);
// Call a function value with arguments read from the cursor.
Value call_function(const Value& fn, Cursor& c);
// Run a function on a prepared argument array (count slots).
Value invoke(FunctionRecord* r, Value* args, int count);
// Call a function value with the given argument values (count of them);
// missing slots are none. Used by natives that call back into scripts.
// With count_given the callee sees count as its slot count (apply).
Value call_with_args(const Value& fn, const Value* args, int count, bool count_given = false);
// What a set-word does to the value it assigns: resolve an unresolved
// native by the word's name, name an unnamed function.
void name_on_assign(Value& v, uint32_t sym);

// A new block of the values of the block's expressions (line breaks kept).
Value reduce_block(const Value& blk);

// Objects
Value make_object_from(const Value* spec, const Value* proto);
// Bind words of a block (deep) to a context where the name has a slot
// (only_existing) or unconditionally.
void bind_block(Series* s, Context* ctx, bool only_existing);

void eval_init();

}  // namespace tv
