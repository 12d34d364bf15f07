// The loader on arbitrary bytes; the molded result loaded again, and its
// mold and form. The scanner promises a value for every byte sequence.
#include "harness.h"
#include "text/mold.h"
#include "text/scan.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::guarded([&] {
        tv::Value header = tv::make_none();
        tv::Value block = tv::load_text(reinterpret_cast<const char*>(data), size, &header);
        const char* text = tv::mold_text(block, true);
        tv::Value again = tv::load_text(text, std::strlen(text));
        tv::mold_text(again, true);
        tv::mold_text(header, true);
        tv::mold_text(block, false);
    });
    return 0;
}
