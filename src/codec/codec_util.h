// Small helpers shared by the codec natives.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/series.h"
#include "core/value.h"

namespace tv {

// The bytes of a byte-series value from `from` (clamped to 0..tail) to its
// tail.
inline void series_bytes_from(const Value& v, int64_t from, const uint8_t** p, size_t* n) {
    const Series* s = v.ser.s;
    if (!s || s->kind == SK_VALUES) {
        *p = reinterpret_cast<const uint8_t*>("");
        *n = 0;
        return;
    }
    if (from < 0) from = 0;
    if (from > s->tail) from = s->tail;
    *p = s->bytes + from;
    *n = size_t(s->tail - from);
}

// A base-value argument: 16 and 2 select those bases, anything else 64.
inline int base_from_arg(const Value& v) {
    if (v.type != T_INTEGER) return 64;
    return v.i == 16 ? 16 : v.i == 2 ? 2 : 64;
}

}  // namespace tv
