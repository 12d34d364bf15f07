// The record behind function!, native! and routine! values. What the
// fields mean for calls is the evaluator's business (eval/function.h).
#pragma once
#include <cstdint>

#include "core/native.h"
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

}  // namespace tv
