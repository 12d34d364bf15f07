// The scanner and loader: source text to Values.
//
// Text is bytes; nothing is converted. The scanner never raises an error and
// never reads past `end`: every byte sequence scans to some value.
#pragma once
#include <cstddef>

#include "core/value.h"

namespace tv {

// Read one value at *cursor (skipping whitespace and comments); advances
// the cursor. Returns the end marker (unset) when nothing more is read.
Value scan_value(const char*& cursor, const char* end);
// Load a whole text into a new block, removing a TAVRO header; *header
// receives the header block (none when absent) when header is not null.
Value load_text(const char* text, size_t len, Value* header = nullptr);
// The two halves of load_text: the whole text as a block, header included,
// and the removal of a header from such a block.
Value load_text_whole(const char* text, size_t len);
Value take_header(Value block, Value* header);
// Value of a base-64 digit (A-Z a-z 0-9 + /), -1 for any other byte; the
// 64#{...} scanner and debase share it.
inline int base64_digit(int c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Read a file and load it; raises "cannot-open" with the path.
Value load_file(const char* path, Value* header = nullptr);

}  // namespace tv
