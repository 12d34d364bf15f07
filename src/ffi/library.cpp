// library! values: load/library opens a shared library, free closes it.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "core/native.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "ffi/ffi.h"
#include "text/load.h"

namespace tv {

namespace {

void* open_library(const std::string& name) {
    // RTLD_NOW: a library with unresolved symbols fails here, not in a call.
    if (void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    // A name without a suffix also tries ".so" (only the last path part counts:
    // "./libs/libfoo" has no suffix).
    size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.find('.') == std::string::npos) {
        std::string with = name + ".so";
        if (void* h = dlopen(with.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
    return nullptr;
}

Value open_library(const Value& source) {
    const char* text = value_text(source);
    std::string name(text, std::strlen(text));
    void* h = name.empty() ? nullptr : open_library(name);
    if (!h) raise_error("cannot-open", text);
    LibraryRecord* rec = gc_new<LibraryRecord>();
    rec->handle = h;
    char* copy = static_cast<char*>(gc_alloc_atomic(name.size() + 1));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    rec->name = copy;
    Value v = make_value(T_LIBRARY);
    v.ptr.p = rec;
    return v;
}

// free value: unloads a library (once); anything else is left alone.
void n_free(Value* r, Value* a, int count) {
    *r = make_none();
    if (count < 1 || a[0].type != T_LIBRARY) return;
    LibraryRecord* lib = library_of(a[0]);
    if (lib && lib->handle) {
        // Routines check the handle before every call, so none can reach the
        // unloaded code.
        dlclose(lib->handle);
        lib->handle = nullptr;
    }
}


}  // namespace

static const NativeImpl library_natives[] = {{"free", n_free}};
TV_REGISTER_NATIVES(library_natives);

Value load_library(const Value& source) { return open_library(source); }

}  // namespace tv
