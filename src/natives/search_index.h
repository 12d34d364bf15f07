// The hidden hash index of blocks that are searched again and again.
//
// A block scanned by find/select for about twice its length gets an index
// listing its cell positions by hash, for the element classes searched so
// far (see search_class). Answers are the scan's answers: candidates come in
// ascending position order and each is checked with the scan's own element
// test. Cells appended past the indexed part are scanned until there are
// enough of them to add; any other change drops the index (series_changed,
// series_cell_changing), as does a change to a text held as a key.
#pragma once
#include <cstdint>

#include "core/series.h"

namespace tv {

// First position q in [from, end), q = from + k * step, whose cell matches
// value as find's scan tests it; -1 when there is none. Returns false when
// the block has no usable index for value: the caller scans, then reports
// the cells it walked with index_note_scan.
bool index_search(Series* s, const Value& value, int64_t from, int64_t end, int64_t step,
                  bool case_sensitive, int64_t* at);
void index_note_scan(Series* s, const Value& value, int64_t cells);

// T2_SEARCH_CHECK set in the environment: every search builds the index at
// once and is compared with a plain scan (a check of the change reports).
bool index_check_mode();

}  // namespace tv
