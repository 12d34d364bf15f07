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

struct Series {
    uint8_t kind;
    uint8_t ends_with_newline;  // kind 10: a line break preceded the closer
    int32_t tail;
    int32_t capacity;
    union {
        uint8_t* bytes;  // kinds 3 and 5: capacity + 1 bytes
        Value* values;   // kind 10: capacity cells
    };
};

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
