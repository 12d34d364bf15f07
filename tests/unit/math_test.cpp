// Arithmetic dispatch, checked conversions and the calendar, called directly.
#include <gtest/gtest.h>

#include "support.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/native.h"
#include "core/calendar.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/function.h"
#include "natives/math.h"

using namespace tv;
using namespace tv::test;

namespace {


// A compact text of a value for table comparisons.
std::string show(const Value& v) {
    // Builds the text used in every table comparison. Each type gets its own mark so that values
    // of different types never compare equal: an integer 3 shows as "3", a decimal 3 as "3d" and
    // money as "$3". Types without a case fall to the default branch and show only their type
    // name.
    char buf[128];
    switch (v.type) {
        case T_INTEGER: std::snprintf(buf, sizeof buf, "%lld", (long long)v.i); break;
        case T_DECIMAL:
            // NaN gets a fixed text because printf may print it as "nan" or "-nan" depending on
            // its sign bit. That would make the expected text depend on which NaN a computation
            // happened to produce.
            if (std::isnan(v.d)) return "nand";
            // With 17 significant digits every double prints distinctly, so results that differ
            // only in the last bit still fail the comparison. For example, 1/3 of money shows as
            // "0.33333333333333331d".
            std::snprintf(buf, sizeof buf, "%.17gd", v.d);
            break;
        // A char shows its code, so 'a' + 1 is expected as "#98".
        case T_CHAR: std::snprintf(buf, sizeof buf, "#%d", int(v.i)); break;
        case T_PAIR: std::snprintf(buf, sizeof buf, "%lldx%lld", (long long)v.pair.x, (long long)v.pair.y); break;
        case T_MONEY: std::snprintf(buf, sizeof buf, "$%lld", (long long)v.i); break;
        case T_LOGIC: return v.i ? "true" : "false";
        case T_NONE: return "none";
        case T_TIME:
            // Seconds and nanoseconds are printed separately with their own signs, so a negative
            // half second shows as "t0:-500000000" and a mixed-sign result cannot hide.
            std::snprintf(buf, sizeof buf, "t%lld:%d", (long long)v.time.secs, int(v.time.nanos));
            break;
        case T_DATE:
            // Shows the day number, the seconds of the day and the zone held in v.index. A date
            // without a time of day ends in "-", so Dt(2000, 1, 1) + 1 shows as "d10958/0/0-".
            std::snprintf(buf, sizeof buf, "d%lld/%lld/%d%s", (long long)v.date.day, (long long)v.date.secs,
                          int(v.index), date_has_time(v) ? "" : "-");
            break;
        case T_TUPLE: {
            std::string s;
            // The bytes in use (count in v.aux) are joined with dots. A tuple shorter than four
            // bytes also shows byte 3 after "|". The results of three-byte tuple arithmetic are
            // therefore expected as "44.0.0|255", which also checks that slot.
            for (int i = 0; i < v.aux; i++) s += (i ? "." : "") + std::to_string(int(v.bytes[i]));
            if (v.aux < 4) s += "|" + std::to_string(int(v.bytes[3]));
            return s;
        }
        // For a type like a string this gives only its type name, which is why rounding a string
        // is expected to give "string!".
        default: return type_id_name(v.type);
    }
    return buf;
}

// Run fn under an error frame: the shown result, or "!id arg1 arg2".
template <class F> std::string guarded(F fn) {
    // Gives the shown result, or, when fn raises, "!" plus the error id and whichever of its two
    // arguments are set. The error frame stays in scope across the try, so an error raised inside
    // fn reaches the catch. A refused operation thus reads like "!cannot-use add char!".
    ErrorFrame frame;
    try {
        return show(fn());
    } catch (ErrorSignal&) {
        std::string s = "!" + g_error.id;
        if (g_error.has1) s += " " + g_error.arg1;
        if (g_error.has2) s += " " + g_error.arg2;
        return s;
    }
}

// These one-letter builders keep the case tables short.
Value I(int64_t n) { return make_integer(n); }
Value D(double d) { return make_decimal(d); }
Value P(int64_t x, int64_t y) { return make_pair(x, y); }
Value M(int64_t count) { return make_money(count); }
Value T(int64_t s, int32_t ns = 0) { return make_time(s, ns); }
// The char goes through uint8_t, so chars above 127 keep codes 128..255 instead of sign-extending.
Value C(char c) { return make_char(uint8_t(c)); }
// Copies the given bytes into a ten-byte buffer and passes their count. The tables here use at
// most ten bytes.
Value Tup(std::vector<int> b) {
    uint8_t bytes[10];
    for (size_t i = 0; i < b.size(); i++) bytes[i] = uint8_t(b[i]);
    return make_tuple_n(bytes, int(b.size()));
}
// Dt makes a date with the time-of-day flag off. DtT sets the flag, the seconds of the day and a
// zone, which show() prints third.
Value Dt(int64_t y, int m, int d) { return make_date(days_from_civil(y, m, d), false, 0, 0, 0); }
Value DtT(int64_t y, int m, int d, int64_t secs, int zone = 0) {
    return make_date(days_from_civil(y, m, d), true, secs, 0, zone);
}

// The wrap-around edges that most of the tables probe.
const int64_t MIN64 = INT64_MIN, MAX64 = INT64_MAX;

// op is '+', '-', '*', '/', '%' or 'p' (power: 2 p 3 gives "8d"). want is either show() text or a
// guarded() error text.
struct Case {
    char op;
    Value a, b;
    std::string want;
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Each case runs under its own error frame, so one raising case does not stop the rest. On
        // a mismatch, the operands are printed in show() form.
        std::string got = guarded([&] { return arith_dispatch(c.op, c.a, c.b); });
        EXPECT_EQ(got, c.want) << show(c.a) << " " << c.op << " " << show(c.b);
    }
}

// Rounding goes half away from zero (2.5 → 3, -2.5 → -3), and truncation goes toward zero (-2.9 →
// -2). Anything that has no int64 value gives MIN64: values past either end, NaN and infinity. For
// example, 9223372036854775808.0L is 2^63, one above MAX64.
TEST(Conversions, RoundAndTruncateCheckTheRange) {
    EXPECT_EQ(round_to_int64(2.5), 3);
    EXPECT_EQ(round_to_int64(-2.5), -3);
    EXPECT_EQ(trunc_to_int64(-2.9), -2);
    EXPECT_EQ(round_to_int64(-9223372036854775808.0L), MIN64);
    EXPECT_EQ(round_to_int64(9223372036854775807.0L), MAX64);  // exact in extended precision
    EXPECT_EQ(round_to_int64(9223372036854775808.0L), MIN64);
    EXPECT_EQ(trunc_to_int64(1e300), MIN64);
    EXPECT_EQ(trunc_to_int64(-1e300), MIN64);
    EXPECT_EQ(round_to_int64(NAN), MIN64);
    EXPECT_EQ(round_to_int64(INFINITY), MIN64);
}

// Integer results wrap as two's complement: MAX64 + 1 gives MIN64, and MIN64 / -1 gives MIN64 with
// no trap. A quotient stays an integer only when the division is exact, so 7 / 2 becomes 3.5d. A
// remainder takes the dividend's sign (-7 % 2 → -1), and power always gives a decimal.
TEST(Arith, IntegersWrapAndDivideExactly) {
    run_cases({
        {'+', I(MAX64), I(1), "-9223372036854775808"},
        {'-', I(MIN64), I(1), "9223372036854775807"},
        {'*', I(MIN64), I(-1), "-9223372036854775808"},
        {'/', I(MIN64), I(-1), "-9223372036854775808"},
        {'%', I(MIN64), I(-1), "0"},
        {'/', I(6), I(3), "2"},
        {'/', I(-6), I(3), "-2"},
        {'/', I(7), I(2), "3.5d"},
        {'/', I(1), I(0), "!divide-by-zero"},
        {'%', I(-7), I(2), "-1"},
        {'%', I(1), I(0), "!divide-by-zero"},
        {'p', I(2), I(3), "8d"},
        {'p', I(2), D(0.5), "1.4142135623730951d"},
    });
}

// Dividing by zero raises even for -0.0. A remainder by zero gives NaN instead.
TEST(Arith, DecimalsUseExtendedPrecision) {
    run_cases({
        {'+', I(1), D(0.5), "1.5d"},
        {'-', D(0.5), I(1), "-0.5d"},
        {'*', D(1.5), D(2), "3d"},
        {'/', D(1), D(0), "!divide-by-zero"},
        {'/', I(1), D(-0.0), "!divide-by-zero"},
        {'/', D(1), I(4), "0.25d"},
        {'%', D(-7.5), I(2), "-1.5d"},
        {'%', D(1), D(0), "nand"},
        {'%', I(1), D(0), "nand"},
        {'p', D(4), D(0.5), "2d"},
        // 2^63 - 1 stays exact in extended precision; in doubles this is 0.
        {'-', I(MAX64), D(9223372036854775807.0), "-1d"},
    });
}

// Pairs work component by component and wrap like integers (MAX64 * 2 → -2). The expected texts
// show a decimal rounded to a whole number before + or - (0.5 → 1, so 10 + 0.5 → 11 and 10 - 0.5 →
// 9). Products and quotients are truncated instead (10 * 0.55 → 5, 2.5 * 5 = 12.5 → 12). A number
// may stand on the left only for + and *.
TEST(Arith, Pairs) {
    run_cases({
        {'+', P(1, 2), P(10, 20), "11x22"},
        {'*', P(MAX64, 2), P(2, 3), "-2x6"},
        {'/', P(7, -7), P(2, 2), "3x-3"},
        {'/', P(MIN64, 1), P(-1, 1), "-9223372036854775808x1"},
        {'/', P(1, 1), P(0, 1), "!divide-by-zero"},
        {'%', P(1, 1), P(1, 1), "!cannot-use remainder pair!"},
        {'+', P(10, 20), D(0.5), "11x21"},
        {'-', P(10, 20), D(0.5), "9x19"},
        {'*', P(10, 20), D(0.55), "5x11"},
        {'/', P(10, 20), I(3), "3x6"},
        {'/', P(10, 20), I(0), "!divide-by-zero"},
        {'*', P(10, 20), D(1e300), "-9223372036854775808x-9223372036854775808"},
        {'p', P(1, 1), I(2), "!cannot-use power pair!"},
        {'+', I(1), P(1, 2), "2x3"},
        {'+', D(-0.5), P(1, 2), "0x1"},
        {'*', D(2.5), P(3, 5), "7x12"},
        {'-', I(3), P(1, 1), "!cannot-use subtract pair!"},
    });
}

// With a tuple on each side, addition and subtraction wrap modulo 256 (200 + 100 → 44, 1 - 2 →
// 255). With an integer on the right, results clamp to the byte range (200 + 100 → 255, 1 - -300 =
// 301 → 255). A zero divisor byte gives 0 rather than an error.
TEST(Arith, Tuples) {
    run_cases({
        {'+', Tup({200, 0, 0}), Tup({100, 0, 0}), "44.0.0|255"},
        {'+', Tup({1, 2, 3}), Tup({1, 1, 1, 1}), "2.3.4.0"},
        {'-', Tup({1, 2, 3}), Tup({2, 2, 2}), "255.0.1|255"},
        {'*', Tup({20, 2, 3}), Tup({20, 2, 0}), "255.4.0|255"},
        {'/', Tup({9, 9, 9}), Tup({2, 0, 9}), "4.0.1|255"},
        {'%', Tup({9, 9, 9}), Tup({2, 0, 4}), "1.0.1|255"},
        {'p', Tup({9, 9, 9}), Tup({2, 2, 2}), "0.0.0|255"},
        {'+', Tup({200, 0, 0}), I(100), "255.100.100|255"},
        {'-', Tup({1, 2, 3}), I(MIN64), "0.0.0|255"},  // 1 - MIN wraps negative
        {'-', Tup({1, 2, 3}), I(-300), "255.255.255|255"},
        {'*', Tup({10, 20, 30}), D(1.5), "10.20.30|255"},
        {'/', Tup({10, 20, 30}), D(1.5), "6.13.20|255"},
        {'/', Tup({10, 20, 30}), D(0), "0.0.0|255"},
        {'/', Tup({10, 20, 30}), D(-1), "0.0.0|255"},
        {'/', Tup({10, 0, 30}), D(1e-320), "255.0.255|255"},
        {'%', Tup({10, 20, 30}), I(7), "3.6.2|255"},
        {'%', Tup({10, 20, 30}), I(0), "0.0.0|255"},
        {'p', Tup({10, 20, 30}), I(2), "10.20.30|255"},
        {'+', Tup({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), I(1), "2.3.4.5.6.7.8.9.10.11"},
        {'*', I(2), Tup({1, 2, 200}), "2.4.255|255"},
        {'*', I(-1), Tup({1, 2, 3}), "255.254.253|255"},
        {'*', D(NAN), Tup({1, 2, 3}), "0.0.0|255"},
        {'+', I(1), Tup({1, 2, 3}), "!cannot-use add tuple!"},
    });
}

// A char plus an integer wraps modulo 256: 97 + 257 = 354 → 98, and 97 - 98 → 255. Money counts
// are scaled so that an integer 1 adds 10000, and money divided by an integer truncates (100000 /
// 3 → 33333). A decimal added to a time is rounded to whole seconds first (10 + 1.5 → 12).
// Multiplying or dividing a time keeps nanoseconds (2 / 3 → 666666667 ns after rounding).
TEST(Arith, CharsMoneyTimes) {
    run_cases({
        {'+', C('a'), I(1), "#98"},
        {'+', C('a'), I(257), "#98"},
        {'-', C('a'), I(98), "#255"},
        {'+', C('a'), C('a'), "!cannot-use add char!"},
        {'+', C('a'), D(1), "!cannot-use add char!"},
        {'*', C('a'), I(2), "!cannot-use multiply char!"},
        {'+', I(1), C('a'), "!cannot-use add char!"},
        {'+', M(15000), M(10000), "$25000"},
        {'/', M(10000), M(30000), "0.33333333333333331d"},
        {'/', M(10000), M(0), "!divide-by-zero"},
        {'*', M(10000), M(20000), "!cannot-use multiply money!"},
        {'+', M(15000), I(1), "$25000"},
        {'-', M(15000), D(0.25), "$12500"},
        {'*', M(100000), D(1.5), "$150000"},
        {'/', M(100000), I(3), "$33333"},
        {'/', M(100000), D(0), "!divide-by-zero"},
        {'%', M(100000), I(3), "!cannot-use remainder integer!"},
        {'+', I(2), M(15000), "$35000"},
        {'-', I(2), M(15000), "$5000"},
        {'*', D(0.5), M(15000), "$7500"},
        {'/', I(2), M(15000), "!cannot-use divide money!"},
        {'+', T(0, 600000000), T(0, 600000000), "t1:200000000"},
        {'-', T(0), T(1, 500000000), "t-1:-500000000"},
        {'/', T(3600), T(1200), "3"},
        {'/', T(3600), T(0), "!divide-by-zero"},
        {'*', T(1), T(1), "!cannot-use multiply time!"},
        {'+', T(10), D(1.5), "t12:0"},
        {'+', T(10), D(0.5), "t11:0"},
        // seconds and nanoseconds keep one sign, as time with time does
        {'-', T(10, 5), I(20), "t-9:-999999995"},
        {'-', T(0, 500000000), I(1), "t0:-500000000"},
        {'+', T(-1, -500000000), D(3), "t1:500000000"},
        {'*', T(1, 500000000), D(3), "t4:500000000"},
        {'/', T(10), I(4), "t2:500000000"},
        {'/', T(10), D(0), "!divide-by-zero"},
        {'/', T(1), I(-3), "t0:-333333333"},
        {'/', T(2), I(3), "t0:666666667"},
        {'%', T(10), I(4), "!cannot-use remainder integer!"},
        {'+', I(5), T(1), "t6:0"},
        {'*', D(2), T(1, 250000000), "t2:500000000"},
        {'-', I(5), T(1), "!cannot-use subtract time!"},
    });
}

// Day numbers count from 1970-01-01, and an integer adds whole days. A time can only be added to a
// date that has a time of day, and the sum carries into the day: 23 h + 2 h → next day at 3600 s,
// with the zone kept at 60. Subtracting two dates gives whole days and ignores the time of day.
TEST(Arith, Dates) {
    run_cases({
        {'+', Dt(2000, 1, 1), I(1), "d10958/0/0-"},
        {'-', Dt(2000, 3, 1), I(1), "d11016/0/0-"},
        {'*', Dt(2000, 1, 1), I(2), "!cannot-use multiply integer!"},
        {'+', Dt(2000, 1, 1), T(3600), "!cannot-use add date!"},
        {'-', Dt(2000, 1, 1), T(3600), "!cannot-use subtract date!"},
        {'+', DtT(2000, 1, 1, 23 * 3600, 60), T(2 * 3600), "d10958/3600/60"},
        {'-', DtT(2000, 1, 1, 3600), T(2 * 3600), "d10956/82800/0"},
        {'-', DtT(2000, 1, 1, 3600), T(-100 * 86400), "d11057/3600/0"},
        {'*', DtT(2000, 1, 1, 3600), T(1), "!cannot-use multiply time!"},
        {'-', Dt(2000, 1, 1), Dt(1999, 12, 31), "1"},
        {'-', DtT(2000, 1, 1, 100, 300), Dt(2000, 1, 1), "0"},
        {'+', Dt(2000, 1, 1), Dt(2000, 1, 1), "!cannot-use add date!"},
        {'+', I(1), Dt(2000, 1, 1), "d10958/0/0-"},
        {'-', I(1), Dt(2000, 1, 1), "!cannot-use subtract date!"},
        {'+', T(3600), DtT(2000, 1, 1, 0), "d10957/3600/0"},
        {'+', T(3600), Dt(2000, 1, 1), "!cannot-use add date!"},
        {'+', D(1), Dt(2000, 1, 1), "!cannot-use add date!"},
        {'+', Dt(2000, 1, 1), D(1), "!cannot-use add decimal!"},
    });
}

// The error names the operand that cannot take part, whichever side it is on: the string in both
// orders, and none rather than money.
TEST(Arith, UnacceptedPairsNameTheRightType) {
    Value s = make_string("a");
    run_cases({
        {'+', s, I(1), "!cannot-use add string!"},
        {'+', I(1), s, "!cannot-use add string!"},
        {'+', make_logic(true), make_logic(true), "!cannot-use add logic!"},
        {'-', make_none(), I(1), "!cannot-use subtract none!"},
        {'*', M(1), make_none(), "!cannot-use multiply none!"},
        {'+', make_datatype(T_INTEGER), I(1), "!cannot-use add datatype!"},
    });
}

// Calls a native by name with the given argument slots (padded with none).
std::string call(const char* name, std::vector<Value> args) {
    // Natives are looked up by name, and "missing" marks an unknown one. Padding to 16 slots means
    // any refinement slot a native reads beyond the given arguments holds none.
    NativeFn fn = native_impl(name);
    if (!fn) return "missing";
    args.resize(16, make_none());
    return guarded([&] {
        Value r = make_none();
        fn(&r, args.data(), int(args.size()));
        return r;
    });
}

// Y sets a refinement slot and N leaves one unset.
const Value Y = make_logic(true);
const Value N = make_none();

// The slot positions follow the marked rows: 1 /even, 2 /down, 3 /half-down, 4 /floor, 5 /ceiling,
// 6 /half-ceiling, 7 /to with its scale in slot 8. Some worked cases: 7 to 2 gives 3.5 → 4 → 8;
// money floored goes to whole units of 10000 (29900 → 20000); and 2.567 to 0.01 gives 2.57, whose
// nearest double prints as 2.5699999999999998.
TEST(Natives, Round) {
    struct R { std::vector<Value> args; std::string want; };
    std::vector<R> cases = {
        {{D(2.5)}, "3"},
        {{D(-2.5)}, "-3"},
        {{D(-2.5), N, N, Y}, "-2"},                                // /half-down
        {{D(2.5), N, N, Y}, "2"},
        {{D(2.5), Y}, "2"},                                        // /even
        {{D(3.5), Y}, "4"},
        {{D(-2.5), N, N, N, N, N, Y}, "-2"},                       // /half-ceiling
        {{D(-2.7), N, Y}, "-2"},                                   // /down
        {{D(-2.2), N, N, N, Y}, "-3"},                             // /floor
        {{D(2.2), N, N, N, N, Y}, "3"},                            // /ceiling
        {{D(2.567), N, N, N, N, N, N, Y, D(0.01)}, "2.5699999999999998d"},
        {{I(7), N, N, N, N, N, N, Y, I(2)}, "8"},
        {{I(5), N, N, N, N, N, N, Y, I(0)}, "5"},
        {{I(7), N, N, N, N, N, N, Y, I(-2)}, "8"},  // m = -3.5 rounds away from zero
        {{M(29900), N, N, N, Y}, "$20000"},
        {{M(12345), N, N, N, N, N, N, Y, M(500)}, "$12500"},
        {{T(90, 600000000)}, "t91:0"},
        {{T(90, 400000000), N, N, N, N, N, N, Y, D(0.25)}, "t90:500000000"},
        {{T(1, 999999999), N, N, N, N, N, N, Y, D(1e-10)}, "t1:999999999"},
        {{D(1e300)}, "-9223372036854775808"},
        {{D(NAN), N, N, N, N, N, N, Y, D(1)}, "nand"},
        {{make_string("x")}, "string!"},
    };
    for (auto& c : cases) EXPECT_EQ(call("round", c.args), c.want) << show(c.args[0]);
}

// Negating or taking the absolute value of MIN64 wraps back to MIN64, and negating a char leaves
// it unchanged. The shift count is positive for left and negative for right. A count of 64 or
// more, or MIN64, leaves the value as it was. Slot 3 makes the right shift logical: (2^64 - 16) /
// 4 = 2^62 - 4 = 4611686018427387900.
TEST(Natives, UnaryAndPredicates) {
    EXPECT_EQ(call("negate", {I(MIN64)}), "-9223372036854775808");
    EXPECT_EQ(call("absolute", {I(MIN64)}), "-9223372036854775808");
    EXPECT_EQ(call("negate", {P(1, -2)}), "-1x2");
    EXPECT_EQ(call("negate", {T(1, 5)}), "t-1:-5");
    EXPECT_EQ(call("negate", {M(5)}), "$-5");
    EXPECT_EQ(call("negate", {C('a')}), "#97");
    EXPECT_EQ(call("absolute", {D(-1.5)}), "1.5d");
    EXPECT_EQ(call("absolute", {T(-1, -5)}), "t1:5");

    EXPECT_EQ(call("even?", {I(MIN64)}), "true");
    EXPECT_EQ(call("odd?", {I(-3)}), "true");
    EXPECT_EQ(call("even?", {D(2)}), "false");
    EXPECT_EQ(call("zero?", {D(-0.0)}), "true");
    EXPECT_EQ(call("zero?", {D(NAN)}), "false");
    EXPECT_EQ(call("positive?", {D(NAN)}), "false");
    EXPECT_EQ(call("negative?", {T(0, -1)}), "true");
    EXPECT_EQ(call("zero?", {M(0)}), "true");
    EXPECT_EQ(call("zero?", {make_string("")}), "false");

    EXPECT_EQ(call("shift", {I(1), I(3)}), "8");
    EXPECT_EQ(call("shift", {I(-16), I(-2)}), "-4");
    EXPECT_EQ(call("shift", {I(1), I(64)}), "1");
    EXPECT_EQ(call("shift", {I(1), I(MIN64)}), "1");
    EXPECT_EQ(call("shift", {I(-16), I(-2), N, Y}), "4611686018427387900");
    EXPECT_EQ(call("complement", {I(0)}), "-1");
    EXPECT_EQ(call("complement", {make_logic(false)}), "true");

    // Truth is tested loosely: 0 and an empty block both count as true, while none and unset count
    // as false.
    EXPECT_EQ(call("and~", {I(0), make_block()}), "true");
    EXPECT_EQ(call("xor~", {make_logic(true), make_none()}), "true");
    EXPECT_EQ(call("not", {I(0)}), "false");
    EXPECT_EQ(call("not", {make_unset()}), "true");

    // minimum and maximum work per component. A three-byte tuple holds 255 in its fourth slot, so
    // maximum with 7 gives 255 there. Mixed numbers compare by value and return the winning
    // argument unchanged, such as integer 1 over money.
    EXPECT_EQ(call("minimum", {P(1, 5), P(3, 2)}), "1x2");
    EXPECT_EQ(call("maximum", {Tup({1, 2, 3}), Tup({4, 5, 6, 7})}), "4.5.6.255");
    EXPECT_EQ(call("minimum", {I(1), M(2)}), "1");
    EXPECT_EQ(call("maximum", {I(1), D(2.5)}), "2.5d");
    EXPECT_EQ(call("minimum", {T(5), T(3)}), "t3:0");
}

// The result must be a new series with every byte inverted, and the argument's bytes must be left
// unchanged.
TEST(Natives, ComplementBitset) {
    Series* s = series_new(SK_BYTES, 32);
    for (int i = 0; i < 32; i++) series_append_byte(s, uint8_t(i));
    Value bits = make_series_value(T_BITSET, s);
    Value r;
    Value args[1] = {bits};
    native_impl("complement")(&r, args, 1);
    ASSERT_EQ(r.type, T_BITSET);
    ASSERT_NE(r.ser.s, s);
    ASSERT_EQ(r.ser.s->tail, 32);
    for (int i = 0; i < 32; i++) EXPECT_EQ(r.ser.s->bytes[i], uint8_t(~i));
    EXPECT_EQ(s->bytes[5], 5);  // the argument is left alone
}

// Angles are in degrees unless slot 1 is set, so sine 30 is just under 0.5. Domain errors give NaN
// or -inf rather than raising, and only a non-number argument raises.
TEST(Natives, MathFunctions) {
    EXPECT_EQ(call("sine", {I(30)}), "0.49999999999999994d");
    EXPECT_EQ(call("sine", {D(0), Y}), "0d");
    EXPECT_EQ(call("arctangent", {I(1)}), "45d");
    EXPECT_EQ(call("arctangent", {I(1), Y}), "0.78539816339744828d");
    EXPECT_EQ(call("square-root", {I(-1)}), "nand");
    EXPECT_EQ(call("log-2", {I(8)}), "3d");
    EXPECT_EQ(call("log-e", {I(0)}), "-infd");
    EXPECT_EQ(call("exp", {make_string("x")}), "!expect-arg exp value");
}

// A non-positive bound gives 0 and a bound of 1 gives 1. Pairs and tuples are drawn per component,
// and zero components stay 0.
TEST(Natives, RandomStaysInRange) {
    EXPECT_EQ(call("random", {I(0)}), "0");
    EXPECT_EQ(call("random", {I(-5)}), "0");
    EXPECT_EQ(call("random", {I(1)}), "1");
    EXPECT_EQ(call("random", {P(0, 1)}), "0x1");
    EXPECT_EQ(call("random", {Tup({0, 1, 0})}), "0.0.0|255");
    bool big = false;
    // The 200 draws must all lie in 1..1000000, and at least one must exceed 32768. Otherwise the
    // generator supplies no more than 15 random bits.
    for (int i = 0; i < 200; i++) {
        NativeFn fn = native_impl("random");
        Value args[4] = {I(1000000), N, N, N}, r;
        fn(&r, args, 4);
        ASSERT_GE(r.i, 1);
        ASSERT_LE(r.i, 1000000);
        big |= r.i > 32768;
    }
    EXPECT_TRUE(big) << "draws above 15 bits never came out";
    // Seeding restarts the sequence, through the row and the refinement.
    EXPECT_EQ(call("random/seed", {I(42)}), "none");
    std::string first = call("random", {I(1000)}) + call("random", {I(1000)});
    EXPECT_EQ(call("random", {I(42), Y}), "none");
    EXPECT_EQ(call("random", {I(1000)}) + call("random", {I(1000)}), first);
}

// y * 10000 + m * 100 + d of a day number.
int64_t civil(int64_t day) {
    int64_t y, m, d;
    civil_from_days(day, &y, &m, &d);
    return int64_t(uint64_t(y) * 10000 + uint64_t(m * 100 + d));
}

// Out-of-range months and days roll over: February 29 2001 is March 1, month 13 is January of the
// next year, month 0 is the previous December, and day 0 is the last day of the month before. Year
// 0, January 1 packs to 101.
TEST(Calendar, CivilConversions) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(2000, 2, 29), 11016);
    EXPECT_EQ(days_from_civil(0, 1, 1), -719528);
    EXPECT_EQ(days_from_civil(2001, 2, 29), days_from_civil(2001, 3, 1));
    EXPECT_EQ(days_from_civil(2000, 13, 1), days_from_civil(2001, 1, 1));
    EXPECT_EQ(days_from_civil(2000, 0, 1), days_from_civil(1999, 12, 1));
    EXPECT_EQ(days_from_civil(2000, 1, 0), days_from_civil(1999, 12, 31));
    EXPECT_EQ(days_from_civil(2000, 15, 1), days_from_civil(2001, 3, 1));
    EXPECT_EQ(days_from_civil(2000, -11, 1), days_from_civil(1999, 1, 1));
    EXPECT_EQ(civil(-1), 19691231);
    EXPECT_EQ(civil(11016), 20000229);
    EXPECT_EQ(civil(-719528), 101);
    // Every day of several 400-year eras around 0 survives the round trip.
    for (int64_t d = -1000000; d <= 1000000; d++) {
        int64_t y, m, dd;
        civil_from_days(d, &y, &m, &dd);
        ASSERT_EQ(days_from_civil(y, m, dd), d);
        ASSERT_TRUE(m >= 1 && m <= 12 && dd >= 1 && dd <= 31);
    }
    // Extreme inputs wrap rather than overflow (the sanitizer build checks).
    (void)days_from_civil(MAX64, MIN64, MAX64);
    (void)civil(MIN64);
    (void)civil(MAX64);
    (void)yearday_of(MIN64);
    (void)weekday_of(MIN64);
}

// Weekdays run 1..7 with day 0 a Thursday (4), so Sunday is 7.
TEST(Calendar, WeekdayYeardayNormalisation) {
    EXPECT_EQ(weekday_of(0), 4);                            // Thursday
    EXPECT_EQ(weekday_of(days_from_civil(2024, 6, 2)), 7);  // a Sunday
    EXPECT_EQ(weekday_of(-1), 3);
    EXPECT_EQ(yearday_of(days_from_civil(2000, 12, 31)), 366);
    EXPECT_EQ(yearday_of(days_from_civil(2001, 1, 1)), 1);
    EXPECT_EQ(yearday_of(days_from_civil(-1, 3, 1)), 60);  // year -1 is not leap

    // Whole seconds are carried out of the nanoseconds: -1 s plus 1.5e9 ns becomes 0 s and
    // 500000000 ns. In the second case, nanos of -1 borrow a second, and seconds past 86400 add
    // days (3 days + 5 s → day 13, 4 s).
    Value d = make_date(10, true, -1, 1500000000, 0);
    normalize_date(d);
    EXPECT_EQ(show(d), "d10/0/0");
    EXPECT_EQ(d.date.nanos, 500000000);
    d = make_date(10, true, 3 * 86400 + 5, -1, 0);
    normalize_date(d);
    EXPECT_EQ(show(d), "d13/4/0");
    EXPECT_EQ(d.date.nanos, 999999999);

    // The seconds and nanoseconds are given one sign: -2 s + 0.5e9 ns is -1.5 s, shown as
    // t-1:-500000000. time_from_seconds rounds to the nearest nanosecond, so 1.9999999999 becomes
    // 2 s.
    EXPECT_EQ(show(make_time_normalized(1, 1500000000)), "t2:500000000");
    EXPECT_EQ(show(make_time_normalized(-1, -500000000)), "t-1:-500000000");
    EXPECT_EQ(show(make_time_normalized(-2, 500000000)), "t-1:-500000000");
    EXPECT_EQ(show(time_from_seconds(1.9999999999)), "t2:0");
    EXPECT_EQ(show(time_from_seconds(-0.25)), "t0:-250000000");
}

// The slots follow the reads below: 0 year, 4 zone, 5 date only, 6 weekday, 7 yearday. With every
// slot none, the result is a full date with a time of day. The zone's seconds must equal the
// minutes held in index times 60.
TEST(Natives, NowIsConsistent) {
    std::string year = call("now", {Y});
    std::string date = call("now", {N, N, N, N, N, Y});
    ASSERT_EQ(date.back(), '-');  // no time of day
    NativeFn fn = native_impl("now");
    Value args[9], r;
    for (auto& a : args) a = make_none();
    fn(&r, args, 9);
    ASSERT_EQ(r.type, T_DATE);
    ASSERT_TRUE(date_has_time(r));
    EXPECT_GE(r.date.secs, 0);
    EXPECT_LT(r.date.secs, 86400);
    EXPECT_EQ(std::to_string(civil(r.date.day) / 10000), year);
    args[6] = Y;
    Value wd;
    fn(&wd, args, 9);
    EXPECT_EQ(wd.i, weekday_of(r.date.day));
    args[6] = N, args[7] = Y;
    Value yd;
    fn(&yd, args, 9);
    EXPECT_EQ(yd.i, yearday_of(r.date.day));
    args[7] = N, args[4] = Y;
    Value zone;
    fn(&zone, args, 9);
    EXPECT_EQ(zone.time.secs, int64_t(r.index) * 60);
}

}  // namespace

namespace {

// One or more values of every datatype, including the awkward numbers.
std::vector<Value> representatives() {
    // These values include the wrap-around edges: MIN64 money and times, a day number of MAX64, a
    // zone of -480, and NaN and infinity.
    std::vector<Value> v = {
        make_none(), make_unset(), make_logic(true), make_logic(false),
        I(0), I(-1), I(7), I(MIN64), I(MAX64),
        D(0), D(-0.0), D(2.5), D(-1e300), D(NAN), D(INFINITY),
        C('a'), C(0), Tup({1, 2, 3}), Tup({255, 0, 9, 9, 9, 9, 9, 9, 9, 9}), Tup({0, 0, 0}),
        P(0, 0), P(3, -4), P(MIN64, MAX64),
        M(0), M(-15000), M(MIN64),
        T(0), T(-1, -500000000), T(MAX64, 999999999), T(MIN64),
        Dt(2000, 1, 1), DtT(2000, 2, 29, 86399, -480), make_date(MAX64, true, 86399, 0, 0),
        make_string("abc"), make_binary("\x01\xff", 2),
    };
    Value blk = make_block();
    series_append_value(blk.ser.s, I(1));
    v.push_back(blk);
    for (uint8_t t : {T_PAREN, T_PATH, T_SET_PATH, T_GET_PATH, T_LIT_PATH})
        v.push_back(make_series_value(t, blk.ser.s));
    for (uint8_t t : {T_FILE, T_URL, T_EMAIL, T_ISSUE, T_TAG})
        v.push_back(make_series_value(t, make_string("x").ser.s));
    // This loop relies on the word type ids from T_WORD to T_REFINEMENT being contiguous.
    for (uint8_t t = T_WORD; t <= T_REFINEMENT; t++) v.push_back(make_word(t, "w"));
    Series* bits = series_new(SK_BYTES, 32);
    for (int i = 0; i < 32; i++) series_append_byte(bits, uint8_t(i * 7));
    v.push_back(make_series_value(T_BITSET, bits));
    v.push_back(make_object(context_new(nullptr)));
    v.push_back(make_datatype(T_INTEGER));
    v.push_back(make_empty_error());
    // A function value with a freshly allocated record, which the native value below also uses.
    Value fn = make_value(T_FUNCTION);
    fn.fn.rec = gc_new<FunctionRecord>();
    v.push_back(fn);
    Value nat = make_value(T_NATIVE);
    nat.fn.rec = fn.fn.rec;
    v.push_back(nat);
    // Types whose payload these natives never read: left zeroed.
    for (uint8_t t : {T_OP, T_IMAGE, T_VECTOR, T_LIBRARY, T_ROUTINE, T_STRUCT}) v.push_back(make_value(t));
    return v;
}

// The only errors these natives may raise.
bool allowed_error(const std::string& text) {
    // Any non-error text passes. An error passes only if its text starts with one of the listed
    // kinds, where rfind at position 0 acts as a starts-with test.
    return text[0] != '!' || text.rfind("!cannot-use ", 0) == 0 || text == "!divide-by-zero" ||
           text.rfind("!expect-arg ", 0) == 0;
}

// Every native is called with every pair or single value from the representatives. Apart from not
// crashing, each call may only give a result or one of the allowed errors, and the first failure
// stops the test.
TEST(Natives, EveryPairOfTypesIsHandled) {
    std::vector<Value> vals = representatives();
    const char* binary[] = {"add", "subtract", "multiply", "divide", "remainder", "power",
                            "minimum", "maximum", "and~", "or~", "xor~", "shift"};
    const char* unary[] = {"negate", "absolute", "round", "random", "square-root", "exp", "log-e",
                           "log-10", "log-2", "sine", "cosine", "tangent", "arcsine", "arccosine",
                           "arctangent", "even?", "odd?", "zero?", "positive?", "negative?", "not",
                           "complement"};
    for (const char* name : binary)
        for (const Value& a : vals)
            for (const Value& b : vals) {
                std::string got = call(name, {a, b});
                ASSERT_TRUE(allowed_error(got)) << name << " " << show(a) << " " << show(b) << ": " << got;
            }
    for (const char* name : unary)
        for (const Value& a : vals) {
            std::string got = call(name, {a});
            ASSERT_TRUE(allowed_error(got)) << name << " " << show(a) << ": " << got;
        }
    // Every refinement of round, with every scale.
    for (const Value& a : vals)
        for (const Value& s : vals)
            for (int ref = 1; ref <= 6; ref++) {
                std::vector<Value> args(9, make_none());
                args[0] = a, args[ref] = Y, args[7] = Y, args[8] = s;
                std::string got = call("round", args);
                ASSERT_TRUE(allowed_error(got)) << "round " << show(a) << " " << show(s) << ": " << got;
            }
    // Setting each of the nine slots of now alone must never raise.
    for (int ref = 0; ref < 9; ref++) {
        std::vector<Value> args(9, make_none());
        args[ref] = Y;
        ASSERT_EQ(call("now", args)[0] == '!', false);
    }
}

}  // namespace
