// enbase, debase and dehex, and the base encoders the molder shares.
#include "codec/base.h"

#include "core/native.h"
#include "codec/codec_util.h"
#include "core/series.h"
#include "text/scan.h"

namespace tv {

static const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char HEX[] = "0123456789ABCDEF";

// Any base other than 16 or 2, including 0 and negative values, selects base 64.
static int normal_base(int base) { return base == 16 || base == 2 ? base : 64; }

size_t enbase_length(size_t n, int base) {
    switch (normal_base(base)) {
    case 16: return n * 2;
    case 2: return n * 8;
    // Base 64 rounds up to whole groups of four characters. For example, 4 bytes give (4+2)/3*4 =
    // 8 characters.
    default: return (n + 2) / 3 * 4;
    }
}

// Write the encoding of bytes[0..n) to dst (enbase_length bytes).
static void enbase_into(char* dst, const uint8_t* p, size_t n, int base) {
    switch (normal_base(base)) {
    case 16:
        // Each byte becomes its high nibble digit then its low nibble digit.
        for (size_t i = 0; i < n; i++) {
            *dst++ = HEX[p[i] >> 4];
            *dst++ = HEX[p[i] & 15];
        }
        return;
    case 2:
        for (size_t i = 0; i < n; i++)
            for (int b = 7; b >= 0; b--) *dst++ = char('0' + ((p[i] >> b) & 1));
        return;
    default: {
        size_t i = 0;
        // Three input bytes form a 24-bit word that is cut into four 6-bit alphabet indices, high
        // bits first.
        for (; i + 3 <= n; i += 3) {
            uint32_t w = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
            *dst++ = B64[w >> 18];
            *dst++ = B64[(w >> 12) & 63];
            *dst++ = B64[(w >> 6) & 63];
            *dst++ = B64[w & 63];
        }
        // Two leftover bytes make three characters and one '='; one leftover byte makes two
        // characters and '=='. With no leftover, nothing more is written.
        if (n - i == 2) {
            uint32_t w = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
            *dst++ = B64[w >> 18];
            *dst++ = B64[(w >> 12) & 63];
            *dst++ = B64[(w >> 6) & 63];
            *dst++ = '=';
        } else if (n - i == 1) {
            uint32_t w = uint32_t(p[i]) << 16;
            *dst++ = B64[w >> 18];
            *dst++ = B64[(w >> 12) & 63];
            *dst++ = '=';
            *dst++ = '=';
        }
    }
    }
}

std::string enbase_text(const uint8_t* bytes, size_t n, int base) {
    std::string out(enbase_length(n, base), '\0');
    enbase_into(out.data(), bytes, n, base);
    return out;
}

void enbase_append(Series* s, const uint8_t* bytes, size_t n, int base) {
    size_t add = enbase_length(n, base);
    // The series is marked changed from its current tail before it grows, and the new text is
    // written at the old tail.
    series_changed(s, s->tail);
    series_ensure(s, int64_t(s->tail) + int64_t(add));  // raises no-memory when too long
    enbase_into(reinterpret_cast<char*>(s->bytes + s->tail), bytes, n, base);
    s->tail += int32_t(add);
    // The byte after the new tail is set to zero, keeping the text terminated.
    s->bytes[s->tail] = 0;
}

static int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string debase_bytes(const char* text, size_t n, int base) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    std::string out;
    switch (normal_base(base)) {
    case 16:
        out.reserve(n / 2);
        // Characters are taken in pairs, so an odd last character never starts a pair and is
        // dropped. A non-digit in a pair counts as 0.
        for (size_t i = 0; i + 2 <= n; i += 2) {
            int hi = hex_digit(p[i]), lo = hex_digit(p[i + 1]);
            out.push_back(char((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo)));
        }
        break;
    case 2: {
        out.reserve(n / 8);
        unsigned acc = 0, bits = 0;
        for (size_t i = 0; i < n; i++) {
            if (p[i] != '0' && p[i] != '1') continue;
            // The accumulator keeps only the last eight bits, and a byte is emitted each time
            // eight valid digits have arrived. Trailing digits short of eight are lost.
            acc = (acc << 1 | unsigned(p[i] - '0')) & 0xFF;
            if (++bits == 8) {
                out.push_back(char(acc));
                bits = 0;
            }
        }
        break;
    }
    default: {
        out.reserve(n / 4 * 3);
        uint32_t acc = 0;
        int bits = 0;
        for (size_t i = 0; i < n; i++) {
            int d = base64_digit(p[i]);
            if (d < 0) continue;
            // Each valid digit adds six bits, and once eight or more are pending the top eight are
            // emitted. For example, two digits d1 and d2 give 12 bits, emit (d1<<2)|(d2>>4), and
            // leave 4 bits that are dropped unless more digits follow.
            acc = (acc << 6 | uint32_t(d)) & 0x3FFF;  // never more than 14 bits pending
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(char(acc >> bits));
                // Only the bits not yet emitted are kept, which holds the pending count below
                // eight between digits.
                acc &= (1u << bits) - 1;
            }
        }
        break;
    }
    }
    return out;
}

// ---- natives --------------------------------------------------------------

// enbase value /base base-value
static void n_enbase(Value* r, Value* a, int) {
    const uint8_t* p = nullptr;
    size_t n = 0;
    // Any type other than string or binary leaves n at zero, so the result is an empty string.
    if (a[0].type == T_STRING)
        series_bytes_from(a[0], a[0].index, &p, &n);
    else if (a[0].type == T_BINARY)
        series_bytes_from(a[0], 0, &p, &n);  // a binary encodes from its head
    Series* s = series_new(SK_TEXT, 1);
    // a[2] is the /base argument slot: a[0] is the value, a[1] the refinement flag, a[2] its
    // argument.
    if (n) enbase_append(s, p, n, base_from_arg(a[2]));
    *r = make_series_value(T_STRING, s);
}

// debase value /base base-value
static void n_debase(Value* r, Value* a, int) {
    // Anything but a string decodes to an empty binary.
    if (a[0].type != T_STRING) {
        *r = make_binary(nullptr, 0);
        return;
    }
    const uint8_t* p;
    size_t n;
    series_bytes_from(a[0], a[0].index, &p, &n);
    std::string bytes = debase_bytes(reinterpret_cast<const char*>(p), n, base_from_arg(a[2]));
    *r = make_binary(bytes.data(), bytes.size());
}

// dehex value: "%" and two hex digits become the byte they name.
static void n_dehex(Value* r, Value* a, int) {
    // Non-string values are returned unchanged.
    if (a[0].type != T_STRING) {
        *r = a[0];
        return;
    }
    const uint8_t* p;
    size_t n;
    series_bytes_from(a[0], a[0].index, &p, &n);
    // The output can only be shorter than or as long as the input, since a three-character escape
    // yields one byte. n+1 bytes therefore hold the text and its terminator.
    Series* s = series_new(SK_TEXT, int32_t(n + 1));
    uint8_t* dst = s->bytes;
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        int hi, lo;
        // An escape is decoded only when the '%' has two characters after it and both are hex
        // digits. Otherwise the '%' is copied as it is and scanning continues with the next
        // character.
        if (p[i] == '%' && i + 2 < n && (hi = hex_digit(p[i + 1])) >= 0 && (lo = hex_digit(p[i + 2])) >= 0) {
            dst[k++] = uint8_t(hi << 4 | lo);
            i += 2;
        } else {
            dst[k++] = p[i];
        }
    }
    s->tail = int32_t(k);
    dst[k] = 0;
    *r = make_series_value(T_STRING, s);
}

static const NativeImpl base_natives[] = {
    {"enbase", n_enbase},
    {"debase", n_debase},
    {"dehex", n_dehex},
};
TV_REGISTER_NATIVES(base_natives);

}  // namespace tv
