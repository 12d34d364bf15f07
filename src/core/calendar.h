// The proleptic Gregorian calendar on day numbers (day 0 = 1 January 1970),
// and the helpers that keep date and time payloads in their normal ranges.
//
// The conversions use eras of 400 years (146097 days) so they are exact for
// every day number; the arithmetic runs in 128 bits and wraps to 64 on the
// way out, so absurd years never reach signed overflow.
#pragma once
#include <cstdint>

#include "core/value.h"

namespace tv {

struct Civil {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};

// Day number of a civil date. No range checks: month 13 is January of the
// next year, day 0 the last day of the previous month, and so on.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
Civil civil_from_days(int64_t days);

// 1 (Monday) .. 7 (Sunday).
int date_weekday(int64_t days);
// 1 for 1 January.
int date_yearday(int64_t days);

// Floor division and the matching non-negative remainder.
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

// A date whose seconds of the day lie in 0..86399 and nanoseconds in
// 0..999999999, carrying the excess into the day number (wrapping in 64 bits).
void normalize_date(Value& date);

// Total nanoseconds of a time (wrapping in 64 bits) and its inverse:
// seconds truncated toward zero, nanoseconds with the sign of the total.
int64_t time_total_nanos(const Value& t);
Value time_from_nanos(int64_t total);
// A time from seconds and nanoseconds that may lie outside 0..999999999;
// the nanoseconds are carried into the seconds and given the sign of the
// whole (so -1.5 seconds is -1 s, -500000000 ns).
Value make_time_normalized(int64_t secs, int64_t nanos);

}  // namespace tv
