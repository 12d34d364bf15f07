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

#include <cstring>
#include <vector>

namespace tv {

bool stb_image_size(const uint8_t* bytes, size_t n, int* w, int* h) {
    if (n > size_t(INT32_MAX)) return false;
    int comp;
    return stbi_info_from_memory(bytes, int(n), w, h, &comp) != 0;
}

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A PNG's empty IDAT chunks carry no data, but a first one makes the
// decoder copy zero bytes to a null buffer (undefined behaviour): the
// bytes are decoded without them. Empty when there is none to drop.
std::vector<uint8_t> without_empty_idat(const uint8_t* bytes, size_t n) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> out;
    if (n < 8 || std::memcmp(bytes, sig, 8) != 0) return out;
    size_t pos = 8, kept = 0;  // bytes[kept, pos) not yet copied
    while (n - pos >= 12) {
        uint32_t len = be32(bytes + pos);
        if (len > n - pos - 12) break;
        if (len == 0 && std::memcmp(bytes + pos + 4, "IDAT", 4) == 0) {
            out.insert(out.end(), bytes + kept, bytes + pos);
            kept = pos + 12;
        }
        pos += 12 + size_t(len);
    }
    if (kept) out.insert(out.end(), bytes + kept, bytes + n);
    return out;
}

}  // namespace

uint8_t* stb_decode_rgba(const uint8_t* bytes, size_t n, int* w, int* h) {
    if (n > size_t(INT32_MAX)) return nullptr;
    std::vector<uint8_t> cleaned = without_empty_idat(bytes, n);
    if (!cleaned.empty()) bytes = cleaned.data(), n = cleaned.size();
    int comp;
    return stbi_load_from_memory(bytes, int(n), w, h, &comp, 4);
}

void stb_free(uint8_t* pixels) { stbi_image_free(pixels); }

}  // namespace tv
