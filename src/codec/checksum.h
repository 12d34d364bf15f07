// The checksum algorithms behind the `checksum` native, for direct use.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

// 24-bit CRC, polynomial 0x864CFB, most significant bit first, no
// reflection and no final XOR; the register starts at (n + first byte)
// mod 2^24. 0 for no input.
uint32_t crc24(const uint8_t* p, size_t n);
// RFC 1071 Internet checksum (big-endian 16-bit words, an odd last byte is
// the high half of a final word); 65535 for no input.
uint32_t internet_checksum(const uint8_t* p, size_t n);
// The 32-bit table hash (a lookup2-style hash of the case-folded bytes),
// before reduction to a bucket.
uint32_t table_hash(const uint8_t* p, size_t n);

}  // namespace tv
