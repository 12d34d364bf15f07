// The molder and former: Values to source text (mold) or plain text (form).
//
// One writer serves both modes. It lays blocks out over lines following the
// line-break flags the scanner recorded, four blanks per nesting level.
// Series and objects already being written on the current path come out as
// "[...]" / "make object! [...]", so self-containing data never loops.
#pragma once
#include "core/series.h"
#include "core/value.h"

namespace tv {

// Append the molded (mold = true) or formed text of v to a text series.
// With all (mold/all, save/all), decimals, money and zones are written in
// full, so the text loads back as exactly the same values.
void mold_append(Series* out, const Value& v, bool mold, bool all = false);
// A new string! holding the text.
Value mold_value(const Value& v, bool mold, bool all = false);
// The text (GC-owned, NUL-terminated).
const char* mold_text(const Value& v, bool mold);

// struct! text belongs to the foreign interface (ffi/), which defines this.
void mold_struct(Series* out, const Value& v, bool mold);

}  // namespace tv
