// Image and sound decoding on arbitrary bytes: never a crash, never more
// memory than the bytes could describe; every decoded image writes a PNG
// that decodes back to the same pixels (transparent ones lose their colour).
#include <cstring>
#include <string>

#include "harness.h"
#include "graphics/image_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start(false);
    tv::g_image_max_pixels = int64_t(1) << 22;  // keeps each input fast
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::guarded([&] {
        tv::Value img = tv::image_decode(data, size);
        if (img.type == tv::T_IMAGE) {
            const tv::ImageBuffer* b = img.img.buf;
            if (b->width < 1 || b->height < 1 || int64_t(b->width) * b->height > tv::g_image_max_pixels)
                std::abort();
            std::string png;
            if (!tv::image_encode_png(b, &png)) std::abort();
            tv::Value back = tv::image_decode(reinterpret_cast<const uint8_t*>(png.data()), png.size());
            if (back.type != tv::T_IMAGE) std::abort();
            const tv::ImageBuffer* c = back.img.buf;
            if (c->width != b->width || c->height != b->height) std::abort();
            size_t count = size_t(b->width) * size_t(b->height);
            for (size_t i = 0; i < count; i++) {
                const uint8_t* p = b->pixels + i * 4;
                const uint8_t* q = c->pixels + i * 4;
                static const uint8_t clear[4] = {0, 0, 0, 255};
                if (std::memcmp(p[3] == 255 ? clear : p, q, 4) != 0) std::abort();
            }
        }
        tv::Value sound = tv::sound_decode(data, size);
        if (sound.type != tv::T_NONE && sound.type != tv::T_OBJECT) std::abort();
    });
    return 0;
}
