// The `now` native: the system clock as a date, or one field of it.
#include <ctime>

#include "core/native.h"
#include "core/calendar.h"

namespace tv {

// now /year /month /day /time /zone /date /weekday /yearday /precise
static void n_now(Value* r, Value* a, int count) {
    auto used = [&](int slot) { return slot < count && is_true(a[slot]); };
    // /precise keeps the clock's nanoseconds; otherwise seconds stay whole
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::time_t t = ts.tv_sec;
    int32_t nanos = used(8) ? int32_t(ts.tv_nsec) : 0;
    std::tm local{}, utc{};
    int64_t year = 1900, month = 1, day = 0, secs = 0;
    int wday = 0, yday = 0;
    bool have_local = localtime_r(&t, &local) != nullptr;
    if (have_local) {
        year = int64_t(local.tm_year) + 1900, month = local.tm_mon + 1, day = local.tm_mday;
        secs = int64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
        wday = local.tm_wday, yday = local.tm_yday;
    }
    int64_t days = days_from_civil(year, month, day);
    int64_t zone = 0;
    if (have_local && gmtime_r(&t, &utc)) {
        int64_t udays = days_from_civil(int64_t(utc.tm_year) + 1900, utc.tm_mon + 1, utc.tm_mday);
        int64_t usecs = int64_t(utc.tm_hour) * 3600 + utc.tm_min * 60 + utc.tm_sec;
        zone = ((days * SECS_PER_DAY + secs) - (udays * SECS_PER_DAY + usecs)) / 60;
    }
    if (used(0)) *r = make_integer(year);
    else if (used(1)) *r = make_integer(month);
    else if (used(2)) *r = make_integer(day);
    else if (used(6)) *r = make_integer(wday == 0 ? 7 : wday);
    else if (used(7)) *r = make_integer(yday + 1);
    else if (used(4)) *r = make_time(zone * 60, 0);
    else if (used(3)) *r = make_time(secs, nanos);
    else if (used(5)) *r = make_date(days, false, 0, 0, 0);
    else *r = make_date(days, true, secs, nanos, int32_t(zone));
}

static const NativeImpl date_natives[] = {
    {"now", n_now},
};
TV_REGISTER_NATIVES(date_natives);

}  // namespace tv
