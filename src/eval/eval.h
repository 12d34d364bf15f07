// The evaluator: blocks, expressions, paths, calls.
#pragma once
#include <csignal>
#include <cstdint>

#include "core/context.h"
#include "core/series.h"
#include "core/value.h"

namespace tv {

// A read position inside a block; start is where the expression being
// evaluated began (read by the error diagnostics).
struct Cursor {
    Series* s;
    int32_t i;
    bool paren;
    int32_t start;
};

// The cursor of the innermost block being evaluated, or null.
extern Cursor* g_cursor;

// Makes a cursor the current one for its scope (restored on every exit).
struct CursorScope {
    Cursor* saved;
    explicit CursorScope(Cursor& c) : saved(g_cursor) { g_cursor = &c; }
    ~CursorScope() { g_cursor = saved; }
    CursorScope(const CursorScope&) = delete;
    CursorScope& operator=(const CursorScope&) = delete;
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

// if and either on their argument slots (condition, block, /else flag,
// else-block; condition, true-branch, false-branch): the natives and the
// evaluator's fast paths share them. A block or paren branch is evaluated,
// any other value is the result.
void run_if(const Value* args, Value& out);
void run_either(const Value* args, Value& out);

// A new block of the values of the block's expressions (line breaks kept).
Value reduce_block(const Value& blk);

// Objects
Value make_object_from(const Value* spec, const Value* proto);
// Bind words of a block (deep) to a context where the name has a slot
// (only_existing) or unconditionally.
void bind_block(Series* s, Context* ctx, bool only_existing);

void eval_init();

// Evaluation step budget for harnesses (the fuzzers). When non-zero, every
// expression a block evaluates and every PARSE rule element tried spends
// one step, and spending the last one throws StepBudgetSpent, which no try,
// attempt or catch intercepts. Zero, the default, means no budget.
extern int64_t g_step_budget;
struct StepBudgetSpent {};
// Set by the console's Ctrl-C handler; the next step raises the halt
// condition (InterruptSignal) instead of evaluating on.
extern volatile std::sig_atomic_t g_interrupt;
[[noreturn]] void raise_interrupt();
inline void spend_step() {
    if (g_interrupt) [[unlikely]]
        raise_interrupt();
    if (g_step_budget && --g_step_budget == 0) [[unlikely]]
        throw StepBudgetSpent{};
}

}  // namespace tv
