// Routine and struct specs on arbitrary blocks: `make routine!` against a
// real C function (never called) and `make struct!` of the same block, each
// result molded. A bad spec must give an error, never a crash.
#include "harness.h"
#include "natives/convert.h"
#include "text/load.h"
#include "text/mold.h"
#include "text/scan.h"

namespace {
tv::Value g_libc;
tv::NativeFn g_make = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start(false);
    fuzz::guarded([] { g_libc = tv::load_library(tv::make_string("libc.so.6")); });
    g_make = tv::native_impl("make");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int kind = 0; kind < 2; kind++) {
        fuzz::guarded([&] {
            tv::Value block = tv::load_text(reinterpret_cast<const char*>(data), size);
            const tv::Series* s = block.ser.s;
            // The description is the first value when it is a block, else the whole input.
            tv::Value spec = s->tail > 0 && s->values[0].type == tv::T_BLOCK ? s->values[0] : block;
            tv::Value r = tv::make_none();
            if (kind == 0) {
                if (g_libc.type != tv::T_LIBRARY) return;
                tv::Value args[4] = {tv::make_datatype(tv::T_ROUTINE), spec, g_libc, tv::make_string("abs")};
                r = tv::make_routine_value(args, 4);
            } else {
                tv::Value init = s->tail > 1 ? s->values[1] : tv::make_none();
                tv::Value args[3] = {tv::make_datatype(tv::T_STRUCT), spec, init};
                g_make(&r, args, 3);
            }
            tv::mold_text(r, true);
        });
    }
    return 0;
}
