// Helpers shared by the series natives (access, modification, searching,
// parse): positions, /part range counts, copying and form text.
#pragma once
#include <cstdint>

#include "core/series.h"
#include "core/value.h"

namespace tv {

// A port is an object whose context has __port set to logic true.
bool is_port_object(const Value& v);

// Types whose index the navigation natives move (strings, binaries,
// blocks, parens, the other text types and images).
inline bool is_positional(uint8_t t) { return is_series_type(t); }

// Tail of a positional value: the element count, width x height for an image.
int32_t positional_tail(const Value& v);

// The count a /part range gives for a target: an integer is itself (at
// least 0); a position in the target's own series counts up to it; a
// position in another series counts its elements from its index.
int64_t range_count(const Value& target, const Value& range);

// `copy`: a new top level for block, paren, text types, binary and objects;
// limit < 0 copies everything from the index. With deep, each element of a
// block is itself copied one level. Anything else is returned as it is.
Value copy_value(const Value& v, bool deep = false, int64_t limit = -1);

// Append the form text of v to a text series (a string from its index).
void append_form(Series* out, const Value& v);

// The text `insert` and `change` put into a text series: form text, where a
// block contributes the form text of each element, concatenated.
void append_insert_text(Series* out, const Value& v);

// The bytes `insert` and `append` put into a binary.
void append_insert_bytes(Series* out, const Value& v);

// Ordinals of struct! values past the first (1: field values, 2: data
// bytes); defined by the foreign interface (ffi/).
Value struct_ordinal(const Value& v, int offset);

}  // namespace tv
