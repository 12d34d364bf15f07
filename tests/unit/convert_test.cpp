// make and to called directly: the rows that need neither the scanner nor
// the molder, the errors, series sharing, and a sweep of every target type
// against a value of every type (nothing may crash).
#include <gtest/gtest.h>

#include "support.h"

#include <cmath>
#include <string>

#include "boot/startup.h"
#include "core/calendar.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/function.h"
#include "graphics/image.h"
#include "natives/compare.h"
#include "natives/convert.h"

using namespace tv;
using namespace tv::test;

namespace {


// Copies each int, cut to a byte, into a ten-byte buffer and builds a tuple with exactly that many
// elements, so callers pass at most ten values; the count matters because tuple rows also compare
// lengths.
Value tuple(std::initializer_list<int> xs) {
    uint8_t b[10];
    int n = 0;
    for (int x : xs) b[n++] = uint8_t(x);
    return make_tuple_n(b, n);
}
Value I(int64_t n) { return make_integer(n); }
Value D(double d) { return make_decimal(d); }
Value dt(int t) { return make_datatype(t); }

// Packs a target and a spec into the two-value array make_from takes; the target may be a datatype
// or, as the ByExample test shows, an example value whose type is used.
Value make2(Value type, Value spec) {
    Value a[2] = {type, spec};
    return make_from(a, 2);
}

// Runs f under an error frame; the id of the raised error, or "" when none.
template <class F> std::string raised(F f) {
    // The frame must exist before f runs, so that raise_error inside f ends as a caught
    // ErrorSignal here rather than leaving the test.
    ErrorFrame frame;
    try {
        f();
    } catch (ErrorSignal&) {
        // Reports the id, plus a space and the first argument when there is one, e.g. "invalid-arg
        // to-integer"; g_error keeps its other fields after return, which the Errors test reads.
        return g_error.id + (g_error.has1 ? " " + g_error.arg1 : "");
    }
    // An empty result means f finished without raising.
    return "";
}

// Builds the string from series_len bytes instead of stopping at a NUL, so binaries with zero
// bytes compare in full.
std::string text(const Value& v) { return std::string(value_text(v), size_t(series_len(v))); }

// One to_type case: a label for failure messages, the target type id, the input, and the value the
// conversion must give.
struct Row {
    const char* what;
    int target;
    Value in, want;
};

}  // namespace

TEST(To, ScalarRows) {
    Row rows[] = {
        {"logic of none", T_LOGIC, make_none(), make_logic(false)},
        {"logic of 0", T_LOGIC, I(0), make_logic(true)},
        {"logic of false", T_LOGIC, make_logic(false), make_logic(false)},
        {"integer of true", T_INTEGER, make_logic(true), I(1)},
        {"integer of 3.9", T_INTEGER, D(3.9), I(3)},
        {"integer of -3.9", T_INTEGER, D(-3.9), I(-3)},
        {"integer of 1e300 saturates", T_INTEGER, D(1e300), I(INT64_MAX)},
        {"integer of char", T_INTEGER, make_char('A'), I(65)},
        {"integer of pair", T_INTEGER, make_pair(7, 9), I(7)},
        {"integer of time", T_INTEGER, make_time(90, 500), I(90)},
        {"integer of $12.99", T_INTEGER, make_money(129900), I(12)},
        {"integer of -$12.99", T_INTEGER, make_money(-129900), I(-12)},
        {"integer of {12abc}", T_INTEGER, str("12abc"), I(12)},
        {"integer of {  -42}", T_INTEGER, str("  -42"), I(-42)},
        {"integer of {+7}", T_INTEGER, str("+7"), I(7)},
        {"integer from the index", T_INTEGER, at(str("x5"), 1), I(5)},
        {"integer of a huge text saturates", T_INTEGER, str("99999999999999999999999"), I(INT64_MAX)},
        {"integer of a block", T_INTEGER, blk({I(3)}), I(0)},
        {"decimal of 3", T_DECIMAL, I(3), D(3.0)},
        {"decimal of { 2.5e2x}", T_DECIMAL, str(" 2.5e2x"), D(250.0)},
        {"decimal of {.5}", T_DECIMAL, str(".5"), D(0.5)},
        {"decimal of {abc}", T_DECIMAL, str("abc"), D(0.0)},
        {"decimal of {inf} is no number", T_DECIMAL, str("inf"), D(0.0)},
        {"decimal of {0x10} stops at x", T_DECIMAL, str("0x10"), D(0.0)},
        {"decimal of 0:00:01.5", T_DECIMAL, make_time(1, 500000000), D(1.5)},
        {"decimal of $1.25", T_DECIMAL, make_money(12500), D(1.25)},
        {"decimal of a char", T_DECIMAL, make_char('a'), D(0.0)},
        {"char of 321", T_CHAR, I(321), make_char(65)},
        {"char of {abc} at 1", T_CHAR, at(str("abc"), 1), make_char('b')},
        {"char at the tail", T_CHAR, at(str("abc"), 3), make_char(0)},
        {"char of 1.5", T_CHAR, D(1.5), make_char(0)},
        {"tuple of 255", T_TUPLE, I(255), tuple({0, 0, 0})},
        {"tuple of 256", T_TUPLE, I(256), tuple({0, 0, 1, 0})},
        {"tuple of 1.5 (rounded)", T_TUPLE, D(1.5), tuple({0, 0, 0, 2})},
        {"tuple of char", T_TUPLE, make_char(65), tuple({0, 0, 0, 65})},
        {"tuple of 3x4", T_TUPLE, make_pair(3, 4), tuple({3, 4, 0})},
        {"tuple of {1.2}", T_TUPLE, str("1.2"), tuple({1, 2, 0})},
        {"tuple of {1.300.-4.5}", T_TUPLE, str("1.300.-4.5"), tuple({1, 255, 0, 5})},
        {"tuple of eleven numbers keeps ten", T_TUPLE, str("1.2.3.4.5.6.7.8.9.10.11"),
         tuple({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"tuple of {abc}", T_TUPLE, str("abc"), tuple({0, 0, 0})},
        {"tuple of 5 bytes", T_TUPLE, make_binary("\x01\x02\x03\x04\x05", 5), tuple({1, 2, 3, 4})},
        {"tuple of 4 bytes ending 255", T_TUPLE, make_binary("\x01\x02\x03\xff", 4), tuple({1, 2, 3, 255})},
        {"tuple of 3 bytes", T_TUPLE, make_binary("\x01\x02\x03", 3), tuple({1, 2, 3})},
        {"tuple of 2 bytes", T_TUPLE, make_binary("\x01\x02", 2), tuple({1, 2, 0})},
        {"tuple of none is none", T_TUPLE, make_none(), make_none()},
        {"pair of 5", T_PAIR, I(5), make_pair(5, 5)},
        {"pair of 2.5", T_PAIR, D(2.5), make_pair(3, 3)},
        {"pair of tuple", T_PAIR, tuple({1, 2, 3}), make_pair(1, 2)},
        {"pair of {10x20}", T_PAIR, str("10x20"), make_pair(10, 20)},
        {"pair of {7}", T_PAIR, str("7"), make_pair(7, 7)},
        {"pair of {-3X4}", T_PAIR, str("-3X4"), make_pair(-3, 4)},
        {"pair of [1 2.6]", T_PAIR, blk({I(1), D(2.6)}), make_pair(1, 3)},
        {"pair of [4]", T_PAIR, blk({I(4)}), make_pair(4, 4)},
        {"pair of []", T_PAIR, blk({}), make_pair(0, 0)},
        {"pair of paren from index", T_PAIR, at(blk({I(9), make_char('A'), str("x")}, T_PAREN), 1), make_pair(65, 0)},
        {"pair of none", T_PAIR, make_none(), make_pair(0, 0)},
        {"money of 3", T_MONEY, I(3), make_money(30000)},
        {"money of 1.5", T_MONEY, D(1.5), make_money(15000)},
        {"money of -1.256", T_MONEY, D(-1.256), make_money(-12600)},
        {"money of none", T_MONEY, make_none(), make_money(0)},
        {"time of 90", T_TIME, I(90), make_time(90, 0)},
        {"time of 1.5", T_TIME, D(1.5), make_time(1, 500000000)},
        {"time of -1.5 keeps the sign in both parts", T_TIME, D(-1.5), make_time(-1, -500000000)},
        {"time of -2.0", T_TIME, D(-2.0), make_time(-2, 0)},
        {"time of 0.1 to the nearest nanosecond", T_TIME, D(0.1), make_time(0, 100000000)},
        {"time of 0.9999999999 carries", T_TIME, D(0.9999999999), make_time(1, 0)},
        {"time of none", T_TIME, make_none(), make_time(0, 0)},
        {"datatype of datatype", T_DATATYPE, dt(T_INTEGER), dt(T_INTEGER)},
        {"none! unchanged", T_NONE, I(5), I(5)},
        {"error! unchanged", T_ERROR, I(5), I(5)},
    };
    // ASSERT on an error ends the loop at the first failing row, with its label, instead of
    // comparing a stale value.
    for (const Row& r : rows) {
        Value got;
        std::string err = raised([&] { got = to_type(r.target, r.in); });
        ASSERT_EQ(err, "") << r.what;
        EXPECT_TRUE(equal_values(got, r.want, true)) << r.what;
        if (got.type == T_TUPLE) {
            EXPECT_EQ(tuple_count(got), tuple_count(r.want)) << r.what;
        }
        // Nanoseconds are compared on their own as well, pinning carries such as 0.9999999999
        // rounding up to one whole second with zero nanos.
        if (got.type == T_TIME) {
            EXPECT_EQ(got.time.nanos, r.want.time.nanos) << r.what;
        }
    }
}

// Text with no leading digits, a space after the sign, or nothing at all raises invalid-arg; arg2
// then holds the rejected text.
TEST(To, Errors) {
    EXPECT_EQ(raised([] { to_type(T_INTEGER, str("abc")); }), "invalid-arg to-integer");
    EXPECT_EQ(g_error.arg2, "abc");
    EXPECT_EQ(raised([] { to_type(T_INTEGER, str("- 1")); }), "invalid-arg to-integer");
    EXPECT_EQ(raised([] { to_type(T_INTEGER, str("")); }), "invalid-arg to-integer");
    EXPECT_EQ(raised([] { to_type(T_DATE, blk({I(1), I(13), I(2000)})); }), "invalid-arg date");
    EXPECT_EQ(raised([] { to_type(T_DATE, blk({I(1), I(2)})); }), "invalid-arg date");
}

// Checks which conversions hand back the input's own series (same ser.s) and which make a copy,
// and that copies start at the input's index.
TEST(To, SeriesRows) {
    // A string converted to string! comes back sharing its series, not copied.
    Value s = str("abc");
    Value same = to_type(T_STRING, s);
    EXPECT_EQ(same.ser.s, s.ser.s);

    Value b = to_type(T_BINARY, at(str("abc"), 1));
    EXPECT_EQ(b.type, T_BINARY);
    EXPECT_EQ(text(b), "bc");
    // The binary holds four bytes, one of them NUL, so the length below is 4, not 2.
    Value bin = make_binary("ab\0c", 4);
    EXPECT_EQ(to_type(T_BINARY, bin).ser.s, bin.ser.s);
    EXPECT_EQ(text(to_type(T_BINARY, make_char('z'))), "z");
    Value tb = to_type(T_BINARY, tuple({1, 2, 3, 4, 5}));
    EXPECT_EQ(series_len(tb), 5);
    EXPECT_EQ(tb.ser.s->bytes[4], 5);

    // A binary's bytes are its text (NUL bytes included).
    Value st = to_type(T_STRING, bin);
    EXPECT_EQ(st.type, T_STRING);
    EXPECT_EQ(series_len(st), 4);
    EXPECT_NE(st.ser.s, bin.ser.s);

    // A 2×1 image holds four bytes per pixel, hence eight bytes in the binary.
    Value img = new_image(2, 1);
    uint8_t* px = img.img.buf->pixels;
    px[0] = 1, px[1] = 2, px[2] = 3, px[3] = 4;
    Value ib = to_type(T_BINARY, img);
    ASSERT_EQ(series_len(ib), 8);
    // The first pixel set as 1 2 3 4 comes out as 3 2 1 4: its first three bytes reversed, the
    // fourth kept in place.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ib.ser.s->bytes), 4), std::string("\x03\x02\x01\x04", 4));

    Value block = blk({I(1), I(2)});
    EXPECT_EQ(to_type(T_BLOCK, block).ser.s, block.ser.s);
    // A non-series value is wrapped as the only element of a new block.
    Value wrapped = to_type(T_BLOCK, I(5));
    ASSERT_EQ(series_len(wrapped), 1);
    EXPECT_EQ(wrapped.ser.s->values[0].i, 5);
    // A block becomes a paren by retyping: same series, same index 1.
    Value paren = to_type(T_PAREN, at(block, 1));
    EXPECT_EQ(paren.type, T_PAREN);
    EXPECT_EQ(paren.ser.s, block.ser.s);
    EXPECT_EQ(paren.index, 1);
    EXPECT_EQ(to_type(T_PAREN, I(1)).type, T_PAREN);

    // Empty segments between and after slashes are dropped and digit segments become integers, so
    // "a//b/3/" yields three elements: a, b and 3.
    Value path = to_type(T_PATH, str("a//b/3/"));
    ASSERT_EQ(series_len(path), 3);
    EXPECT_EQ(path.ser.s->values[0].type, T_WORD);
    EXPECT_STREQ(sym_name(path.ser.s->values[1].word.sym), "b");
    EXPECT_EQ(path.ser.s->values[2].type, T_INTEGER);
    EXPECT_EQ(path.ser.s->values[2].i, 3);
    // Unlike the paren case, a lit-path is a fresh series holding only the elements from the index
    // on: one of the block's two.
    Value lp = to_type(T_LIT_PATH, at(block, 1));
    EXPECT_EQ(lp.type, T_LIT_PATH);
    EXPECT_NE(lp.ser.s, block.ser.s);
    EXPECT_EQ(series_len(lp), 1);
    Value wp = to_type(T_SET_PATH, make_word(T_GET_WORD, "w"));
    ASSERT_EQ(series_len(wp), 1);
    EXPECT_EQ(wp.ser.s->values[0].type, T_WORD);
    EXPECT_EQ(series_len(to_type(T_GET_PATH, I(3))), 0);

    // The word's name is the text from the index, "yz" from "xyz" at 1.
    Value w = to_type(T_SET_WORD, at(str("xyz"), 1));
    EXPECT_EQ(w.type, T_SET_WORD);
    EXPECT_STREQ(sym_name(w.word.sym), "yz");
    Value bound = make_word(T_WORD, "q");
    bound.word.binding = g_global;
    // The new refinement carries no binding even though its source word was bound to g_global.
    Value r = to_type(T_REFINEMENT, bound);
    EXPECT_EQ(r.type, T_REFINEMENT);
    EXPECT_EQ(r.word.binding, nullptr);

    Value f = to_type(T_FILE, at(str("abc"), 1));
    EXPECT_EQ(f.type, T_FILE);
    EXPECT_EQ(text(f), "bc");
    Value file = str("x", T_FILE);
    EXPECT_EQ(to_type(T_FILE, file).ser.s, file.ser.s);
    Value url = str("http://a", T_URL);
    EXPECT_EQ(to_type(T_URL, url).ser.s, url.ser.s);
    // Files and urls come back sharing their series, but a tag is copied into a new series with
    // the same text.
    Value tag = str("a b", T_TAG);
    Value tag2 = to_type(T_TAG, tag);
    EXPECT_NE(tag2.ser.s, tag.ser.s);
    EXPECT_EQ(text(tag2), "a b");
    EXPECT_EQ(text(to_type(T_ISSUE, str("12"))), "12");
}

TEST(To, AsStringAndBinaryShareTheSeries) {
    // The binary sits at index 1; the string view shares its bytes yet starts at index 0, so a
    // byte appended through it shows up when bin is read from its head.
    Value bin = at(make_binary("ab", 2), 1);
    Value s = as_string_value(bin);
    EXPECT_EQ(s.type, T_STRING);
    EXPECT_EQ(s.index, 0);
    series_append_byte(s.ser.s, 'c');
    EXPECT_EQ(text(at(bin, 0)), "abc");
    Value b2 = as_binary_value(str("xy"));
    EXPECT_EQ(b2.type, T_BINARY);
    // A value that is not a binary or string comes back unchanged, here the integer 1.
    EXPECT_EQ(as_string_value(I(1)).i, 1);
    EXPECT_EQ(as_binary_value(bin).ser.s, bin.ser.s);  // not a string: unchanged
}

TEST(To, Hex) {
    // Output is always eight hex digits of the low 32 bits: -1 gives FFFFFFFF and 0x123456789
    // loses its top digit to 23456789; 10.5 gives B, so it rounds to 11.
    EXPECT_EQ(text(to_hex_issue(I(255))), "000000FF");
    EXPECT_EQ(text(to_hex_issue(I(-1))), "FFFFFFFF");
    EXPECT_EQ(text(to_hex_issue(I(0x123456789))), "23456789");
    EXPECT_EQ(text(to_hex_issue(D(10.5))), "0000000B");
    EXPECT_EQ(text(to_hex_issue(make_char('A'))), "00000041");
    EXPECT_EQ(text(to_hex_issue(str("x"))), "00000000");
    EXPECT_EQ(to_hex_issue(I(1)).type, T_ISSUE);
}

TEST(To, Dates) {
    // An integer is taken as a day count with no time part; none gives a date on day 0 rather than
    // an error.
    Value d = to_type(T_DATE, I(11016));
    EXPECT_EQ(d.date.day, 11016);
    EXPECT_FALSE(date_has_time(d));
    Value none = to_type(T_DATE, make_none());
    EXPECT_EQ(none.type, T_DATE);
    EXPECT_EQ(none.date.day, 0);
}

TEST(Make, DatesFromBlocks) {
    struct DateRow {
        const char* what;
        Value block;
        int64_t y, m, d;
        bool has_time;
        int64_t secs;
        int zone;
    } rows[] = {
        {"1 2 2000", blk({I(1), I(2), I(2000)}), 2000, 2, 1, false, 0, 0},
        {"2000 2 1", blk({I(2000), I(2), I(1)}), 2000, 2, 1, false, 0, 0},
        {"day 30 of February runs on", blk({I(30), I(2), I(2000)}), 2000, 3, 1, false, 0, 0},
        {"decimals rounded, chars by code", blk({D(1.5), D(1.6), make_char(100)}), 100, 2, 2, false, 0, 0},
        {"with a time", blk({I(1), I(2), I(2000), make_time(36000, 5)}), 2000, 2, 1, true, 36000, 0},
        {"with a zone", blk({I(1), I(2), I(2000), make_time(60, 0), make_time(-5400, 0)}), 2000, 2, 1, true, 60, -90},
        {"paren from its index", at(blk({I(0), I(1), I(2), I(2000)}, T_PAREN), 1), 2000, 2, 1, false, 0, 0},
    };
    for (const DateRow& r : rows) {
        Value v;
        ASSERT_EQ(raised([&] { v = make2(dt(T_DATE), r.block); }), "") << r.what;
        ASSERT_EQ(v.type, T_DATE) << r.what;
        int64_t y, m, d;
        civil_from_days(v.date.day, &y, &m, &d);
        // Packs year, month and day into one yyyymmdd number, e.g. 20000201, so one comparison
        // reports all three.
        EXPECT_EQ(y * 10000 + m * 100 + d, r.y * 10000 + r.m * 100 + r.d) << r.what;
        EXPECT_EQ(date_has_time(v), r.has_time) << r.what;
        EXPECT_EQ(v.date.secs, r.secs) << r.what;
        EXPECT_EQ(v.date.nanos, 0) << r.what;
        EXPECT_EQ(date_zone(v), r.zone) << r.what;
    }
    // Rejected: month 13 or 0, year 10000 or -1, a fourth or fifth element that is not a time, six
    // elements, an oversized day, and a block at index 1 that leaves only two values.
    Value bad[] = {
        blk({I(1), I(13), I(2000)}),
        blk({I(1), I(0), I(2000)}),
        blk({I(1), I(2), I(10000)}),
        blk({I(1), I(2), I(-1)}),
        blk({I(1), I(2), I(2000), I(5)}),
        blk({I(1), I(2), I(2000), make_time(0, 0), I(1)}),
        blk({I(1), I(2), I(2000), make_time(0, 0), make_time(0, 0), make_time(0, 0)}),
        blk({I(INT64_MAX), I(2), I(2000)}),
        at(blk({I(1), I(2), I(2000)}), 1),
    };
    for (const Value& b : bad) EXPECT_EQ(raised([&] { make2(dt(T_DATE), b); }), "invalid-arg date");
    // A spec that is not a block gives a date on day 0 without raising.
    EXPECT_EQ(make2(dt(T_DATE), I(5)).date.day, 0);
}

TEST(Make, TimesFromBlocks) {
    struct TimeRow {
        const char* what;
        Value spec;
        int64_t secs;
        int32_t nanos;
    } rows[] = {
        {"1 2 3", blk({I(1), I(2), I(3)}), 3723, 0},
        {"decimal seconds rounded half away", blk({I(0), I(0), D(2.5)}), 3, 0},
        {"negative decimal rounded half away", blk({I(0), I(0), D(-2.5)}), -3, 0},
        {"char counted by code", blk({I(0), make_char(1), I(0)}), 60, 0},
        {"a fraction of a second", blk({I(0), I(0), I(1), D(0.25)}), 1, 250000000},
        {"a fraction to the nearest nanosecond", blk({I(0), I(0), I(0), D(0.1234567894)}), 0, 123456789},
        {"a fraction taking the whole below zero", blk({I(0), I(0), I(-1), D(0.25)}), 0, -750000000},
        {"nanoseconds as an integer", blk({I(0), I(0), I(1), I(1500000000)}), 2, 500000000},
        {"two elements", blk({I(1), I(2)}), 0, 0},
        {"a paren is no block", blk({I(1), I(2), I(3)}, T_PAREN), 0, 0},
        {"a string", str("1:00"), 0, 0},
        {"a time itself", make_time(5, 6), 5, 6},
    };
    for (const TimeRow& r : rows) {
        Value v = make2(dt(T_TIME), r.spec);
        ASSERT_EQ(v.type, T_TIME) << r.what;
        EXPECT_EQ(v.time.secs, r.secs) << r.what;
        EXPECT_EQ(v.time.nanos, r.nanos) << r.what;
    }
}

// make differs from to here: integer from text and decimal from an integer give zero instead of
// parsing or converting.
TEST(Make, ByDatatype) {
    EXPECT_TRUE(equal_values(make2(dt(T_INTEGER), str("12")), I(0), true));
    EXPECT_TRUE(equal_values(make2(dt(T_INTEGER), I(7)), I(7), true));
    EXPECT_TRUE(equal_values(make2(dt(T_DECIMAL), I(5)), D(0.0), true));
    EXPECT_TRUE(equal_values(make2(dt(T_DECIMAL), D(2.5)), D(2.5), true));
    EXPECT_TRUE(equal_values(make2(dt(T_TUPLE), I(256)), tuple({0, 0, 1, 0}), true));
    EXPECT_TRUE(equal_values(make2(dt(T_PAIR), str("3x4")), make_pair(3, 4), true));

    // An integer spec for a series type reads as a size, giving an empty series.
    Value s = make2(dt(T_STRING), I(10));
    EXPECT_EQ(s.type, T_STRING);
    EXPECT_EQ(series_len(s), 0);
    Value src = at(str("abc"), 1);
    Value copy = make2(dt(T_STRING), src);
    EXPECT_EQ(text(copy), "bc");
    EXPECT_NE(copy.ser.s, src.ser.s);

    Value b = make2(dt(T_BINARY), at(str("abc"), 2));
    EXPECT_EQ(b.type, T_BINARY);
    EXPECT_EQ(text(b), "c");
    Value bin = make_binary("x", 1);
    EXPECT_EQ(make2(dt(T_BINARY), bin).ser.s, bin.ser.s);
    // A binary spec is shared, while an integer spec gives an empty binary.
    EXPECT_EQ(series_len(make2(dt(T_BINARY), I(3))), 0);

    Value block = blk({I(1)});
    EXPECT_EQ(make2(dt(T_BLOCK), block).ser.s, block.ser.s);
    EXPECT_EQ(series_len(make2(dt(T_BLOCK), I(5))), 0);
    // A non-integer, non-block spec is wrapped as the only element of the new block.
    Value holding = make2(dt(T_BLOCK), str("a"));
    ASSERT_EQ(series_len(holding), 1);
    EXPECT_EQ(holding.ser.s->values[0].type, T_STRING);

    Value w = make2(dt(T_LIT_WORD), at(str("abc"), 1));
    EXPECT_EQ(w.type, T_LIT_WORD);
    EXPECT_STREQ(sym_name(w.word.sym), "bc");
    Value bound = make_word(T_SET_WORD, "k");
    bound.word.binding = g_global;
    // Converting a bound set-word to word! drops the binding.
    Value w2 = make2(dt(T_WORD), bound);
    EXPECT_EQ(w2.type, T_WORD);
    EXPECT_EQ(w2.word.binding, nullptr);

    Value f = make2(dt(T_FILE), at(str("abc"), 1));
    EXPECT_EQ(f.type, T_FILE);
    EXPECT_EQ(text(f), "bc");

    // Unsupported targets give the datatype back.
    for (int t : {T_MONEY, T_NONE, T_LOGIC, T_PAREN, T_ERROR, T_URL, T_DATATYPE, T_NATIVE, T_PORT}) {
        // The datatype comes back with its type id in i.
        Value v = make2(dt(t), I(5));
        EXPECT_EQ(v.type, T_DATATYPE) << type_id_name(t);
        EXPECT_EQ(v.i, t) << type_id_name(t);
    }
}

TEST(Make, Bitsets) {
    // has reads bit c&7 of byte c>>3, and count adds up the set bits of all 32 bytes, covering
    // char codes 0 through 255.
    auto has = [](const Value& b, unsigned c) { return (b.ser.s->bytes[c >> 3] >> (c & 7)) & 1; };
    auto count = [](const Value& b) {
        int n = 0;
        for (int i = 0; i < 32; i++) n += __builtin_popcount(b.ser.s->bytes[i]);
        return n;
    };
    // From index 1 only 'a' and 'b' are set; the 'x' before the index is skipped and the last byte
    // adds nothing, so the count is 2.
    Value s = make2(dt(T_BITSET), at(str("xab\xc8"), 1));
    EXPECT_EQ(s.type, T_BITSET);
    EXPECT_EQ(series_len(s), 32);
    EXPECT_TRUE(has(s, 'a') && has(s, 'b'));
    EXPECT_FALSE(has(s, 'x'));
    EXPECT_FALSE(has(s, 200));
    EXPECT_EQ(count(s), 2);

    Value dash = make_word(T_WORD, "-");
    // The range a - cat ends at the first character of "cat", giving a, b and c, and the char 200
    // adds a fourth bit.
    Value range = make2(dt(T_BITSET), blk({make_word(T_WORD, "a"), dash, make_word(T_WORD, "cat"), make_char(200)}));
    EXPECT_EQ(count(range), 4);
    EXPECT_TRUE(has(range, 'c') && has(range, 200));
    Value chars = make2(dt(T_BITSET), blk({make_char('0'), dash, make_char('9')}));
    EXPECT_EQ(count(chars), 10);
    Value mixed = make2(dt(T_BITSET), blk({make_binary("\xff", 1), str("q\xc8"), s, I(5), make_word(T_WORD, "z")}));
    EXPECT_EQ(count(mixed), 4);  // 255, q, a, b
    // A range whose start is above its end sets nothing.
    Value reversed = make2(dt(T_BITSET), blk({make_char('z'), dash, make_char('a')}));
    EXPECT_EQ(count(reversed), 0);
    EXPECT_EQ(count(make2(dt(T_BITSET), I(5))), 0);

    // to bitset! agrees with make, and keeps a bitset as it is.
    EXPECT_EQ(count(to_type(T_BITSET, str("abc"))), 3);
    EXPECT_EQ(to_type(T_BITSET, s).ser.s, s.ser.s);
}

TEST(Make, Images) {
    // Reads channel c of pixel k, with four bytes per pixel in row order.
    auto px = [](const Value& img, int k, int c) { return img.img.buf->pixels[k * 4 + c]; };
    Value a = make2(dt(T_IMAGE), make_pair(2, 3));
    ASSERT_EQ(a.type, T_IMAGE);
    EXPECT_EQ(a.img.buf->width, 2);
    EXPECT_EQ(a.img.buf->height, 3);
    for (int k = 0; k < 6 * 4; k++) EXPECT_EQ(a.img.buf->pixels[k], 0);
    Value b = make2(dt(T_IMAGE), I(4));
    // width×10+height checks both sizes in one compare: an integer 4 gives a 4×4 image (44), and
    // sizes below one become 1×1 (11).
    EXPECT_EQ(b.img.buf->width * 10 + b.img.buf->height, 44);
    EXPECT_EQ(make2(dt(T_IMAGE), a).img.buf, a.img.buf);
    Value c = make2(dt(T_IMAGE), make_pair(-5, 0));
    EXPECT_EQ(c.img.buf->width * 10 + c.img.buf->height, 11);

    // A size and a three-element tuple fill every pixel with that colour and leave the fourth byte
    // at 0.
    Value red = make2(dt(T_IMAGE), blk({make_pair(2, 2), tuple({255, 0, 0})}));
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(px(red, k, 0), 255);
        EXPECT_EQ(px(red, k, 1), 0);
        EXPECT_EQ(px(red, k, 3), 0);
    }
    Value alpha = make2(dt(T_IMAGE), blk({I(1), tuple({1, 2, 3, 4})}));
    EXPECT_EQ(px(alpha, 0, 2), 3);
    EXPECT_EQ(px(alpha, 0, 3), 4);
    // A tuple's fourth element sets the fourth byte; a separate integer 300 ends up as 255 there.
    Value alpha2 = make2(dt(T_IMAGE), blk({I(1), tuple({1, 2, 3}), I(300)}));
    EXPECT_EQ(px(alpha2, 0, 3), 255);
    // The first binary supplies three bytes per pixel and the second one byte per pixel for the
    // fourth channel, so pixel 1 reads 4, 5, 6 and 8.
    Value bytes = make2(dt(T_IMAGE), blk({make_pair(2, 1), make_binary("\x01\x02\x03\x04\x05\x06", 6),
                                            make_binary("\x07\x08", 2)}));
    EXPECT_EQ(px(bytes, 1, 0), 4);
    EXPECT_EQ(px(bytes, 1, 2), 6);
    EXPECT_EQ(px(bytes, 1, 3), 8);
    Value odd = make2(dt(T_IMAGE), blk({str("x")}));
    EXPECT_EQ(odd.img.buf->width * 10 + odd.img.buf->height, 11);
    EXPECT_EQ(make2(dt(T_IMAGE), str("x")).img.buf->width, 1);

    // An oversized pair raises out-of-range, with the pair as the argument.
    EXPECT_EQ(raised([] { make2(dt(T_IMAGE), make_pair(100000, 100000)); }), "out-of-range 100000x100000");

    // to image! leaves everything but a face unchanged.
    EXPECT_EQ(to_type(T_IMAGE, I(3)).i, 3);
}

TEST(Make, ByExample) {
    // With an example value, make takes its type and reads the integer as a capacity hint: at
    // least 100 slots are reserved, but the length stays 0.
    Value s = make2(str("abc"), I(100));
    EXPECT_EQ(s.type, T_STRING);
    EXPECT_EQ(series_len(s), 0);
    EXPECT_GE(s.ser.s->capacity, 100);
    // INT64_MAX is accepted without error and still gives an empty series.
    Value huge = make2(str("abc"), I(INT64_MAX));  // only a hint: not reserved
    EXPECT_EQ(series_len(huge), 0);
    Value b = make2(make_binary("x", 1), I(-3));
    EXPECT_EQ(b.type, T_BINARY);
    EXPECT_EQ(series_len(b), 0);
    Value p = make2(blk({I(1)}, T_PAREN), I(0));
    EXPECT_EQ(p.type, T_PAREN);
    EXPECT_EQ(series_len(p), 0);
    EXPECT_GE(p.ser.s->capacity, 1);
    // An integer example comes back as the example itself, and a file example comes back sharing
    // its series.
    EXPECT_EQ(make2(I(5), str("x")).i, 5);
    Value file = str("f", T_FILE);
    EXPECT_EQ(make2(file, I(3)).ser.s, file.ser.s);
    // Fewer values than make expects read as none.
    Value one[1] = {dt(T_INTEGER)};
    // A missing spec reads as none: make integer! with none gives 0, and with no values at all the
    // result is none.
    EXPECT_TRUE(equal_values(make_from(one, 1), I(0), true));
    EXPECT_EQ(make_from(one, 0).type, T_NONE);
}

TEST(Make, Functions) {
    Value spec = blk({make_word(T_WORD, "a"), make_word(T_REFINEMENT, "r")});
    Value two[2] = {dt(T_FUNCTION), spec};
    // A spec of a and /r gives arg_count 1, and with no body given the body is empty.
    Value f = make_from(two, 2);
    ASSERT_EQ(f.type, T_FUNCTION);
    EXPECT_EQ(f.fn.rec->arg_count, 1);
    EXPECT_EQ(series_len(f.fn.rec->body), 0);

    // A fourth value presets the frame slot of word a, here to 42; an unset fourth value leaves
    // none there.
    Value four[4] = {dt(T_FUNCTION), spec, blk({make_word(T_WORD, "a")}), I(42)};
    Value g = make_from(four, 4);
    int32_t slot = context_find(g.fn.rec->frame, sym_canon(intern("a")));
    ASSERT_GE(slot, 0);
    EXPECT_EQ(g.fn.rec->frame->values[slot].i, 42);

    four[3] = make_unset();
    Value h = make_from(four, 4);
    EXPECT_EQ(h.fn.rec->frame->values[context_find(h.fn.rec->frame, sym_canon(intern("a")))].type, T_NONE);

    Value no_args[4] = {dt(T_FUNCTION), blk({}), blk({}), I(1)};
    EXPECT_EQ(make_from(no_args, 4).type, T_FUNCTION);
}

TEST(Make, ForeignTypesOfTheWrongShape) {
    Value r[4] = {dt(T_ROUTINE), make_none(), make_none(), make_none()};
    // Foreign types with none specs raise invalid-arg naming the datatype.
    EXPECT_EQ(raised([&] { make_from(r, 4); }), "invalid-arg routine!");
    Value s[2] = {dt(T_STRUCT), make_none()};
    EXPECT_EQ(raised([&] { make_from(s, 2); }), "invalid-arg struct!");
}

// Every target against a value of every type: a value or a clean error,
// never a crash.
TEST(Convert, EveryTargetAcceptsEveryType) {
    // A fresh object context with g_global as parent, and a one-argument function, so objects and
    // functions are among the samples.
    Value obj = make_object(context_new(g_global));
    Value fn;
    {
        Value a[3] = {dt(T_FUNCTION), blk({make_word(T_WORD, "x")}), blk({make_word(T_WORD, "x")})};
        fn = make_from(a, 3);
    }
    Value empty_image = make_value(T_IMAGE);
    // Edge samples: NaN and huge decimals, a full ten-element tuple, indexes past the tail and
    // below zero, INT64_MIN money, and an image made by make_value next to a 2×2 one.
    Value samples[] = {
        make_none(), make_unset(), make_logic(true), I(-7), D(-2.5), D(std::nan("")), D(1e300),
        make_char(0), make_char(255), tuple({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), make_pair(-1, INT64_MAX),
        str(""), at(str("12"), 5), at(str("abc"), -3), make_binary("\0\xff", 2), blk({}),
        blk({I(1), I(2), I(2000)}), make_word(T_WORD, "w"), make_word(T_SET_WORD, "w"),
        make_word(T_GET_WORD, "w"), make_word(T_LIT_WORD, "w"), make_word(T_REFINEMENT, "w"),
        blk({I(1)}, T_PAREN), blk({make_word(T_WORD, "a")}, T_PATH), blk({}, T_SET_PATH),
        blk({}, T_GET_PATH), blk({}, T_LIT_PATH), str("f", T_FILE), str("http://x", T_URL),
        str("a@b", T_EMAIL), str("i", T_ISSUE), str("t", T_TAG), obj, fn,
        *chain_find(g_global, sym_canon(intern("add"))), dt(T_PORT), make_empty_error(),
        make_time(-1, 5), make_date(-1, true, 5, 5, -60), make_money(INT64_MIN), new_image(2, 2),
        empty_image, bitset_from(str("a")),
    };
    // Loops over every type id from 0 up to TYPE_COUNT.
    for (int target = 0; target < TYPE_COUNT; target++) {
        for (const Value& v : samples) {
            std::string err = raised([&] { to_type(target, v); });
            if (!err.empty()) {
                // rfind at position 0 is a prefix check, so only invalid-arg or
                // native-not-implemented errors count as accepted outcomes.
                EXPECT_TRUE(err.rfind("invalid-arg", 0) == 0 || err.rfind("native-not-implemented", 0) == 0)
                    << "to " << type_id_name(target) << " of " << type_name(v) << ": " << err;
            }
            // make is also called with one to four values, all the same sample; results and errors
            // are ignored, so only a crash fails here.
            Value a[4] = {dt(target), v, v, v};
            for (int n = 1; n <= 4; n++) raised([&] { make_from(a, n); });
            // The same sample is then used as the example value for make by example.
            Value ex[2] = {v, dt(target)};
            raised([&] { make_from(ex, 2); });
        }
    }
}
