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

#include "boot/natives.h"
#include "core/value.h"

namespace tv {

constexpr uint32_t NO_NAME = UINT32_MAX;
enum ArgKind : uint8_t { ARG_EVAL = 0, ARG_LIT = 1, ARG_GET = 2 };

constexpr int MAX_ARGS = 255, MAX_REFS = 64, MAX_LOCALS = 255, MAX_SLOTS = 500;

struct FunctionRecord {
    uint32_t name;  // symbol, or NO_NAME
    struct Context* defining;
    struct Context* frame;  // null for natives
    Value spec;
    Value body;
    bool is_native, is_infix, is_routine;
    int32_t native_index;  // table row, -1 while unresolved
    NativeFn fn;           // implementation of the row (natives)
    void* routine;         // foreign routine record
    uint16_t arg_count, ref_count, ref_arg_total, local_count;
    uint16_t slot_total;   // argument slots of the effective layout
    uint32_t* arg_names;   // symbols
    uint8_t* arg_kinds;
    uint32_t* ref_names;
    uint16_t* ref_arg_counts;
    uint16_t* ref_first_arg;  // index into ref_arg_names of each refinement's first argument
    uint32_t* ref_arg_names;
    uint8_t* ref_arg_kinds;
    uint32_t* local_names;
    // Frame slot of each argument-layout position (-1: none), valid while
    // the frame holds frame_count0 slots; saves a name lookup per argument.
    int32_t* layout_slots;
    uint32_t frame_count0;
    // How the evaluator calls it, decided once from the fields above
    // (classify_call): a CallKind, and for natives an integer fast path.
    uint8_t call_kind;
    uint8_t fast_op;
};

enum CallKind : uint8_t { CALL_GENERAL = 0, CALL_USER_SIMPLE, CALL_EITHER, CALL_IF };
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
