// Calendar conversions and date/time normalisation.
#include "core/calendar.h"

namespace tv {

using i128 = __int128;

// Floor division in 128 bits (b > 0).
static i128 floor_div128(i128 a, i128 b) {
    // C++ division truncates toward zero, so with b > 0 a negative remainder means the quotient is
    // one too high: -1 / 12 gives 0 with remainder -1, so the result is -1.
    i128 q = a / b;
    return (a % b < 0) ? q - 1 : q;
}

// Wrap a 128-bit result into 64 bits without a signed-overflow conversion.
static int64_t wrap64(i128 v) { return int64_t(uint64_t(static_cast<unsigned __int128>(v))); }

// For 1970-01-01: m <= 2, so y becomes 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 +
// 135080 - 719468 = 0.
static i128 days_from_civil128(i128 y, i128 m, i128 d) {
    // Months outside 1..12 roll into the neighbouring years first.
    i128 carry = floor_div128(m - 1, 12);
    y += carry;
    m -= carry * 12;
    // The year starts in March so the leap day ends it.
    y -= m <= 2;
    i128 era = floor_div128(y, 400);
    i128 yoe = y - era * 400;
    // Months are counted from March (March is 0), and (153 * mp + 2) / 5 sums the month lengths
    // before month mp.
    i128 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    i128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) { return wrap64(days_from_civil128(y, m, d)); }

void civil_from_days(int64_t day, int64_t* y, int64_t* m, int64_t* d) {
    i128 z = i128(day) + 719468;
    i128 era = floor_div128(z, 146097);
    i128 doe = z - era * 146097;
    // Subtracting the leap-day corrections turns the day of the era (0..146096) into a year of the
    // era (0..399).
    i128 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    i128 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    i128 mp = (5 * doy + 2) / 153;
    *d = int64_t(doy - (153 * mp + 2) / 5 + 1);
    *m = int64_t(mp < 10 ? mp + 3 : mp - 9);
    *y = wrap64(yoe + era * 400 + (*m <= 2));
}

int weekday_of(int64_t day) {
    // Day 0 gives floor_mod 0, then (0 + 3) % 7 + 1 = 4, which is Thursday when Monday is 1.
    return int(floor_mod(day, 7) + 3) % 7 + 1;  // 1970-01-01 was a Thursday
}

int yearday_of(int64_t day) {
    int64_t y, m, d;
    civil_from_days(day, &y, &m, &d);
    return int(i128(day) - days_from_civil128(y, 1, 1)) + 1;
}

void normalize_date(Value& date) {
    i128 nanos = date.date.nanos;
    // Nanoseconds of -1 carry -1 second and leave 999999999.
    i128 carry_secs = floor_div128(nanos, NANOS_PER_SEC);
    nanos -= carry_secs * NANOS_PER_SEC;
    i128 secs = i128(date.date.secs) + carry_secs;
    i128 carry_days = floor_div128(secs, SECS_PER_DAY);
    secs -= carry_days * SECS_PER_DAY;
    date.date.day = wrap64(i128(date.date.day) + carry_days);
    date.date.secs = int64_t(secs);
    date.date.nanos = int32_t(nanos);
}

int64_t time_total_nanos(const Value& t) {
    // Unsigned arithmetic wraps instead of overflowing.
    return int64_t(uint64_t(t.time.secs) * uint64_t(NANOS_PER_SEC) + uint64_t(int64_t(t.time.nanos)));
}

Value time_from_nanos(int64_t total) {
    return make_time(total / NANOS_PER_SEC, int32_t(total % NANOS_PER_SEC));
}

Value make_time_normalized(int64_t secs, int64_t nanos) {
    i128 total = i128(secs) * NANOS_PER_SEC + nanos;
    // Division truncates toward zero, so -1 s plus -500000000 ns stays at -1 s with -500000000 ns.
    return make_time(wrap64(total / NANOS_PER_SEC), int32_t(total % NANOS_PER_SEC));
}

}  // namespace tv
