// Conversions between datatypes: the `make` and `to` families, and the
// pieces of them that other families reuse.
//
// `to` never evaluates anything (except that a block converted to object!
// builds an object) and raises only for a string with no digits converted
// to integer! and a block that is no date converted to date!. `make` builds
// new values; unsupported targets give the datatype itself back.
#pragma once
#include <cstdint>

#include "core/value.h"

namespace tv {

// `to`: v converted to the type with this id. Targets with no conversion
// give v back unchanged.
Value to_type(int type, const Value& v);

// `make` with the values the evaluator gathered: args[0] is the datatype or
// the example value, args[1] the spec block, then the further values function!,
// routine! and struct! take; count values in all.
Value make_from(const Value* args, int count);

// ---- shared pieces ------------------------------------------------------
// A date from the elements of a block or paren (day month year, or year
// month day when the first is above 99, then an optional time of day and an
// optional zone). Raises "invalid-arg" "date" when they do not form a date.
Value date_from_block(const Value& block);
// make bitset!: a string's bytes below 128, a block by the charset dialect,
// anything else the empty bitset.
Value bitset_from(const Value& spec);
// A new image of w x h pixels, every byte 0; sizes below 1 become 1.
// Raises "no-memory" for sizes this process will not allocate.
Value new_image(int64_t w, int64_t h);
// A number read as an integer: integers as they are, decimals rounded half
// away from zero, chars by their code, anything else 0.
int64_t number_as_integer(const Value& v);
// `to-hex`, `as-string`, `as-binary`.
Value to_hex_issue(const Value& v);
Value as_string_value(const Value& v);
Value as_binary_value(const Value& v);

// ---- hand-off points ----------------------------------------------------
// Defined by the foreign interface (ffi/); args/count are those of make_from.
Value make_struct_value(const Value* args, int count);
Value make_routine_value(const Value* args, int count);

}  // namespace tv
