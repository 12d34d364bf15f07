// Function records: the shared record behind function! and native! values.
//
// The spec dialect is parsed once, when the record is made: plain arguments
// (word = evaluated, lit-word = literal, get-word = unevaluated),
// refinements with their arguments, and /local names. Every user function
// has exactly one frame, reused by all its activations: a call saves the
// frame's values, fills the arguments, runs the body and puts the saved
// values back (so a recursive call sees the outer call's locals).
#pragma once
#include <cstdint>

#include "core/function_record.h"
#include "core/native.h"
#include "core/value.h"

namespace tv {

enum CallKind : uint8_t { CALL_GENERAL = 0, CALL_USER_SIMPLE, CALL_EITHER, CALL_IF, CALL_NATIVE, CALL_USER };
// Sets call_kind and fast_op; called whenever a record's kind, arguments
// or native implementation are set.
void classify_call(FunctionRecord* r);

// Fill layout_slots for the record's current frame.
void compute_layout_slots(FunctionRecord* r);

// The record of the native being invoked (natives read it to find slots).
extern FunctionRecord* g_current_function;
// True while the boot scripts are evaluated: their functions are helpers.
extern bool g_booting;

// Parse a spec block into the record's argument lists.
void parse_function_spec(FunctionRecord* r, const Value& spec);
// A user function made of a spec block and a body (binds the body to a new frame).
FunctionRecord* make_function_record(const Value& spec, const Value& body);
// A native record for a table row (registered natives).
FunctionRecord* make_native_record(int row);
// An unresolved native (native/action/op/routine of a spec block).
FunctionRecord* make_unresolved_native(const Value& spec);
// Slot of a refinement in the effective layout, or -1.
int refinement_slot(const FunctionRecord* r, uint32_t canon_or_sym);

}  // namespace tv
