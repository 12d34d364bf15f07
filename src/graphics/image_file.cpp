// Decoding image and sound files, and the hooks through which load and
// save reach them.
#include "graphics/image_file.h"

#include <gc/gc.h>

#include <cstring>

#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/symbol.h"
#include "graphics/graphics.h"
#include "text/load.h"

namespace tv {

namespace {

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// A buffer of w x h pixels, not initialised; null when too large or out of
// memory (a failed image decode never raises).
ImageBuffer* image_alloc(int64_t w, int64_t h) {
    if (w < 1 || h < 1 || w > g_image_max_pixels || h > g_image_max_pixels || w * h > g_image_max_pixels)
        return nullptr;
    auto* b = static_cast<ImageBuffer*>(GC_MALLOC(sizeof(ImageBuffer)));
    if (!b) return nullptr;
    b->pixels = static_cast<uint8_t*>(GC_MALLOC_ATOMIC(size_t(w * h * 4)));
    if (!b->pixels) return nullptr;
    b->width = int32_t(w);
    b->height = int32_t(h);
    return b;
}

// Within the limit, and no more pixels than the bytes could describe.
bool plausible_size(int64_t w, int64_t h, size_t n) {
    if (w > g_image_max_pixels || h > g_image_max_pixels) return false;  // the product stays exact
    return w * h <= g_image_max_pixels && w * h <= int64_t(n) * IMAGE_PIXELS_PER_BYTE;
}

Value image_value(ImageBuffer* b) {
    if (!b) return make_none();
    Value v = make_value(T_IMAGE);
    v.img.buf = b;
    return v;
}

// The size a known header names, for bytes the decoder refused. False when
// the bytes name no known format.
bool sniff_size(const uint8_t* p, size_t n, int64_t* w, int64_t* h) {
    if (n >= 11 && std::memcmp(p, "GIF8", 4) == 0) {
        *w = le16(p + 6), *h = le16(p + 8);
        return true;
    }
    if (n >= 1 && p[0] == 0x89) {
        if (n < 25 || std::memcmp(p + 1, "PNG", 3) != 0) return false;
        *w = be32(p + 16), *h = be32(p + 20);
        return true;
    }
    if (n >= 27 && p[0] == 'B') {
        if (p[1] != 'M') return false;
        *w = int32_t(le32(p + 18));
        int64_t hh = int32_t(le32(p + 22));
        *h = hh < 0 ? -hh : hh;
        return true;
    }
    if (n >= 5 && p[0] == 0xFF && p[1] == 0xD8) {
        size_t pos = 2;
        while (pos + 9 < n) {
            if (p[pos] != 0xFF) {
                pos++;
                continue;
            }
            uint8_t m = p[pos + 1];
            if (m >= 0xC0 && m <= 0xC3) {
                *h = be16(p + pos + 5), *w = be16(p + pos + 7);
                return true;
            }
            uint32_t len = be16(p + pos + 2);
            if (len <= 1) break;
            pos += len + 2;
        }
        return false;
    }
    return false;
}

// The system's stb_image (2.27) trusts the symbol counts of a JPEG Huffman
// table and writes past its tables when they add up to more than 256. Its
// table loop is replayed at every FF C4 pair of the file (wherever its
// marker scan may find one, segment lengths aside), and a file where any
// could overflow is refused before the decoder sees it.
bool jpeg_tables_safe(const uint8_t* p, size_t n) {
    auto byte = [&](size_t i) -> size_t { return i < n ? p[i] : 0; };  // zeros past the end, as stb reads
    for (size_t pos = 0; pos + 1 < n; pos++) {
        if (p[pos] != 0xFF || p[pos + 1] != 0xC4) continue;
        int64_t left = int64_t(byte(pos + 2) << 8 | byte(pos + 3)) - 2;
        size_t t = pos + 4;
        while (left > 0) {
            size_t q = byte(t);
            if ((q >> 4) > 1 || (q & 15) > 3) break;  // the decoder stops here
            size_t count = 0;
            for (size_t i = 1; i <= 16; i++) count += byte(t + i);
            if (count > 256) return false;
            t += 17 + count;
            left -= int64_t(17 + count);
        }
    }
    return true;
}

}  // namespace

bool decode_media(const uint8_t* bytes, size_t n, Value* out) {
    Value v = image_decode(bytes, n);
    if (v.type == T_NONE && n <= SOUND_FILE_MAX_BYTES) v = sound_decode(bytes, n);
    if (v.type == T_NONE) return false;
    *out = v;
    return true;
}

bool save_png(const char* path, const Value& image) {
    image_save_png(path, image);
    return true;
}

Value image_blank(int64_t w, int64_t h) {
    ImageBuffer* b = image_alloc(w < 1 ? 1 : w, h < 1 ? 1 : h);
    if (b) std::memset(b->pixels, 0, size_t(b->width) * size_t(b->height) * 4);
    return image_value(b);
}

Value image_decode(const uint8_t* bytes, size_t n) {
    ImageBuffer* fast = nullptr;
    if (png_decode_fast(bytes, n, [](int64_t w, int64_t h) { return image_alloc(w, h); }, &fast))
        return image_value(fast);
    int w = 0, h = 0;
    // The header is read first so that a claimed size beyond the limits is
    // refused before the decoder allocates for it.
    // The decoder takes a JPEG start after any number of FF fill bytes.
    size_t lead = 0;
    while (lead < n && bytes[lead] == 0xFF) lead++;
    bool jpeg = lead > 0 && lead < n && bytes[lead] == 0xD8;
    bool known = (!jpeg || jpeg_tables_safe(bytes, n)) && stb_image_size(bytes, n, &w, &h);
    if (known && w > 0 && h > 0 && plausible_size(w, h, n)) {
        if (uint8_t* px = stb_decode_rgba(bytes, n, &w, &h)) {
            ImageBuffer* b = w > 0 && h > 0 ? image_alloc(w, h) : nullptr;
            if (b) {
                size_t count = size_t(w) * size_t(h);
                uint8_t* d = b->pixels;
                const uint8_t* s = px;
                // Files store opacity; images keep transparency, and a fully
                // transparent pixel keeps no colour.
                for (size_t i = 0; i < count; i++, s += 4, d += 4) {
                    if (s[3] == 0) {
                        std::memset(d, 0, 3);
                        d[3] = 255;
                    } else {
                        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = uint8_t(255 - s[3]);
                    }
                }
            }
            stb_free(px);
            return image_value(b);
        }
    }
    int64_t sw, sh;
    if (!sniff_size(bytes, n, &sw, &sh)) return make_none();
    sw = sw < 1 ? 1 : sw;
    sh = sh < 1 ? 1 : sh;
    if (!plausible_size(sw, sh, n)) return make_none();
    return image_blank(sw, sh);
}

Value sound_decode(const uint8_t* p, size_t n) {
    if (n < 20 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return make_none();
    uint32_t rate = 0, channels = 0, bits = 16;
    const uint8_t* data = nullptr;
    size_t data_len = 0;
    // Chunk sizes are unsigned and trusted only as far as the bytes go.
    size_t off = 12;
    while (off + 7 < n) {
        size_t size = le32(p + off + 4);
        size_t usable = std::min(size, n - off - 8);
        const uint8_t* body = p + off + 8;
        if (std::memcmp(p + off, "fmt ", 4) == 0 && usable >= 16) {
            channels = le16(body + 2);
            rate = le32(body + 4);
            bits = le16(body + 14);
        } else if (std::memcmp(p + off, "data", 4) == 0) {
            data = body;
            data_len = usable;
        }
        off += 8 + usable + (usable & 1);
    }
    if (!data || rate == 0 || channels == 0) return make_none();
    Context* c = context_new(g_current, 8);
    Value obj = make_object(c);
    context_add(c, sym::self, obj);
    context_add(c, intern("type"), make_word(T_WORD, "sound"));
    context_add(c, intern("rate"), make_integer(rate));
    context_add(c, intern("channels"), make_integer(channels));
    context_add(c, intern("bits"), make_integer(bits));
    context_add(c, intern("volume"), make_decimal(0.5));
    context_add(c, intern("data"), make_binary(data, data_len));
    return obj;
}

}  // namespace tv
