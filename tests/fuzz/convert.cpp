// `to` and `make` of every datatype from the values an input loads as, and
// of each loaded value taken as the prototype for the next one; then the
// same input taken as binary data by `load`. Every call gets freshly loaded
// values, so a conversion that changes its argument cannot steer the next.
// Types whose construction reaches outside the process (ports, libraries,
// routines) are left out.
#include "harness.h"
#include "graphics/image.h"
#include "text/load.h"
#include "text/mold.h"
#include "text/scan.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start(false);
    return 0;
}

namespace {

tv::NativeFn g_to = nullptr, g_make = nullptr;
constexpr int MAX_VALUES = 6;

bool outside(const tv::Value& v) {
    int t = v.type == tv::T_DATATYPE ? int(v.i) : v.type;
    return t == tv::T_PORT || t == tv::T_LIBRARY || t == tv::T_ROUTINE;
}

// Loads the input afresh and calls fn with (a, b): a is the datatype t when
// t >= 0, else the loaded value at index ia; b the loaded value at ib.
void call(tv::NativeFn fn, const uint8_t* data, size_t size, int t, int ia, int ib) {
    fuzz::guarded(
        [&] {
            tv::Value block = tv::load_text(reinterpret_cast<const char*>(data), size);
            const tv::Series* s = block.ser.s;
            if (ib >= s->tail || (t < 0 && ia >= s->tail)) return;
            tv::Value args[2] = {t >= 0 ? tv::make_datatype(t) : s->values[ia], s->values[ib]};
            if (outside(args[0]) || outside(args[1])) return;
            tv::Value r = tv::make_none();
            fn(&r, args, 2);
            // Molding a big image (make image! 4000) costs seconds and tests
            // nothing new.
            bool big = r.type == tv::T_IMAGE && int64_t(r.img.buf->width) * r.img.buf->height > 4096;
            if (!big) tv::mold_text(r, true);
        },
        20000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_to) {
        g_to = tv::native_impl("to");
        g_make = tv::native_impl("make");
    }
    int count = 0;
    fuzz::guarded([&] {
        tv::Value block = tv::load_text(reinterpret_cast<const char*>(data), size);
        count = block.ser.s->tail < MAX_VALUES ? block.ser.s->tail : MAX_VALUES;
    });
    for (int i = 0; i < count; i++) {
        for (int t = 1; t < tv::TYPE_COUNT; t++) {
            call(g_to, data, size, t, -1, i);
            call(g_make, data, size, t, -1, i);
        }
        if (i + 1 < count) {
            call(g_to, data, size, -1, i, i + 1);
            call(g_make, data, size, -1, i, i + 1);
        }
    }
    fuzz::guarded([&] { tv::mold_text(tv::load_bytes(data, size), true); });
    return 0;
}
