// DRAW on random command blocks: the first byte picks the options, the
// rest is loaded as the block. After each `image` word the target image or
// a small source image is put in, so images drawn into themselves are
// tried too. A run must end without a crash, within the image, under the
// step budget; with option bit 0 the same block is also read as an effect
// block: the pixel pipeline on the source image and the painter's arrow.
#include "harness.h"
#include "core/series.h"
#include "graphics/draw.h"
#include "natives/convert.h"
#include "text/scan.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    fuzz::guarded([&] {
        tv::Value block = tv::load_text(reinterpret_cast<const char*>(data + 1), size - 1);
        tv::Value target = tv::new_image(24, 16);
        tv::Value source = tv::new_image(3, 2);
        source.img.buf->pixels[0] = 255;
        source.img.buf->pixels[7] = 128;
        tv::Series* s = block.ser.s;
        uint32_t image_word = tv::sym_canon(tv::intern("image"));
        bool self = mode & 2;
        for (int32_t i = 0; i < s->tail && s->tail < 4096; i++) {
            const tv::Value& v = s->values[i];
            if (v.type == tv::T_WORD && v.word.canon == image_word) {
                tv::series_insert_value(s, i + 1, self ? target : source);
                self = !self;
                i++;
            }
        }
        tv::draw_run(target.img.buf, block);
        if (target.img.buf->width != 24 || target.img.buf->height != 16) std::abort();
        if (mode & 1) {
            tv::Value effect = tv::effect_pipeline(source.img.buf, block);
            if (effect.type == tv::T_IMAGE) {
                const tv::ImageBuffer* b = effect.img.buf;
                if (int64_t(b->width) * b->height != 6) std::abort();
            }
            tv::ScreenEffects fx = tv::effect_scan(block);
            tv::paint_arrow(target.img.buf, fx.arrow_color, fx.arrow_ratio, fx.arrow_angle);
        }
    });
    return 0;
}
