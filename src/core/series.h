// Series storage: the shared heap record behind strings, binaries, blocks,
// parens, paths, files, urls, emails, issues, tags and bitsets.
//
// Three kinds: text bytes (string-like), raw bytes (binary, bitset) and
// Values (block, paren, paths). Both byte kinds keep a NUL after the tail so
// a binary and a string may share one record (as-string / as-binary) and
// text from the head is always NUL-terminated.
//
// Invariants: 0 <= tail <= capacity, capacity >= 1, growth by doubling.
// The per-element line-break flag of a Values series lives in each stored
// cell's VF_NEWLINE bit; the primitives set it explicitly on every store.
// Many Values share one record, each at its own index; edits through one
// Value never adjust another's index.
#pragma once
#include <cstdint>

#include "core/value.h"

namespace tv {

enum SeriesKind : uint8_t { SK_BYTES = 3, SK_TEXT = 5, SK_VALUES = 10 };

struct SearchIndex;

struct Series {
    uint8_t kind;
    uint8_t ends_with_newline;  // kind 10: a line break preceded the closer
    uint8_t is_index_key;       // byte kinds: a block's search index holds this text as a key
    uint8_t index_classes;      // kind 10: the element classes the search index covers
    int32_t tail;
    int32_t capacity;
    int32_t indexed;  // kind 10: cells [0, indexed) are in the search index
    union {
        uint8_t* bytes;  // kinds 3 and 5: capacity + 1 bytes
        Value* values;   // kind 10: capacity cells
    };
    // kind 10: the hidden hash index that repeated searches build (see
    // natives/search_index.h); null until then and after any change it misses.
    SearchIndex* search;
};

// ---- keeping the search index honest ---------------------------------------
// A block's search index lists the positions of its cells by hash. Anything
// that changes cells below `indexed` (writes, inserts, removals, sorting)
// must report it; appending past the tail needs nothing. Text series held as
// keys bump a global stamp when they change, since their bytes are the key.
extern uint32_t g_index_key_stamp;

// The search class of a type: elements of different classes never match.
inline uint8_t search_class(uint8_t type) {
    if (type >= T_WORD && type <= T_REFINEMENT) return 1;
    if (type == T_STRING || type == T_BINARY || (type >= T_FILE && type <= T_TAG)) return 2;
    if (type == T_INTEGER || type == T_DECIMAL) return 4;
    if (type == T_CHAR) return 8;
    if (type == T_NONE || type == T_LOGIC || type == T_MONEY) return 16;
    return 0;
}

// Elements from position `from` on changed or moved (or, for text, any byte).
inline void series_changed(Series* s, int64_t from) {
    if (s->kind == SK_VALUES) {
        if (s->search && from < s->indexed) s->search = nullptr, s->indexed = 0;
    } else if (s->is_index_key) {
        g_index_key_stamp++;
    }
}
// Cell pos of a values series is about to become v.
inline void series_cell_changing(Series* s, int64_t pos, const Value& v) {
    if (s->search && pos < s->indexed &&
        ((search_class(s->values[pos].type) | search_class(v.type)) & s->index_classes))
        s->search = nullptr, s->indexed = 0;
}

Series* series_new(int kind, int32_t capacity);
// A values series (kind 10) whose cells share one allocation with the
// record, for series built whole at once; growth moves the cells out.
Series* series_new_values_whole(int32_t capacity);
void series_ensure(Series* s, int64_t needed);
// Append a Value (kind 10); the flag becomes the element's line-break flag.
int32_t series_append_value(Series* s, const Value& v, bool newline = false);
void series_append_byte(Series* s, uint8_t b);
void series_append_bytes(Series* s, const void* p, size_t n);
void series_append_text(Series* s, const char* text);
// Insert at position (clamped to 0..tail); an inserted Value has no flag.
void series_insert_value(Series* s, int64_t pos, const Value& v);
void series_insert_byte(Series* s, int64_t pos, uint8_t b);
// Open a gap of n elements at pos (clamped); returns the clamped position.
int32_t series_open_gap(Series* s, int64_t pos, int64_t n);
// Remove count elements at pos with the clamping rules; returns the new tail.
int32_t series_remove(Series* s, int64_t pos, int64_t count);
void series_set_flag(Series* s, int64_t pos, bool flag);
void series_clear(Series* s);
// A new record holding elements [from, to) of s, flags included.
Series* series_copy_range(const Series* s, int32_t from, int32_t to);

inline Value* series_values(const Series* s) { return s->values; }
inline uint8_t* series_bytes(const Series* s) { return s->bytes; }
inline Value* series_at(const Series* s, int32_t i) { return s->values + i; }

// Length seen from a Value: tail - index, never below 0.
inline int32_t series_len(const Value& v) {
    int32_t n = v.ser.s ? v.ser.s->tail - v.index : 0;
    return n > 0 ? n : 0;
}
// Text from the Value's index (NUL-terminated); "" past the tail.
const char* value_text(const Value& v);

}  // namespace tv
