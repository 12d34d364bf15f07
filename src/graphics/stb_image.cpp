// The one translation unit that compiles the system's stb_image decoder,
// limited to the formats images load from, reading from memory only.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_PSD
#define STBI_MAX_DIMENSIONS (1 << 20)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "graphics/image_file.h"

namespace tv {

bool stb_image_size(const uint8_t* bytes, size_t n, int* w, int* h) {
    if (n > size_t(INT32_MAX)) return false;
    int comp;
    return stbi_info_from_memory(bytes, int(n), w, h, &comp) != 0;
}

uint8_t* stb_decode_rgba(const uint8_t* bytes, size_t n, int* w, int* h) {
    if (n > size_t(INT32_MAX)) return nullptr;
    int comp;
    return stbi_load_from_memory(bytes, int(n), w, h, &comp, 4);
}

void stb_free(uint8_t* pixels) { stbi_image_free(pixels); }

}  // namespace tv
