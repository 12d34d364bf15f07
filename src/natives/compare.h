// Equality, ordering and the element test shared by every native that
// compares values (the comparison natives, switch, find, select, sort, the
// set natives, block-path selection).
//
// Case rules differ on purpose:
//   equal_values   - strings and chars are case-sensitive; words never are.
//   compare_values - strings order by unsigned bytes from the head of their
//                    series (the index is ignored); words ignore case.
//   match_value    - chars and strings fold case unless case_sensitive.
#pragma once
#include "core/value.h"

namespace tv {

// Equality. Without strict, an integer equals a decimal of the same numeric
// value; with strict, values of different types are never equal and that
// rule also applies to the elements of blocks.
bool equal_values(const Value& a, const Value& b, bool strict);

// Three-way ordering: -1, 0 or 1. Values of unrelated types (and types with
// no order, such as blocks, logic, objects) compare as 0. With
// case_sensitive false, string! against string! folds ASCII case (sort's
// caseless order); the comparison natives always pass true.
int compare_values(const Value& a, const Value& b, bool case_sensitive = true);

// Element test of searches: a datatype matches elements of that type;
// without case_sensitive, chars and string!s compare ignoring ASCII case;
// anything else is non-strict equal_values.
bool match_value(const Value& element, const Value& search, bool case_sensitive);

// `same?`: series values are the same when they share series and index;
// anything else is strict equality.
bool same_values(const Value& a, const Value& b);

}  // namespace tv
