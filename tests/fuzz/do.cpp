// `do` of arbitrary text, with the full boot environment, a loop limit and
// a step budget; whatever the text does, the process must come back.
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::guarded([&] { tv::run_source_trapped(reinterpret_cast<const char*>(data), size); });
    return 0;
}
