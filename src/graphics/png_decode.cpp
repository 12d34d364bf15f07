// A direct decoder for the common PNG files (8-bit grey, grey-alpha, RGB or
// RGBA, not interlaced, no transparency chunk): zlib inflates the image
// data a row at a time, and each row is unfiltered and stored as pixels at
// once. Everything else goes to stb_image.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "graphics/image_file.h"

namespace tv {

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint8_t paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes a row's filter in place; prev is the unfiltered row above (zeros
// for the first). False for an unknown filter.
bool unfilter(int type, uint8_t* row, const uint8_t* prev, size_t len, size_t bpp) {
    switch (type) {
        case 0: return true;
        case 1:
            for (size_t i = bpp; i < len; i++) row[i] = uint8_t(row[i] + row[i - bpp]);
            return true;
        case 2:
            for (size_t i = 0; i < len; i++) row[i] = uint8_t(row[i] + prev[i]);
            return true;
        case 3:
            for (size_t i = 0; i < len; i++)
                row[i] = uint8_t(row[i] + ((i >= bpp ? row[i - bpp] : 0) + prev[i]) / 2);
            return true;
        case 4:
            for (size_t i = 0; i < len; i++)
                row[i] = uint8_t(row[i] + paeth(i >= bpp ? row[i - bpp] : 0, prev[i], i >= bpp ? prev[i - bpp] : 0));
            return true;
        default: return false;
    }
}

}  // namespace

int png_decode_fast(const uint8_t* p, size_t n, ImageBuffer* (*alloc)(int64_t w, int64_t h),
                    ImageBuffer** out) {
    static const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (n < 33 || std::memcmp(p, sig, 8) != 0 || be32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0)
        return 0;
    uint32_t w = be32(p + 16), h = be32(p + 20);
    uint8_t depth = p[24], colour = p[25];
    if (w == 0 || h == 0 || w > (1u << 24) || h > (1u << 24) || depth != 8 || p[26] != 0 || p[27] != 0 ||
        p[28] != 0)
        return 0;
    size_t bpp = colour == 0 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
    if (!bpp) return 0;
    // The chunks: nothing but harmless ones beside the image data, ending
    // with IEND.
    size_t pos = 33;
    bool ended = false;
    while (pos + 12 <= n) {
        uint32_t len = be32(p + pos);
        const uint8_t* type = p + pos + 4;
        if (len > n - pos - 12) return 0;
        if (!std::memcmp(type, "tRNS", 4) || !std::memcmp(type, "IHDR", 4)) return 0;
        if (!std::memcmp(type, "IEND", 4)) {
            ended = true;
            break;
        }
        pos += 12 + size_t(len);
    }
    if (!ended) return 0;
    // A size beyond the limits, or more pixels than the bytes could hold, is
    // refused before any buffer of that size exists.
    int64_t pixels = int64_t(w) * h;
    *out = nullptr;
    if (pixels > g_image_max_pixels || pixels > int64_t(n) * IMAGE_PIXELS_PER_BYTE) return 1;
    ImageBuffer* img = alloc(w, h);
    *out = img;
    if (!img) return 1;
    // Rows are inflated one at a time into two row buffers (this one and
    // the one above), and stored as pixels at once.
    size_t stride = size_t(w) * bpp + 1;
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[2 * stride]());
    if (!rows) return 0;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return 0;
    std::unique_ptr<z_stream, int (*)(z_stream*)> end_z(&z, inflateEnd);
    size_t chunk = 33;  // the next chunk to feed from
    int rc = Z_OK;
    // Fills len bytes of output; false when the stream ends or breaks first.
    auto inflate_to = [&](uint8_t* out, size_t len) {
        z.next_out = out;
        z.avail_out = uInt(len);
        while (z.avail_out > 0) {
            if (rc != Z_OK) return false;
            if (z.avail_in == 0) {
                // On to the next image data chunk (the walk above bounds them).
                while (std::memcmp(p + chunk + 4, "IDAT", 4) != 0) {
                    if (!std::memcmp(p + chunk + 4, "IEND", 4)) return false;
                    chunk += 12 + size_t(be32(p + chunk));
                }
                z.next_in = const_cast<Bytef*>(p + chunk + 8);
                z.avail_in = be32(p + chunk);
                chunk += 12 + size_t(be32(p + chunk));
                if (z.avail_in == 0) continue;
            }
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END && z.avail_out > 0) return false;
        }
        return true;
    };
    uint8_t* d = img->pixels;
    for (size_t y = 0; y < h; y++) {
        uint8_t* row = rows.get() + (y & 1) * stride;
        const uint8_t* prev = rows.get() + ((y + 1) & 1) * stride + 1;  // zeros before the first row
        if (!inflate_to(row, stride)) return 0;
        if (!unfilter(row[0], row + 1, prev, stride - 1, bpp)) return 0;
        const uint8_t* s = row + 1;
        for (size_t x = 0; x < w; x++, s += bpp, d += 4) {
            uint8_t r, g, b, a;
            if (bpp >= 3) r = s[0], g = s[1], b = s[2], a = bpp == 4 ? s[3] : 255;
            else r = g = b = s[0], a = bpp == 2 ? s[1] : 255;
            // Files store opacity; images keep transparency, and a fully
            // transparent pixel keeps no colour.
            if (a == 0) d[0] = d[1] = d[2] = 0, d[3] = 255;
            else d[0] = r, d[1] = g, d[2] = b, d[3] = uint8_t(255 - a);
        }
    }
    // The stream must end exactly after the last row.
    uint8_t extra;
    if (rc == Z_OK && inflate_to(&extra, 1)) return 0;
    if (rc != Z_STREAM_END) return 0;
    return 1;
}

}  // namespace tv
