// Image buffers: width x height RGBA pixels; alpha is a transparency
// (0 opaque, 255 fully transparent).
#pragma once
#include <cstdint>

namespace tv {

struct ImageBuffer {
    int32_t width;
    int32_t height;
    uint8_t* pixels;  // width * height * 4 bytes, collector-owned (atomic)
};

}  // namespace tv
