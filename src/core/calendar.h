// Proleptic Gregorian calendar arithmetic on day numbers (day 0 = 1970-01-01).
#pragma once
#include <cstdint>

namespace tv {

int64_t days_from_civil(int64_t y, int64_t m, int64_t d);
void civil_from_days(int64_t z, int64_t* y, int64_t* m, int64_t* d);
// 1 = Monday ... 7 = Sunday
int weekday_of(int64_t day);
// 1 for 1 January
int yearday_of(int64_t day);

}  // namespace tv
