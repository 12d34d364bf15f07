// The DEFLATE decoder (RFC 1951): stored, fixed-Huffman and dynamic-Huffman
// blocks, decoded until the block marked final.
//
// Plain C++ with no Values: usable by `decompress`, image loaders or anything
// else holding raw DEFLATE data. Container framing (zlib header, Adler-32,
// gzip header) is the caller's business.
//
// Output lives in collector-owned atomic memory (no pointers inside), with
// one spare byte after `cap` so a text series can take the buffer over and
// put its terminator there without a copy.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

enum InflateStatus {
    INFLATE_OK = 0,
    INFLATE_BAD_DATA,   // bad block type, stored length, code set, code or distance
    INFLATE_TRUNCATED,  // the input ended before the final block did
    INFLATE_TOO_LARGE,  // the output would pass the limit, or memory ran out
};

struct InflateOutput {
    uint8_t* data = nullptr;  // cap + 1 bytes allocated
    size_t len = 0;           // decoded bytes
    size_t cap = 0;
};

// Decode raw DEFLATE data from in[0..n). The output buffer starts at
// `initial` bytes and doubles as needed; more than `limit` output bytes fail
// with INFLATE_TOO_LARGE. Bytes after the final block are ignored; `used`,
// when given, receives how many input bytes the blocks took. On failure the
// output holds whatever was decoded before the fault.
InflateStatus inflate_raw(const uint8_t* in, size_t n, InflateOutput* out,
                          size_t limit = size_t(1) << 30, size_t initial = 1024,
                          size_t* used = nullptr);

}  // namespace tv
