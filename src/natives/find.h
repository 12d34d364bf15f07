// Byte-text search and bitset helpers shared by find, the set natives and
// the PARSE engine.
#pragma once
#include <cstdint>

#include "core/series.h"
#include "core/value.h"

namespace tv {

inline uint8_t fold_byte(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

// Bitsets are 32 bytes, bit (c mod 8) of byte (c div 8); a shorter record
// simply lacks the high members.
inline bool bitset_has(const Series* bits, uint8_t c) {
    return bits && (c >> 3) < bits->tail && (bits->bytes[c >> 3] >> (c & 7)) & 1;
}
inline void bitset_add(Series* bits, uint8_t c) { bits->bytes[c >> 3] |= uint8_t(1u << (c & 7)); }
// A new bitset with no members.
Value make_bitset();

// First position q in [from, end - n] where the n pattern bytes occur
// (ASCII case folded unless case_sensitive), or -1. An empty pattern is
// found at from (when from <= end). Linear in the text scanned.
int64_t search_bytes(const uint8_t* text, int64_t from, int64_t end, const uint8_t* pat, int64_t n,
                     bool case_sensitive);
// Last such position q in [lo, hi] (hi is the last start tried), or -1.
int64_t search_bytes_back(const uint8_t* text, int64_t lo, int64_t hi, const uint8_t* pat, int64_t n,
                          bool case_sensitive);

// The count a /part range gives for a target: an integer itself (at least
// 0), a position in the target's own series the distance from the target's
// index, a position elsewhere that series' remaining length. -1 for any
// other value (no limit).
int64_t part_range_count(const Value& target, const Value& range);

}  // namespace tv
