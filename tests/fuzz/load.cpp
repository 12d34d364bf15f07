// The loader on arbitrary bytes; the loaded block molded with /all and loaded
// again must give the same values, molding again to the same text (a
// difference aborts), and its mold and form must not crash. The scanner
// promises a value for every byte sequence.
#include <cstdio>
#include <cstring>

#include "harness.h"
#include "natives/compare.h"
#include "text/mold.h"
#include "text/scan.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start(false);
    return 0;
}

namespace {

// Text of a string value, NUL bytes included.
struct Text {
    const char* p;
    size_t n;
};
Text text_of(const tv::Value& s) { return {reinterpret_cast<const char*>(s.ser.s->bytes), size_t(s.ser.s->tail)}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::guarded([&] {
        tv::Value header = tv::make_none();
        tv::Value block = tv::load_text(reinterpret_cast<const char*>(data), size, &header);
        Text text = text_of(tv::mold_value(block, true, true));
        tv::Value again = tv::load_text(text.p, text.n);
        // The molded block is one value: the block itself.
        if (again.ser.s->tail != 1 || !tv::equal_values(block, again.ser.s->values[0], true)) {
            std::fprintf(stderr, "load of mold/all differs:\n%.*s\n", int(text.n), text.p);
            std::abort();
        }
        // And mold/all of what came back is the same text: this sees what
        // equality overlooks (the case of a name, the sign of a zero).
        Text twice = text_of(tv::mold_value(again.ser.s->values[0], true, true));
        if (twice.n != text.n || std::memcmp(twice.p, text.p, text.n) != 0) {
            std::fprintf(stderr, "mold/all differs after load:\n%.*s\n%.*s\n", int(text.n), text.p, int(twice.n),
                         twice.p);
            std::abort();
        }
        tv::mold_text(header, true);
        tv::mold_text(block, false);
    });
    return 0;
}
