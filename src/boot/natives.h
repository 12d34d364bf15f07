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
// no implementation yet raises "native-not-implemented" naming the native.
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

struct NativeImpl {
    const char* name;
    NativeFn fn;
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
// Implementation for a table row (a "not implemented" raiser when none).
NativeFn native_fn_for_row(int row);

// Argument helpers for natives.
inline bool ref_used(const Value* args, int slot) { return args[slot].type == T_LOGIC && args[slot].i; }

}  // namespace tv
