// Evaluator (placeholder until the evaluator lands).
#include "eval/eval.h"

#include "core/error.h"
#include "eval/function.h"

namespace tv {
Series* g_eval_block = nullptr;
int32_t g_eval_pos = 0;
bool g_eval_block_is_paren = false;
FunctionRecord* g_current_function = nullptr;
Value eval_block(const Value&, Context*) { raise_error("native-not-implemented", "eval"); }
Value eval_expression(Cursor&) { raise_error("native-not-implemented", "eval"); }
Value eval_value(Cursor&) { raise_error("native-not-implemented", "eval"); }
Value eval_word_value(const Value& v) { return v; }
void eval_init() {}
}  // namespace tv
