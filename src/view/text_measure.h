// Text measurement from the built-in metrics table: the numbers scripts lay
// out with (size-text, textinfo, the caret natives) and the face painter
// uses for alignment and wrapping. Nothing here asks the windowing system,
// so results are the same on every machine and with no window open.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/value.h"

namespace tv {

// Font sizes and tab widths above this measure as this size, and pair
// components are held within TEXT_MAX_COORD, so that sums over the longest
// texts (2 ** 31 characters) stay far from integer overflow.
constexpr int64_t TEXT_MAX_FONT_SIZE = int64_t(1) << 24;
constexpr int64_t TEXT_MAX_TAB = int64_t(1) << 24;
constexpr int64_t TEXT_MAX_COORD = int64_t(1) << 40;

struct TextFont {
    int64_t size;  // at least 1
    bool mono;     // every character the same width
};

// Advance width in pixels of one byte of text.
int64_t text_advance(const TextFont& f, uint8_t c);
// Advance widths of all 256 byte values, for loops over long texts.
struct Advances {
    int64_t w[256];
};
Advances text_advances(const TextFont& f);
// Height of one line for a font size.
int64_t text_line_height(int64_t size);
// Width of a run as drawn: the first character counts its full advance,
// every later one its advance minus 2 (never negative).
int64_t text_run_width(const TextFont& f, const uint8_t* p, size_t n);
// Sum of the full advances, the measure carets use.
int64_t text_advance_sum(const TextFont& f, const uint8_t* p, size_t n);

// Wrapping and tab settings of a block of text.
struct TextLayout {
    int64_t wrap_width;  // 0: no wrapping
    int64_t tab_width;   // at least 1
};

// Width and height of a text laid out in lines (line feeds, tab stops and
// word wrap at wrap_width), as size-text reports it.
void text_size(const TextFont& f, const TextLayout& lay, const uint8_t* p, size_t n,
               int64_t* width, int64_t* height);

// The font of a face: `font/size` when a positive integer, else 12; monospace
// when `font/name` is a string naming courier, fixed or mono.
TextFont face_text_font(const Value& face);

}  // namespace tv
