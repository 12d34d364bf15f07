// checksum: the 24-bit CRC, the Internet checksum, the table hash, and MD5,
// SHA-1 and their HMACs (the digests come from libcrypto).
#include "codec/checksum.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/native.h"
#include "codec/codec_util.h"
#include "core/error.h"
#include "core/symbol.h"

namespace tv {

// Produces a 24-bit CRC over the bytes, one byte per step through a 256-entry table, with the
// register kept to 24 bits.
uint32_t crc24(const uint8_t* p, size_t n) {
    // Built on first use and kept.
    static const struct Table {
        uint32_t t[256];
        // Each entry is its byte placed in the register's top eight bits and shifted through eight
        // steps, applying the constant whenever bit 23 is set.
        Table() {
            for (uint32_t i = 0; i < 256; i++) {
                uint32_t r = i << 16;
                for (int k = 0; k < 8; k++) r = (r & 0x800000) ? ((r << 1) ^ 0x864CFB) : (r << 1);
                t[i] = r & 0xFFFFFF;
            }
        }
    } table;
    // Empty input gives 0 without touching p.
    if (n == 0) return 0;
    // The register starts from the length plus the first byte, truncated to 24 bits, so equal
    // bytes of different lengths start differently.
    uint32_t reg = uint32_t((n + p[0]) & 0xFFFFFF);
    for (size_t i = 0; i < n; i++) reg = ((reg << 8) & 0xFFFFFF) ^ table.t[((reg >> 16) ^ p[i]) & 0xFF];
    return reg;
}

uint32_t internet_checksum(const uint8_t* p, size_t n) {
    // A 64-bit sum keeps every carry, however long the input.
    uint64_t sum = 0;
    size_t i = 0;
    // Bytes are summed as big-endian 16-bit words. An odd last byte is the high half of a word
    // whose low half is zero.
    for (; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (i < n) sum += uint32_t(p[i]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(~sum & 0xFFFF);
}

// Case fold of the table hash: ASCII and Latin-1 lower case to upper case.
static uint8_t hash_fold(uint8_t c) {
    if (c >= 0x61 && c <= 0x7A) return uint8_t(c - 0x20);
    if (c == 0x9A || c == 0x9D || c == 0x9E) return uint8_t(c - 0x10);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return uint8_t(c - 0x20);
    if (c == 0xFF) return 0x9F;
    return c;
}

static inline void hash_mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
}

uint32_t table_hash(const uint8_t* p, size_t n) {
    uint32_t a = 0x9E3779B9, b = a, c = a;
    size_t i = 0;
    // Reads four folded bytes at an offset as one little-endian word. It is used only for full
    // 12-byte blocks, so it never reads past the end.
    auto word = [&](size_t at) {
        return uint32_t(hash_fold(p[at])) | uint32_t(hash_fold(p[at + 1])) << 8 |
               uint32_t(hash_fold(p[at + 2])) << 16 | uint32_t(hash_fold(p[at + 3])) << 24;
    };
    for (; n - i >= 12; i += 12) {
        a += word(i);
        b += word(i + 4);
        c += word(i + 8);
        hash_mix(a, b, c);
    }
    // The length is added to c before the tail, so inputs that differ only in length hash
    // differently.
    c += uint32_t(n);
    // The tail, last byte first: t[0] is the final input byte.
    size_t k = n - i;
    uint8_t t[11] = {};
    for (size_t j = 0; j < k; j++) t[j] = hash_fold(p[n - 1 - j]);
    // Tail bytes 0 to 3 go into a and 4 to 7 into b, at bit shifts 0, 8, 16 and 24. Bytes 8 to 10
    // go into c at 8, 16 and 24, leaving c's low byte to the length. For example, 14 bytes leave a
    // two-byte tail, so a gains fold(p[13]) plus fold(p[12])<<8.
    static const uint8_t shift[11] = {0, 8, 16, 24, 0, 8, 16, 24, 8, 16, 24};
    for (size_t j = 0; j < k; j++) {
        uint32_t v = uint32_t(t[j]) << shift[j];
        if (j < 4) a += v;
        else if (j < 8) b += v;
        else c += v;
    }
    hash_mix(a, b, c);
    return c;
}

// ---- the native -------------------------------------------------------------

static bool checksum_type(uint8_t t) { return t == T_STRING || t == T_BINARY || is_string_type(t); }

// libcrypto is loaded the first time a digest is asked for: linking it
// made every start-up pay about 4 ms of relocations, and most scripts never
// hash anything.
struct Crypto {
    decltype(&EVP_Digest) digest;
    decltype(&HMAC) hmac;
    decltype(&EVP_md5) md5;
    decltype(&EVP_sha1) sha1;
};

// The lookup runs once and its result is kept. If the library or any symbol is missing, every call
// raises the internal error, not only the first.
static const Crypto& crypto() {
    static const Crypto c = [] {
        Crypto k{};
        // The versioned library name is tried first, then the unversioned one. The handle is never
        // closed, so the function pointers stay valid.
        void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = dlopen("libcrypto.so", RTLD_NOW | RTLD_LOCAL);
        if (lib) {
            k.digest = reinterpret_cast<decltype(k.digest)>(dlsym(lib, "EVP_Digest"));
            k.hmac = reinterpret_cast<decltype(k.hmac)>(dlsym(lib, "HMAC"));
            k.md5 = reinterpret_cast<decltype(k.md5)>(dlsym(lib, "EVP_md5"));
            k.sha1 = reinterpret_cast<decltype(k.sha1)>(dlsym(lib, "EVP_sha1"));
        }
        return k;
    }();
    if (!c.digest || !c.hmac || !c.md5 || !c.sha1) raise_error("internal", "checksum: libcrypto not available");
    return c;
}

static Value digest_value(bool md5, const uint8_t* p, size_t n) {
    const Crypto& c = crypto();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The data is hashed with MD5 or SHA-1 as chosen. The result is a binary whose length is the
    // one the digest reported.
    if (!c.digest(p, n, out, &len, md5 ? c.md5() : c.sha1(), nullptr)) raise_error("internal", "checksum");
    return make_binary(out, len);
}

static Value hmac_value(bool md5, const uint8_t* key, size_t klen, const uint8_t* p, size_t n) {
    const Crypto& c = crypto();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A one-byte buffer stands in for an empty key or empty data, so the digest code never
    // receives a null pointer.
    static const uint8_t empty[1] = {0};
    if (!c.hmac(md5 ? c.md5() : c.sha1(), klen ? key : empty, int(klen), n ? p : empty, n, out, &len))
        raise_error("internal", "checksum");
    return make_binary(out, len);
}

// checksum data /tcp /secure /hash size /method word /key key-value
enum ChecksumSlot { CS_DATA, CS_TCP, CS_SECURE, CS_HASH, CS_SIZE, CS_METHOD, CS_WORD, CS_KEY, CS_KEY_VALUE };
// Slot indices follow the spec order: data, then each refinement's flag followed by its arguments.
static void n_checksum(Value* r, Value* a, int) {
    if (!checksum_type(a[0].type)) raise_expect_arg("checksum", "data", "any-string!");
    bool tcp = ref_used(a, CS_TCP), secure = ref_used(a, CS_SECURE), hash = ref_used(a, CS_HASH),
         method = ref_used(a, CS_METHOD), keyed = ref_used(a, CS_KEY);
    if (hash && a[CS_SIZE].type != T_INTEGER) raise_expect_arg("checksum", "size", "integer!");
    bool md5 = false;
    if (method) {
        const Value& w = a[CS_WORD];
        if (w.type != T_WORD && w.type != T_LIT_WORD) raise_expect_arg("checksum", "word", "word!");
        const char* name = sym_name(w.word.sym);
        // The method name is compared without regard to case. Only md5 and sha1 are accepted; any
        // other name raises invalid-arg.
        if (names_equal_nocase(name, "md5"))
            md5 = true;
        else if (!names_equal_nocase(name, "sha1"))
            raise_error("invalid-arg", name);
    }
    if (keyed && !checksum_type(a[CS_KEY_VALUE].type)) raise_expect_arg("checksum", "key-value", "any-string!");

    const uint8_t* p;
    size_t n;
    series_bytes_from(a[0], a[0].index, &p, &n);
    // The first matching case wins: a key gives an HMAC, then /method or /secure gives a digest,
    // then /tcp, then /hash, and otherwise the CRC. With a key, /secure forces SHA-1 even when md5
    // is named; without a key, /secure uses the named method, or SHA-1 when none is named.
    if (keyed) {
        const uint8_t* k;
        size_t kn;
        series_bytes_from(a[CS_KEY_VALUE], a[CS_KEY_VALUE].index, &k, &kn);
        *r = hmac_value(md5 && !secure, k, kn, p, n);
    } else if (method || secure) {
        *r = digest_value(md5, p, n);
    } else if (tcp) {
        *r = make_integer(internet_checksum(p, n));
    } else if (hash) {
        // A size of 1 or less gives 0. A larger size reduces the hash to the range 0 to size-1.
        int64_t size = a[CS_SIZE].i;
        *r = make_integer(size > 1 ? int64_t(table_hash(p, n) % uint64_t(size)) : 0);
    } else {
        *r = make_integer(crc24(p, n));
    }
}

static const NativeImpl checksum_natives[] = {
    {"checksum", n_checksum},
};
TV_REGISTER_NATIVES(checksum_natives);

}  // namespace tv
