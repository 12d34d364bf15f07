// Base-2, base-16 and base-64 encodings of bytes, shared by enbase/debase
// and by the molder (binary! values are written in the base the system
// options ask for).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tv {

struct Series;

// Base 16 and base 2 select those encodings; any other number base 64.
// Base 16: two upper-case digits a byte; base 2: eight "0"/"1" a byte, most
// significant bit first; base 64: the RFC 4648 alphabet with "=" padding.
// No separators or line breaks in any of them.
std::string enbase_text(const uint8_t* bytes, size_t n, int base);
// The same text appended to a text series.
void enbase_append(Series* s, const uint8_t* bytes, size_t n, int base);
// Length of that text.
size_t enbase_length(size_t n, int base);

// Decode text in base 2, 16 or 64 (same base selection). Never fails:
// base 16 takes characters in pairs (a non-digit counts as 0, a last odd
// character is dropped); bases 2 and 64 skip characters outside their
// alphabet and drop leftover bits.
std::string debase_bytes(const char* text, size_t n, int base);

}  // namespace tv
