// Image buffers: the record behind image! values.
#pragma once
#include <cstdint>

namespace tv {

// width x height pixels, 4 bytes each in the order red, green, blue, alpha.
// The alpha byte is a transparency: 0 opaque, 255 fully transparent.
struct ImageBuffer {
    int32_t width, height;
    uint8_t* pixels;
};

}  // namespace tv
