// The layout dialect on arbitrary blocks: `layout` of what the input loads
// as, then the resulting face tree rendered to an image. Errors are fine;
// a crash, a hang past the step budget or unbounded memory is not.
#include "harness.h"
#include "text/scan.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start(true, true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::guarded(
        [&] {
            tv::Value spec = tv::load_text(reinterpret_cast<const char*>(data), size);
            tv::Value code = tv::load_text("to image! layout/tight fuzz-spec", 32);
            tv::context_set(tv::g_global, tv::intern("fuzz-spec"), spec);
            tv::do_block(code);
        },
        200000);
    return 0;
}
