// Arithmetic shared with other families: the binary operation dispatcher
// behind add/subtract/multiply/divide/remainder/power, and the checked
// conversions from floating point to 64-bit integers.
#pragma once
#include <cstdint>

#include "core/value.h"

namespace tv {

// Operation codes of arith_dispatch.
enum ArithOp : char {
    OP_ADD = '+',
    OP_SUBTRACT = '-',
    OP_MULTIPLY = '*',
    OP_DIVIDE = '/',
    OP_REMAINDER = '%',
    OP_POWER = 'p',
};

// value1 op value2 for every accepted pair of types; raises "cannot-use"
// (operation name, datatype name) for the rest and "divide-by-zero" for a
// zero divisor.
Value arith_dispatch(int op, const Value& a, const Value& b);

// Name of an operation in errors ("add" ...).
const char* arith_op_name(int op);

// Nearest 64-bit integer, halves away from zero; anything outside the signed
// 64-bit range, infinity and NaN give INT64_MIN.
int64_t round_to_int64(long double x);
// Truncated toward zero, with the same out-of-range result.
int64_t trunc_to_int64(long double x);

// Wrapping integer arithmetic (two's complement, modulo 2^64).
inline int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t wrap_neg(int64_t a) { return int64_t(0 - uint64_t(a)); }
// Truncating division and remainder that wrap INT64_MIN / -1 instead of
// trapping; b must not be 0.
inline int64_t wrap_div(int64_t a, int64_t b) { return b == -1 ? wrap_neg(a) : a / b; }
inline int64_t wrap_rem(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// A time from a number of seconds, fractions rounded to the nearest
// nanosecond; out-of-range seconds give INT64_MIN seconds.
Value time_from_seconds(long double secs);
// A time's seconds as one number.
inline long double time_seconds(const Value& t) {
    return (long double)t.time.secs + (long double)t.time.nanos / 1e9L;
}

}  // namespace tv
