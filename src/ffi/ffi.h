// What the evaluator asks of the foreign interface: calling a routine and
// the fields of a struct! in paths.
#pragma once
#include <cstdint>

#include "core/value.h"

namespace tv {

struct FunctionRecord;

// Call a routine! with its argument slots.
Value call_routine(FunctionRecord* r, Value* args, int count);
// A struct! field by name; *ok false when the struct has no such field.
Value get_struct_field(const Value& st, uint32_t sym, bool* ok);
// Set a struct! field by name; false when it has no such field.
bool set_struct_field(Value& st, uint32_t sym, const Value& v);

}  // namespace tv
