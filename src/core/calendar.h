// The proleptic Gregorian calendar on day numbers (day 0 = 1 January 1970),
// and the helpers that keep date and time payloads in their normal ranges.
//
// The conversions use eras of 400 years (146097 days) so they are exact for
// every day number; the arithmetic runs in 128 bits and wraps to 64 on the
// way out, so absurd inputs never reach signed overflow.
#pragma once
#include <cstdint>

#include "core/value.h"

namespace tv {

// Day number of a civil date. No range checks: month 0 or 13 roll into the
// neighbouring year, day 0 is the last day of the previous month, and so on.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d);
void civil_from_days(int64_t z, int64_t* y, int64_t* m, int64_t* d);
// 1 = Monday ... 7 = Sunday
int weekday_of(int64_t day);
// 1 for 1 January
int yearday_of(int64_t day);

// Floor division and the matching remainder with the divisor's sign.
inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b, r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? q - 1 : q;
}
inline int64_t floor_mod(int64_t a, int64_t b) {
    int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

constexpr int64_t SECS_PER_DAY = 86400;
constexpr int64_t NANOS_PER_SEC = 1000000000;

// Bring a date's seconds of the day into 0..86399 and its nanoseconds into
// 0..999999999, carrying the excess into the day number (wrapping in 64 bits).
void normalize_date(Value& date);

// Total nanoseconds of a time (wrapping in 64 bits) and its inverse:
// seconds truncated toward zero, nanoseconds with the sign of the total.
int64_t time_total_nanos(const Value& t);
Value time_from_nanos(int64_t total);
// A time from seconds and nanoseconds that may lie outside 0..999999999;
// the nanoseconds are carried into the seconds and take the sign of the
// whole (so -1.5 seconds is -1 s, -500000000 ns).
Value make_time_normalized(int64_t secs, int64_t nanos);

}  // namespace tv
