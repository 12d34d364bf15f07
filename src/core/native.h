// The native calling convention, the native table and the registry that
// maps table names to implementations.
//
// A native is `void fn(Value* result, Value* args, int count)`. args holds
// the slots of its effective spec: plain arguments, then per refinement a
// logic-true-or-none slot followed by that refinement's arguments. count is
// the number of slots of that layout (capped at 500). Natives report failure
// with raise_error and never return a status.
//
// Each family of natives (one file in src/natives, src/codec, ...) lists its
// implementations in a static NativeImpl array and registers it with
// TV_REGISTER_NATIVES; start-up binds table rows to them by name. A row with
// no implementation yet has a null function, and calling it raises
// "native-not-implemented" naming the native (the evaluator does that).
#pragma once
#include <cstddef>

#include "core/value.h"

namespace tv {

using NativeFn = void (*)(Value* result, Value* args, int count);

struct NativeEntry {
    const char* name;
    const char* spec;  // source text in the function-spec dialect
};
constexpr int NATIVE_COUNT = 330;
extern const NativeEntry k_native_table[];

// What the evaluator may do for a native without calling it: the integer
// operators computed in place, the conditionals run in the caller's frame,
// do and make reading their own arguments. The kind travels with the
// implementation, so renaming a native keeps its fast path.
enum NativeKind : uint8_t {
    NK_PLAIN = 0,
    NK_ADD, NK_SUBTRACT, NK_MULTIPLY, NK_LESSER, NK_GREATER, NK_LESSER_OR_EQUAL,
    NK_GREATER_OR_EQUAL, NK_EQUAL, NK_NOT_EQUAL, NK_REMAINDER,
    NK_IF, NK_EITHER, NK_DO, NK_MAKE,
};

struct NativeImpl {
    const char* name;
    NativeFn fn;
    NativeKind kind = NK_PLAIN;
};

struct NativeRegistrar {
    NativeRegistrar(const NativeImpl* list, size_t n);
};
#define TV_REGISTER_NATIVES(list) \
    static ::tv::NativeRegistrar tv_registrar_##list(list, sizeof(list) / sizeof(list[0]))

// Implementation registered for a name, or null.
NativeFn native_impl(const char* name);
// First table row with this exact name, or -1.
int native_index(const char* name);
// Implementation for a table row, or null when its family is not built.
NativeFn native_fn_for_row(int row);
// Kind of the implementation of a table row (NK_PLAIN when none).
NativeKind native_kind_for_row(int row);

// Argument helpers for natives.
inline bool ref_used(const Value* args, int slot) { return args[slot].type == T_LOGIC && args[slot].i; }

}  // namespace tv
