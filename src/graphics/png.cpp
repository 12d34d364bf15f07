// Writing images as PNG files: 8-bit RGBA, unfiltered, one IDAT chunk.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "graphics/image_file.h"

namespace tv {

namespace {

// Writes the high byte first, as PNG stores every multi-byte integer.
void put_be32(std::string* out, uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out->append(b, 4);
}

// Length, type, data, and the CRC-32 of type and data (zlib's crc32 is the
// PNG checksum).
void put_chunk(std::string* out, const char* type, const uint8_t* data, size_t n) {
    put_be32(out, uint32_t(n));
    size_t start = out->size();
    out->append(type, 4);
    if (n) out->append(reinterpret_cast<const char*>(data), n);
    uLong crc = crc32(0L, Z_NULL, 0);
    // The checksum starts at the type, after the length field, so it covers the 4 type bytes plus
    // the n data bytes.
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(out->data() + start), n + 4);
    put_be32(out, uint32_t(crc));
}

}  // namespace

bool image_encode_png(const ImageBuffer* img, std::string* out) {
    if (!img || img->width < 1 || img->height < 1 || !img->pixels) return false;
    size_t w = size_t(img->width), h = size_t(img->height);
    // Each row is one filter byte followed by w RGBA pixels; a 3-pixel-wide image has 13-byte
    // rows.
    size_t row = w * 4 + 1;
    size_t n = h * row;
    std::string raw(n, '\0');
    for (size_t y = 0; y < h; y++) {
        uint8_t* d = reinterpret_cast<uint8_t*>(raw.data()) + y * row;
        const uint8_t* s = img->pixels + y * w * 4;
        *d++ = 0;  // filter: none
        // The alpha byte is flipped because images hold transparency (0 opaque) while PNG holds
        // opacity: a stored 255 is written as 0.
        for (size_t x = 0; x < w; x++, s += 4, d += 4)
            d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = uint8_t(255 - s[3]);
    }
    z_stream z{};
    if (deflateInit(&z, 6) != Z_OK) return false;
    // deflateBound is the worst-case output size, so one deflate call with Z_FINISH can finish and
    // return Z_STREAM_END.
    std::string packed(deflateBound(&z, uLong(n)), '\0');
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    z.avail_in = uInt(n);
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = uInt(packed.size());
    // zlib's input and output counts are 32-bit, so larger buffers skip deflate and fail as
    // Z_BUF_ERROR.
    int rc = n > UINT32_MAX || packed.size() > UINT32_MAX ? Z_BUF_ERROR : deflate(&z, Z_FINISH);
    size_t packed_len = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return false;

    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    out->assign(reinterpret_cast<const char*>(signature), 8);
    // Big-endian width and height, then bit depth 8, colour type 6 (RGBA), and zero for
    // compression, filter and interlace.
    uint8_t ihdr[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                        uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                        8, 6, 0, 0, 0};
    put_chunk(out, "IHDR", ihdr, 13);
    put_chunk(out, "IDAT", reinterpret_cast<const uint8_t*>(packed.data()), packed_len);
    put_chunk(out, "IEND", nullptr, 0);
    return true;
}

void image_save_png(const char* path, const Value& image) {
    std::string png;
    // An image that cannot be encoded raises before the file is opened, so nothing is written.
    if (image.type != T_IMAGE || !image_encode_png(image.img.buf, &png))
        raise_error("cannot-open", path);
    FILE* f = std::fopen(path, "wb");
    if (!f) raise_error("cannot-open", path);
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose runs even after a short write, so the handle is always closed, and a failed close
    // also counts as a write error.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(path);  // a partial PNG is worse than none
        raise_error("write-error", path);
    }
}

}  // namespace tv
