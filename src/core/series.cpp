// Series primitives: creation, doubling growth, and the clamped edits.
#include "core/series.h"

#include <climits>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"

namespace tv {

// Upper bound on a series' element count: series_ensure raises no-memory when more is needed and
// clamps a doubled capacity to it, so capacity and capacity + 1 always fit in int32_t (600,000,000
// needing one more doubles to 1,200,000,000 and is cut to 1,073,741,823).
static constexpr int64_t MAX_ELEMENTS = INT32_MAX / 2;

uint32_t g_index_key_stamp = 0;

// Value cells come zeroed and scanned; byte kinds get capacity + 1 unscanned bytes, the extra one
// for the NUL after the tail.
static void alloc_data(Series* s, int32_t cap) {
    if (s->kind == SK_VALUES)
        s->values = gc_new_array<Value>(size_t(cap));
    else
        s->bytes = static_cast<uint8_t*>(gc_alloc_atomic(size_t(cap) + 1));
}

// A short text or binary keeps its bytes in the record's own allocation:
// the collector rounds the record up to 48 bytes anyway, so the room is
// free, and making a short string costs one allocation instead of two.
// Growth past the room moves the bytes out (series_ensure); the room stays
// part of the record, so pointers into it remain valid. (Bytes there are
// scanned like the rest of the record; only short ones live there.)
static constexpr size_t SERIES_HEAD = (sizeof(Series) + 15) / 16 * 16;
// series_new uses the inline room only while capacity + 1 <= 15, so an inline series holds at most
// 14 bytes plus its NUL.
static constexpr int32_t INLINE_BYTES = 15;  // with the collector's extra byte: 48 bytes
static inline uint8_t* inline_bytes(Series* s) { return reinterpret_cast<uint8_t*>(s) + SERIES_HEAD; }

// A capacity below 1 becomes 1. A byte kind of capacity up to 14 costs one allocation; anything
// else is a record plus a separate buffer.
Series* series_new(int kind, int32_t capacity) {
    if (capacity < 1) capacity = 1;
    Series* s;
    if (kind != SK_VALUES && capacity + 1 <= INLINE_BYTES) {
        s = static_cast<Series*>(gc_alloc(SERIES_HEAD + INLINE_BYTES));
        s->bytes = inline_bytes(s);
    } else {
        s = gc_new<Series>();
        // alloc_data picks the buffer type from kind, so kind must be set before it runs.
        s->kind = uint8_t(kind);
        alloc_data(s, capacity);
    }
    s->kind = uint8_t(kind);
    s->capacity = capacity;
    s->tail = 0;
    // A fresh byte series reads as empty text; a values series needs nothing, as gc_alloc zeroes
    // its cells.
    if (kind != SK_VALUES) s->bytes[0] = 0;
    return s;
}

Series* series_new_values_whole(int32_t capacity) {
    if (capacity < 1) capacity = 1;
    // SERIES_HEAD is rounded up to 16, which puts the first cell on a 16-byte boundary right after
    // the record.
    auto* s = static_cast<Series*>(gc_alloc(SERIES_HEAD + sizeof(Value) * size_t(capacity)));  // cells 16-aligned
    s->kind = SK_VALUES;
    s->capacity = capacity;
    s->tail = 0;
    s->values = reinterpret_cast<Value*>(reinterpret_cast<char*>(s) + SERIES_HEAD);
    return s;
}

// Capacity doubles until it covers needed: capacity 5 needing 12 goes 10, then 20. Value cells are
// copied into a fresh array (only up to tail), which also moves cells out of a whole-built record.
void series_ensure(Series* s, int64_t needed) {
    if (needed <= s->capacity) return;
    if (needed > MAX_ELEMENTS) {
        raise_no_memory();
    }
    int64_t cap = s->capacity;
    while (cap < needed) cap *= 2;
    if (cap > MAX_ELEMENTS) cap = MAX_ELEMENTS;
    if (s->kind == SK_VALUES) {
        Value* nv = gc_new_array<Value>(size_t(cap));
        std::memcpy(nv, s->values, sizeof(Value) * size_t(s->tail));
        s->values = nv;
    } else if (s->bytes == inline_bytes(s)) {
        // Inline bytes move out only once the room is too small: capacity 3 needing 5 doubles to
        // 6, and 7 bytes still fit in the 15, so only capacity changes.
        if (cap + 1 > INLINE_BYTES) {
            auto* nb = static_cast<uint8_t*>(gc_alloc_atomic(size_t(cap) + 1));
            // tail + 1 bytes are copied to carry the trailing NUL.
            std::memcpy(nb, s->bytes, size_t(s->tail) + 1);
            s->bytes = nb;
        }
    } else {
        s->bytes = static_cast<uint8_t*>(gc_realloc(s->bytes, size_t(cap) + 1));
    }
    s->capacity = int32_t(cap);
}

int32_t series_append_value(Series* s, const Value& v, bool newline) {
    series_ensure(s, int64_t(s->tail) + 1);
    Value& slot = s->values[s->tail];
    slot = v;
    // Any line-break flag on v is dropped and replaced by the argument.
    slot.flags = uint8_t((slot.flags & ~VF_NEWLINE) | (newline ? VF_NEWLINE : 0));
    return ++s->tail;
}

void series_append_byte(Series* s, uint8_t b) {
    // For a values series this would be a no-op, but a text held as an index key changes with
    // every byte, so appends still report.
    series_changed(s, s->tail);
    series_ensure(s, int64_t(s->tail) + 1);
    s->bytes[s->tail++] = b;
    s->bytes[s->tail] = 0;
}

void series_append_bytes(Series* s, const void* p, size_t n) {
    if (!n) return;
    series_changed(s, s->tail);
    // the source may lie inside this series, whose buffer growth can move
    const uint8_t* src = static_cast<const uint8_t*>(p);
    // The range includes the NUL slot. Its offset is saved because series_ensure may reallocate
    // the buffer or move it out of the inline room.
    bool inside = src >= s->bytes && src < s->bytes + s->capacity + 1;
    size_t offset = inside ? size_t(src - s->bytes) : 0;
    series_ensure(s, int64_t(s->tail) + int64_t(n));
    if (inside) src = s->bytes + offset;
    std::memmove(s->bytes + s->tail, src, n);
    s->tail += int32_t(n);
    s->bytes[s->tail] = 0;
}

void series_append_text(Series* s, const char* text) { series_append_bytes(s, text, std::strlen(text)); }

// pos is clamped first: with tail 4, pos 10 and n 2 the gap opens at 4 and tail becomes 6. The new
// elements keep stale contents for the caller to fill.
int32_t series_open_gap(Series* s, int64_t pos, int64_t n) {
    if (pos < 0) pos = 0;
    if (pos > s->tail) pos = s->tail;
    if (n <= 0) return int32_t(pos);
    series_changed(s, pos);
    series_ensure(s, int64_t(s->tail) + n);
    if (pos < s->tail) {  // (appending, the common case, moves nothing)
        if (s->kind == SK_VALUES)
            std::memmove(s->values + pos + n, s->values + pos, sizeof(Value) * size_t(s->tail - pos));
        else
            std::memmove(s->bytes + pos + n, s->bytes + pos, size_t(s->tail - pos));
    }
    s->tail += int32_t(n);
    if (s->kind != SK_VALUES) s->bytes[s->tail] = 0;
    return int32_t(pos);
}

void series_insert_value(Series* s, int64_t pos, const Value& v) {
    // The gap can move the buffer that v points into, so it is copied before series_open_gap runs.
    Value copy = v;  // v may live inside s
    int32_t p = series_open_gap(s, pos, 1);
    copy.flags &= uint8_t(~VF_NEWLINE);
    s->values[p] = copy;
}

void series_insert_byte(Series* s, int64_t pos, uint8_t b) {
    int32_t p = series_open_gap(s, pos, 1);
    s->bytes[p] = b;
}

// A pos past the tail changes nothing; count is clamped: tail 10, pos 7, count 5 removes 3 and
// returns 7.
int32_t series_remove(Series* s, int64_t pos, int64_t count) {
    if (pos < 0) pos = 0;
    if (pos > s->tail) return s->tail;
    if (count > s->tail - pos) count = s->tail - pos;
    if (count <= 0) return s->tail;
    series_changed(s, pos);
    if (s->kind == SK_VALUES)
        std::memmove(s->values + pos, s->values + pos + count, sizeof(Value) * size_t(s->tail - pos - count));
    else
        std::memmove(s->bytes + pos, s->bytes + pos + count, size_t(s->tail - pos - count));
    s->tail -= int32_t(count);
    if (s->kind != SK_VALUES) s->bytes[s->tail] = 0;
    return s->tail;
}

// Byte kinds and out-of-range positions are ignored silently.
void series_set_flag(Series* s, int64_t pos, bool flag) {
    if (s->kind != SK_VALUES || pos < 0 || pos >= s->tail) return;
    Value& v = s->values[pos];
    v.flags = uint8_t((v.flags & ~VF_NEWLINE) | (flag ? VF_NEWLINE : 0));
}

// The buffer and capacity are kept; only the length drops to 0.
void series_clear(Series* s) {
    series_changed(s, 0);
    s->tail = 0;
    if (s->kind != SK_VALUES) s->bytes[0] = 0;
}

// The copy's capacity is max(n, 1), and with to <= from it is empty. Whole cells are copied, so
// the line-break flags come along.
Series* series_copy_range(const Series* s, int32_t from, int32_t to) {
    if (from < 0) from = 0;
    if (to > s->tail) to = s->tail;
    int32_t n = to > from ? to - from : 0;
    Series* c = series_new(s->kind, n);
    if (n) {
        if (s->kind == SK_VALUES)
            std::memcpy(c->values, s->values + from, sizeof(Value) * size_t(n));
        else
            std::memcpy(c->bytes, s->bytes + from, size_t(n));
    }
    c->tail = n;
    if (s->kind != SK_VALUES) c->bytes[n] = 0;
    c->ends_with_newline = s->ends_with_newline;
    return c;
}

// A negative index reads from the head. A null record, a values series or an index at or past the
// tail gives "". Otherwise the NUL kept after the tail ends the text.
const char* value_text(const Value& v) {
    const Series* s = v.ser.s;
    if (!s || s->kind == SK_VALUES || v.index >= s->tail) return "";
    return reinterpret_cast<const char*>(s->bytes + (v.index < 0 ? 0 : v.index));
}

}  // namespace tv
