// Registry of native implementations, looked up by table name.
#include "boot/natives.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/error.h"
#include "core/symbol.h"
#include "eval/function.h"

namespace tv {

// The map is a function-local static so it is built on first use. Registrars in other files run
// during static initialisation, in no guaranteed order, and could otherwise reach a map that is
// not yet constructed.
static std::unordered_map<std::string_view, NativeFn>& registry() {
    static std::unordered_map<std::string_view, NativeFn> map;
    return map;
}

NativeRegistrar::NativeRegistrar(const NativeImpl* list, size_t n) {
    // Keys are views of the name strings in each static list. A name registered twice keeps
    // whichever implementation was registered last.
    for (size_t i = 0; i < n; i++) registry()[list[i].name] = list[i].fn;
}

NativeFn native_impl(const char* name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

int native_index(const char* name) {
    static std::unordered_map<std::string_view, int> index = [] {
        std::unordered_map<std::string_view, int> m;
        // Rows are walked from last to first, so for a name that appears in several rows the
        // lowest row is written last and wins.
        for (int i = NATIVE_COUNT - 1; i >= 0; i--) m[k_native_table[i].name] = i;
        return m;
    }();
    auto it = index.find(name);
    return it == index.end() ? -1 : it->second;
}

// Rows whose family has not been built raise an error naming the native.
static void not_built(Value*, Value*, int) {
    // The name comes from the function being called at the time, or "?" when there is none or it
    // has no name.
    const char* name = g_current_function && g_current_function->name != NO_NAME
                           ? sym_name(g_current_function->name)
                           : "?";
    raise_error("native-not-implemented", name);
}

NativeFn native_fn_for_row(int row) {
    // An out-of-range row and a row with no registered implementation both get the raiser, so the
    // caller always receives a callable pointer.
    if (row < 0 || row >= NATIVE_COUNT) return not_built;
    NativeFn fn = native_impl(k_native_table[row].name);
    return fn ? fn : not_built;
}

}  // namespace tv
