// Path, set-path and get-path evaluation.
#pragma once
#include "eval/eval.h"

namespace tv {

Value eval_path(const Value& path, Cursor& c);
Value eval_set_path(const Value& path, Cursor& c);
Value eval_get_path(const Value& path);
// One selector applied as a plain path segment would (no calls).
Value path_pick(const Value& cur, const Value& sel);

// Calls fn with the words of path after position from as refinements.
void call_path_function_to(const Value& fn, const Series* path, int32_t from, Cursor& c, Value& out);

extern uint32_t g_path_refs[32];
extern int g_path_ref_count;

}  // namespace tv
