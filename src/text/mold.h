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

// struct! text belongs to the foreign-interface layer, which installs its
// writer here; until it does, a struct molds as an empty struct.
using StructWriter = void (*)(Series* out, const Value& v, bool mold);
extern StructWriter g_struct_writer;

}  // namespace tv
