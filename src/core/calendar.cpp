// Calendar conversions and date/time normalisation.
#include "core/calendar.h"

namespace tv {

using i128 = __int128;

// Floor division in 128 bits (b > 0).
static i128 floor_div128(i128 a, i128 b) {
    i128 q = a / b;
    return (a % b < 0) ? q - 1 : q;
}

// Wrap a 128-bit result into 64 bits without signed-overflow conversions.
static int64_t wrap64(i128 v) { return int64_t(uint64_t(static_cast<unsigned __int128>(v))); }

static i128 days_from_civil128(i128 year, i128 month, i128 day) {
    // The year starts in March so the leap day ends it.
    i128 y = year - (month <= 2 ? 1 : 0);
    i128 era = floor_div128(y, 400);
    i128 yoe = y - era * 400;
    i128 mp = month <= 2 ? month + 9 : month - 3;
    i128 doy = (153 * mp + 2) / 5 + day - 1;
    i128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    return wrap64(days_from_civil128(year, month, day));
}

Civil civil_from_days(int64_t days) {
    i128 z = i128(days) + 719468;
    i128 era = floor_div128(z, 146097);
    i128 doe = z - era * 146097;
    i128 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    i128 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    i128 mp = (5 * doy + 2) / 153;
    Civil c;
    c.day = int(doy - (153 * mp + 2) / 5 + 1);
    c.month = int(mp < 10 ? mp + 3 : mp - 9);
    c.year = wrap64(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
    return c;
}

int date_weekday(int64_t days) {
    // Day 0 was a Thursday.
    return int(floor_mod(floor_mod(days, 7) + 3, 7)) + 1;
}

int date_yearday(int64_t days) {
    Civil c = civil_from_days(days);
    return int(i128(days) - days_from_civil128(c.year, 1, 1)) + 1;
}

void normalize_date(Value& date) {
    i128 nanos = date.date.nanos;
    i128 secs = i128(date.date.secs) + floor_div128(nanos, NANOS_PER_SEC);
    nanos -= floor_div128(nanos, NANOS_PER_SEC) * NANOS_PER_SEC;
    i128 carry = floor_div128(secs, SECS_PER_DAY);
    secs -= carry * SECS_PER_DAY;
    date.date.day = wrap64(i128(date.date.day) + carry);
    date.date.secs = int64_t(secs);
    date.date.nanos = int32_t(nanos);
}

int64_t time_total_nanos(const Value& t) {
    return int64_t(uint64_t(t.time.secs) * uint64_t(NANOS_PER_SEC) + uint64_t(int64_t(t.time.nanos)));
}

Value time_from_nanos(int64_t total) {
    return make_time(total / NANOS_PER_SEC, int32_t(total % NANOS_PER_SEC));
}

Value make_time_normalized(int64_t secs, int64_t nanos) {
    i128 total = i128(secs) * NANOS_PER_SEC + nanos;
    return make_time(wrap64(total / NANOS_PER_SEC), int32_t(total % NANOS_PER_SEC));
}

}  // namespace tv
