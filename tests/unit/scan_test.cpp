// Scanner and loader: literal forms, layout flags, limits, robustness.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <ctime>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <algorithm>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "core/native.h"
#include "core/calendar.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "boot/startup.h"
#include "core/context.h"
#include "text/mold.h"
#include "text/scan.h"

using namespace tv;

namespace {

// Shared fixture for every scanner test. SetUpTestSuite runs once for the suite: it initialises
// memory and the symbol table, then builds the global environment only when g_global is still
// null, so a suite that runs after another one has built it does not build it twice. The load and
// save natives and set_binary_base below all reach into that global context, so these steps have
// to come first.
struct ScanTest : ::testing::Test {
    static void SetUpTestSuite() {
        memory_init();
        symbols_init();
        if (!g_global) startup_environment();
    }
};

// ---- expected-value builders ----------------------------------------------
Value I(int64_t n) { return make_integer(n); }
// Each builder makes a fresh expected value of one type, to be compared against loaded values with
// same().
Value D(double d) { return make_decimal(d); }
// Takes an int so the loop over 0 to 255 in MoldedValuesLoadBack can pass its counter directly;
// the value is narrowed to one byte, so 256 would become 0.
Value C(int c) { return make_char(uint8_t(c)); }
// Money is given in raw units: the Money test reads $1.2345 as M(12345), so one unit is a
// ten-thousandth.
Value M(int64_t n) { return make_money(n); }
Value P(int64_t x, int64_t y) { return make_pair(x, y); }
// Seconds and nanoseconds both carry the sign of a negative time, e.g. "-0:00:00.5" is TM(0,
// -500000000) and "-1:30" is TM(-5400).
Value TM(int64_t s, int32_t ns = 0) { return make_time(s, ns); }
// The tuple's count is the vector's size; literals never hold more than ten parts (see
// TuplesAndPairs).
Value TUP(std::vector<uint8_t> b) { return make_tuple_n(b.data(), int(b.size())); }
// A date without a time: the day number comes from days_from_civil, and secs, nanos and zone are
// all 0. The Dates test shows 1-Jan-1970 loading as day 0.
Value DT(int64_t y, int64_t m, int64_t d) { return make_date(days_from_civil(y, m, d), false, 0, 0, 0); }
// Seconds after midnight plus a zone in minutes: "1-Jan-2000/10:20:30+5:30" is DTT(2000, 1, 1,
// 37230, 0, 330), since 10*3600 + 20*60 + 30 = 37230 and 5*60 + 30 = 330.
Value DTT(int64_t y, int64_t m, int64_t d, int64_t secs, int32_t ns = 0, int32_t zone = 0) {
    return make_date(days_from_civil(y, m, d), true, secs, ns, zone);
}
// A date with a zone but no time, as "1-Jan-2000+2" loads: zone 120 minutes.
Value DTZ(int64_t y, int64_t m, int64_t d, int32_t zone) { return make_date(days_from_civil(y, m, d), false, 0, 0, zone); }
// Builds a text series of any byte-series type directly. The capacity is one byte more than the
// text because same() also reads the byte right after the tail and requires it to be zero.
Value TXT(uint8_t type, std::string t) {
    Series* s = series_new(SK_TEXT, int32_t(t.size() + 1));
    series_append_bytes(s, t.data(), t.size());
    return make_series_value(type, s);
}
Value S(std::string t) { return TXT(T_STRING, std::move(t)); }
Value F(std::string t) { return TXT(T_FILE, std::move(t)); }
Value U(std::string t) { return TXT(T_URL, std::move(t)); }
Value E(std::string t) { return TXT(T_EMAIL, std::move(t)); }
Value ISS(std::string t) { return TXT(T_ISSUE, std::move(t)); }
Value TAG(std::string t) { return TXT(T_TAG, std::move(t)); }
// Taken from std::string so that embedded NUL bytes survive, e.g. std::string(1, '\0') + "\x0a".
Value BIN(std::string b) { return make_binary(b.data(), b.size()); }
Value W(const char* n) { return make_word(T_WORD, n); }
Value SW(const char* n) { return make_word(T_SET_WORD, n); }
Value GW(const char* n) { return make_word(T_GET_WORD, n); }
Value LW(const char* n) { return make_word(T_LIT_WORD, n); }
Value R(const char* n) { return make_word(T_REFINEMENT, n); }
// Retypes a fresh block to any block-like type. Elements are appended without line-break flags and
// the index stays 0, so a comparison with flags expects no breaks.
Value LIST(uint8_t type, std::vector<Value> items) {
    Value b = make_block();
    b.type = type;
    for (auto& v : items) series_append_value(b.ser.s, v, false);
    return b;
}
Value B(std::vector<Value> items) { return LIST(T_BLOCK, std::move(items)); }
Value PAREN(std::vector<Value> items) { return LIST(T_PAREN, std::move(items)); }
// The same as LIST; the type argument picks path, set-path, get-path or lit-path.
Value PATH(uint8_t type, std::vector<Value> items) { return LIST(type, std::move(items)); }

// ---- comparison and display -------------------------------------------------
std::string show(const Value& v);

// Prints the type name, then the elements from the series head, one blank apart. The index is not
// applied, and a null series prints as an empty list.
std::string show_list(const Value& v, const char* open, const char* close) {
    std::string out = std::string(type_name(v)) + open;
    for (int32_t i = 0; v.ser.s && i < v.ser.s->tail; i++) {
        if (i) out += ' ';
        out += show(v.ser.s->values[i]);
    }
    return out + close;
}

// Readable dump used only in failure messages; 160 bytes is enough for the longest format below,
// the date line.
std::string show(const Value& v) {
    char buf[160];
    if (is_block_like(v.type)) return show_list(v, "[", "]");
    // Text and binary bytes: printable ASCII is shown as is and anything else as \xNN, so NULs and
    // high bytes stay visible.
    if (is_byte_series(v.type)) {
        std::string out = std::string(type_name(v)) + "\"";
        for (int32_t i = 0; i < v.ser.s->tail; i++) {
            uint8_t c = v.ser.s->bytes[i];
            if (c < 32 || c > 126) {
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
        return out + "\"";
    }
    // Words are shown by their stored spelling together with their type name.
    if (is_word_type(v.type)) return std::string(type_name(v)) + "(" + sym_name(v.word.sym) + ")";
    switch (v.type) {
    case T_TUPLE: {
        std::string out = "tuple!(";
        // The tuple count lives in aux; only that many bytes are printed.
        for (int i = 0; i < v.aux; i++) out += std::to_string(v.bytes[i]) + (i + 1 < v.aux ? "." : "");
        return out + ")";
    }
    case T_PAIR: std::snprintf(buf, sizeof buf, "pair!(%" PRId64 "x%" PRId64 ")", v.pair.x, v.pair.y); return buf;
    case T_TIME: std::snprintf(buf, sizeof buf, "time!(%" PRId64 "s %dns)", v.time.secs, v.time.nanos); return buf;
    case T_DATE:
        std::snprintf(buf, sizeof buf, "date!(day %" PRId64 " time=%d %" PRId64 "s %dns zone %d)", v.date.day,
                      date_has_time(v) ? 1 : 0, v.date.secs, v.date.nanos, v.index);
        return buf;
    // Seventeen significant digits tell any two doubles apart, so decimals that differ only in
    // their last bit show differently.
    case T_DECIMAL: std::snprintf(buf, sizeof buf, "decimal!(%.17g)", v.d); return buf;
    // Every other type prints its 64-bit payload as an integer: integers, chars, logic, money,
    // none.
    default: std::snprintf(buf, sizeof buf, "%s(%" PRId64 ")", type_name(v), v.i); return buf;
    }
}

// Type and payload equal; line-break flags are compared too when asked.
bool same(const Value& a, const Value& b, bool flags = false) {
    // The type is checked first, so a value of a different type never reaches the type-specific
    // branches.
    if (a.type != b.type) return false;
    // Only VF_NEWLINE is compared here. The date's time flag is checked further down, and all
    // other flag bits are ignored.
    if (flags && (a.flags & VF_NEWLINE) != (b.flags & VF_NEWLINE)) return false;
    // Block-like values: the parts remaining after each value's own index must match in length,
    // and then element by element, recursing with the same flags choice.
    if (is_block_like(a.type)) {
        Series *x = a.ser.s, *y = b.ser.s;
        if (x->tail - a.index != y->tail - b.index) return false;
        for (int32_t i = 0; i < x->tail - a.index; i++)
            if (!same(x->values[a.index + i], y->values[b.index + i], flags)) return false;
        return true;
    }
    // Byte series, unlike blocks, compare the whole series from its head. The series kind and the
    // index must be equal, and a zero byte must follow the tail, so a loaded text must also be
    // terminated.
    if (is_byte_series(a.type)) {
        Series *x = a.ser.s, *y = b.ser.s;
        return x->kind == y->kind && x->tail == y->tail && a.index == b.index &&
               std::memcmp(x->bytes, y->bytes, size_t(x->tail)) == 0 && x->bytes[x->tail] == 0;
    }
    // Words match on the exact symbol; "ABC" and "abc" differ here (see WordsAndRefinements). Both
    // must also be unbound, so the loader must return words without a binding.
    if (is_word_type(a.type)) return a.word.sym == b.word.sym && a.word.binding == nullptr && b.word.binding == nullptr;
    // A date's has-time bit lives in flags, which the payload comparison below does not cover.
    if (a.type == T_DATE && (a.flags & VF_HAS_TIME) != (b.flags & VF_HAS_TIME)) return false;
    // All remaining scalars: the count in aux, the index field (a date's zone) and every payload
    // byte must be equal.
    return a.aux == b.aux && a.index == b.index && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

// A thin wrapper over load_text. With a null header the header block, if any, is not reported (see
// HeaderRemoval).
Value load(const std::string& text, Value* header = nullptr) { return load_text(text.data(), text.size(), header); }

// One source text and the block the whole text must load as.
struct Case {
    const char* src;
    Value expected;  // the block the whole text loads as
};

// Loads each source and compares it without line-break flags. A failing case prints both sides and
// the run goes on to the remaining cases.
void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Value got = load(c.src);
        EXPECT_TRUE(same(got, c.expected)) << "source: " << c.src << "\n  got:      " << show(got)
                                           << "\n  expected: " << show(c.expected);
    }
}

// ---- literal forms ----------------------------------------------------------

TEST_F(ScanTest, Integers) {
    // Out-of-range integers clamp to the int64 limits rather than wrapping. Digits followed by
    // letters split into an integer and a word, and a comma is not a decimal point: "1,5" gives 1
    // and the word ",5".
    check_cases({
        {"0 42 -7 +7", B({I(0), I(42), I(-7), I(7)})},
        {"9223372036854775807 9223372036854775808 -9223372036854775808 -99999999999999999999",
         B({I(INT64_MAX), I(INT64_MAX), I(INT64_MIN), I(INT64_MIN)})},
        {"12abc", B({I(12), W("abc")})},
        {"1- 2-x", B({I(1), W("-"), I(2), W("-x")})},
        {"1,5", B({I(1), W(",5")})},
    });
}

TEST_F(ScanTest, Decimals) {
    // A leading "." or a trailing "." still makes a decimal. An exponent marker with no digits
    // ends the number, so "1e" is the integer 1 followed by the word e.
    check_cases({
        {"1.5 -2.25 +0.5 .5 -.5", B({D(1.5), D(-2.25), D(0.5), D(0.5), D(-0.5)})},
        {"1e3 1E-2 2.5e+2 1.", B({D(1000), D(0.01), D(250), D(1.0)})},
        {"1.5x2", B({D(1.5), W("x2")})},
        {"1e 1.5e", B({I(1), W("e"), D(1.5), W("e")})},
        {"0.1", B({D(0.1)})},
    });
}

TEST_F(ScanTest, Times) {
    // With AM/PM, 12 o'clock maps to hour 0 or 12 (12:30pm is 45000 s). "1:30.5" is 1:30 plus half
    // a second, "1:" alone is one hour, and a fourth field ":20" becomes a get-word.
    check_cases({
        {"1:30 1:30:15.5 0:00:00.6", B({TM(5400), TM(5415, 500000000), TM(0, 600000000)})},
        {"12:00AM 12:00am 1:00PM 12:30pm 11:00PM 1:00AM", B({TM(0), TM(0), TM(13 * 3600), TM(12 * 3600 + 1800),
                                                              TM(23 * 3600), TM(3600)})},
        // fractions round to the nearest nanosecond and carry into the seconds
        {"0:00:01.0000000004 0:00:01.0000000005 0:00:01.9999999996",
         B({TM(1, 0), TM(1, 1), TM(2, 0)})},
        {"1:30.5 1: 100:00", B({TM(5400, 500000000), TM(3600), TM(360000)})},
        // the sign applies to the whole time
        {"-1:30 -0:30 -0:00:00.5", B({TM(-5400), TM(-1800), TM(0, -500000000)})},
        {"1:30:15:20", B({TM(5415), GW("20")})},
        // no 32-bit wrap-around for long durations
        {"1000000:00", B({TM(3600000000LL)})},
    });
}

TEST_F(ScanTest, Dates) {
    // Four spellings give one date. A slash-separated ISO form is not a date: "2000/01/12" is 2000
    // and the word "/01/12". Only three month letters are read, so "12-January-2000" is 12-Jan
    // with year 0 followed by the word "uary-2000".
    Value d = DT(2000, 1, 12);
    check_cases({
        {"12-Jan-2000 2000-01-12 12/jan/2000 12-JAN-2000", B({d, d, d, d})},
        {"2000/01/12", B({I(2000), W("/01/12")})},
        {"1-Jan-2000/10:20:30+5:30", B({DTT(2000, 1, 1, 37230, 0, 330)})},
        {"1-Jan-2000/10:20:30-5:00", B({DTT(2000, 1, 1, 37230, 0, -300)})},
        {"2000-01-12T10:20Z 2000-01-12/10:20:30.25", B({DTT(2000, 1, 12, 37200), DTT(2000, 1, 12, 37230, 250000000)})},
        {"1-Jan-2000+2", B({DTZ(2000, 1, 1, 120)})},
        {"12-Jan", B({DT(0, 1, 12)})},
        {"12-January-2000", B({DT(0, 1, 12), W("uary-2000")})},
        {"12-abc 12-ab", B({I(12), W("-abc"), I(12), W("-ab")})},
        {"2000-01 2000-01-x", B({I(2000), I(-1), I(2000), I(-1), W("-x")})},
        // fields are not range-checked: day 32 rolls into the next month
        {"32-Jan-2000 2000-13-01", B({DT(2000, 2, 1), DT(2001, 1, 1)})},
        {"1-jan-1970 31-Dec-1969", B({make_date(0, false, 0, 0, 0), make_date(-1, false, 0, 0, 0)})},
    });
}

TEST_F(ScanTest, TuplesAndPairs) {
    // Tuple parts above 255 clamp to 255, and parts past the tenth are dropped. Pair fractions
    // round half away from zero: 1x2.5 is 1x3, 1x-2.5 is 1x-3, 1x.5 is 1x1.
    check_cases({
        {"1.2.3 1.2.3.4 300.1.2 0.0.0.0.0", B({TUP({1, 2, 3}), TUP({1, 2, 3, 4}), TUP({255, 1, 2}),
                                               TUP({0, 0, 0, 0, 0})})},
        {"1.2.3.4.5.6.7.8.9.10.11 1.2.3.4.5.6.7.8.9.10.11.12.13",
         B({TUP({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), TUP({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})})},
        {"1.2.3abc", B({TUP({1, 2, 3}), W("abc")})},
        {"10x20 -3x-4 10X20 1x2.5 1x-2.5 1x.5", B({P(10, 20), P(-3, -4), P(10, 20), P(1, 3), P(1, -3), P(1, 1)})},
        {"1x 1xa", B({I(1), W("x"), I(1), W("xa")})},
    });
    Value t = load("1.2.3").ser.s->values[0];
    // The count is kept in aux, and the first unused byte slot after it holds 255, not 0, which
    // same() sees because it compares all payload bytes.
    EXPECT_EQ(t.aux, 3);
    EXPECT_EQ(t.bytes[3], 255);
}

TEST_F(ScanTest, Money) {
    // Money keeps four decimals and the fifth rounds half away from zero: $1.23456 and $1.23455
    // both give 12346. The sign may stand before or after the "$". With no digits the text is a
    // word.
    check_cases({
        {"$1.2345 $1 $0.5 $1.23456 $1.23455 $-2 -$1.23", B({M(12345), M(10000), M(5000), M(12346), M(12346),
                                                           M(-20000), M(-12300)})},
        {"$abc $ $.", B({W("$abc"), W("$"), W("$.")})},
        {"$12345678901234.5678", B({M(123456789012345678LL)})},
        {"$1.5abc", B({M(15000), W("abc")})},
    });
}

TEST_F(ScanTest, StringsAndEscapes) {
    // ^( ) takes names or up to 14 hex digits. "^(1FF)" keeps only its low byte, 0xFF, while a
    // 15-digit, empty or unknown form stays literal without its caret. Control letters fold case
    // (^a and ^A are both 1). An unterminated string keeps what it read, and a final lone caret is
    // dropped.
    check_cases({
        {"\"abc\" \"\" \"a\nb\"", B({S("abc"), S(""), S("a\nb")})},
        {"\"a^\"b^-c^/d^^e^{f^}\"", B({S("a\"b\tc\nd^e{f}")})},
        {"\"^(41)^(tab)^(LINE)^(null)^(back)^(page)^(esc)^(del)^(space)^(cr)\"",
         B({S(std::string("A\t\n") + '\0' + "\b\f\x1b\x7f \r")})},
        {"\"^(1FF)^(00000000000041)^(000000000000041)^()^(xyz)\"",
         B({S("\xff" "A" "(000000000000041)()(xyz)")})},
        {"\"^@^A^[^_^a^z^~^q^1\"", B({S(std::string(1, '\0') + "\x01\x1b\x1f\x01\x1a\x7f\x11" "1")})},
        {"{a{b}c} {^{x} {a\"b}", B({S("a{b}c"), S("{x"), S("a\"b")})},
        {"{unterminated", B({S("unterminated")})},
        {"\"unterminated", B({S("unterminated")})},
        {"\"end^", B({S("end")})},
    });
}

TEST_F(ScanTest, Chars) {
    // #"" is the NUL char. In #"ab" only 'a' becomes the char: b then reads as a word, and the
    // closing quote opens an empty unterminated string.
    check_cases({
        {"#\"a\" #\"\" #\"^/\" #\"^\"\" #\"^(tab)\" #\"^@\"", B({C('a'), C(0), C('\n'), C('"'), C(9), C(0)})},
        {"#\"ab\"", B({C('a'), W("b"), S("")})},
        {"#\"", B({C(0)})},
    });
}

TEST_F(ScanTest, Binaries) {
    // A lone final hex digit is a low nibble: #{ABC} gives AB 0C. A blank ends a byte, so #{0 A}
    // gives 00 0A. Non-hex characters are skipped. Base-64 padding is optional and the quoted
    // base-64 form skips blanks.
    check_cases({
        {"#{F} #{0A 0B} #{0aFf} #{} #{ABC} #{0 A} #{GG12}",
         B({BIN("\x0f"), BIN("\x0a\x0b"), BIN("\x0a\xff"), BIN(""), BIN("\xab\x0c"), BIN(std::string(1, '\0') + "\x0a"),
            BIN("\x12")})},
        {"64#{SGVsbG8=} 64#\"SGVs bG8=\" 64#{SGVsbG8}", B({BIN("Hello"), BIN("Hello"), BIN("Hello")})},
        {"64#{QQ==}", B({BIN("A")})},
        {"2#{01000001 01000010}", B({BIN("AB")})},
        {"#{12", B({BIN("\x12")})},
    });
}

TEST_F(ScanTest, HashForms) {
    // Per these cases #[unset] ends the enclosing block just as a stray closer does: in the second
    // case b lands in the outer block and the ] that follows ends the text before c. Six hex
    // digits after # make a 3-byte tuple, any other length an issue.
    check_cases({
        {"#[none] #[true] #[false] #[other thing]", B({make_none(), make_logic(true), make_logic(false),
                                                       ISS("other thing")})},
        {"a #[unset] b", B({W("a")})},
        {"[a #[unset] b] c", B({B({W("a")}), W("b")})},
        {"#FF0000 #00ff7F #FF000 #FF00000 #abc #", B({TUP({255, 0, 0}), TUP({0, 255, 127}), ISS("FF000"),
                                                    ISS("FF00000"), ISS("abc"), ISS("")})},
        {"#a(b)", B({ISS("a"), PAREN({W("b")})})},
        // the quoted forms mold writes for texts that do not read back bare
        {"#[url! \"a b\"] #[EMAIL!\n\"1@x\" ] #[issue! \"^(1E)]\"] #[tag! \"\"]",
         B({U("a b"), E("1@x"), ISS("\x1e]"), TAG("")})},
        // any other shape keeps its old reading
        {"#[url!\"a\"] #[url! a] #[file! \"a\"] #[url! \"a\" b]", B({ISS("url!\"a\""), ISS("url! a"),
                                                                     ISS("file! \"a\""), ISS("url! \"a\" b")})},
        {"#[url! \"a]", B({ISS("url! \"a")})},
        {"#[word! \"<a\"] #[set-word! \"<\"] #[get-word! \"1\"] #[lit-word! \"a]\"] #[refinement! \"a b\"]",
         B({W("<a"), SW("<"), GW("1"), LW("a]"), R("a b")})},
        // to word! "" names a word by nothing; its mold reads back
        {"#[word! \"\"] #[refinement! \"\"]", B({W(""), R("")})},
        // paths of any kind, cut at their slashes whatever the pieces hold
        {"#[path! \"1/b\"] #[lit-path! \"'a b/c\"] #[get-path! \":a]/2\"] #[get-path! \"a/b\"]",
         B({PATH(T_PATH, {I(1), W("b")}), PATH(T_LIT_PATH, {W("a b"), W("c")}), PATH(T_GET_PATH, {W("a]"), I(2)}),
            ISS("get-path! \"a/b\"")})},
    });
}

// A bare file keeps its caret (%a^-b), while the quoted form decodes escapes. A paren ends a file
// token. A token with a scheme becomes a url unless it holds '@'. A tag may span a line feed, "<<"
// opens a tag whose text starts with "<", and "<=", "<>" and a lone "<" are words.
TEST_F(ScanTest, FilesUrlsEmailsTags) {
    check_cases({
        {"%a/b.txt % %a(b) %a^-b", B({F("a/b.txt"), F(""), F("a"), PAREN({W("b")}), F("a^-b")})},
        {"%\"a b^-^\"\" %\"\" %\"x", B({F("a b\t\""), F(""), F("x")})},
        {"http://x.com/a?b=c ftp://h mailto:x@y.com a@b.c", B({U("http://x.com/a?b=c"), U("ftp://h"),
                                                              E("mailto:x@y.com"), E("a@b.c")})},
        {"1@2 @a", B({I(1), W("@2"), W("@a")})},
        {"<a href=x> </p> <a\nb> x", B({TAG("a href=x"), TAG("/p"), TAG("a\nb"), W("x")})},
        {"<= < b <> <a", B({W("<="), W("<"), W("b"), W("<>"), W("<a")})},
        {"a << b > c", B({W("a"), TAG("< b "), W("c")})},
    });
}

TEST_F(ScanTest, WordsAndRefinements) {
    // ":a:" and "'a:" both read as the set-word a. Lone "'" and ":" are words. "/a/b" is one
    // refinement, but "/1", "/" and "//" are words. A stray "}" yields none, and comments run to
    // the end of the line.
    check_cases({
        {"a Foo-Bar a: :a 'a 'a: :a: ' : a?", B({W("a"), W("Foo-Bar"), SW("a"), GW("a"), LW("a"), SW("a"),
                                                SW("a"), W("'"), W(":"), W("a?")})},
        {"/a /_x /a/b / // /1 /:", B({R("a"), R("_x"), R("a/b"), W("/"), W("//"), W("/1"), W("/:")})},
        {"+ - * ** <> >= = == . .a +a", B({W("+"), W("-"), W("*"), W("**"), W("<>"), W(">="), W("="), W("=="),
                                           W("."), W(".a"), W("+a")})},
        {"a} b", B({W("a"), make_none(), W("b")})},
        {"a;comment\nb ; more", B({W("a"), W("b")})},
    });
    // spelling is kept exactly; lookups fold case
    Value a = load("ABC abc").ser.s->values[0], b = load("abc").ser.s->values[0];
    EXPECT_NE(a.word.sym, b.word.sym);
    EXPECT_EQ(a.word.canon, b.word.canon);
}

TEST_F(ScanTest, Paths) {
    // Empty segments and a trailing slash are dropped. Signed numbers become integers, while "1.5"
    // in a path is a word. A paren ends the path and is read as its own value.
    check_cases({
        {"a/b/:c/1", B({PATH(T_PATH, {W("a"), W("b"), GW("c"), I(1)})})},
        {"a//b a/b/ a/-2/+3/'d/1.5", B({PATH(T_PATH, {W("a"), W("b")}), PATH(T_PATH, {W("a"), W("b")}),
                                       PATH(T_PATH, {W("a"), I(-2), I(3), LW("d"), W("1.5")})})},
        {"a/b: :a/b 'a/b", B({PATH(T_SET_PATH, {W("a"), W("b")}), PATH(T_GET_PATH, {W("a"), W("b")}),
                              PATH(T_LIT_PATH, {W("a"), W("b")})})},
        {"a/b/c(d)", B({PATH(T_PATH, {W("a"), W("b"), W("c")}), PAREN({W("d")})})},
    });
}

TEST_F(ScanTest, BlocksParensAndStrayClosers) {
    check_cases({
        {"[a [b (c)] ()] []", B({B({W("a"), B({W("b"), PAREN({W("c")})}), PAREN({})}), B({})})},
        {"a ] b", B({W("a")})},
        {"a ) b", B({W("a")})},
        // a stray closer ends the block, and the block's own closer right
        // after it is consumed too
        {"[a )] b", B({B({W("a")}), W("b")})},
        {"[a ) ] b", B({B({W("a")})})},
        {"(a ]) b", B({PAREN({W("a")}), W("b")})},
        {"[a [b", B({B({W("a"), B({W("b")})})})},
        {"[1 2", B({B({I(1), I(2)})})},
    });
}

// Word-like tokens are told apart by the characters they hold: "://" makes
// a url and '@' an email (both only from a letter, and under 500
// characters), a '/' within the first 510 characters a path.
TEST_F(ScanTest, WordTokenClasses) {
    // Sizes sit on both sides of each limit: q497 + "@x" is 499 characters (an email) and q498 +
    // "@x" is 500 (a word). A token is cut at 510 characters, so a509 + "/b" keeps its slash and
    // becomes a one-segment path, while a511 + "/b" is cut before the slash to a 510-character
    // word.
    std::string a509(509, 'a'), a510(510, 'a'), a511(511, 'a'), q497(497, 'q'), q498(498, 'q');
    check_cases({
        {"h://x a:b a:/b x:@y a@b/c a://b@c Ab@", B({U("h://x"), W("a:b"), PATH(T_PATH, {W("a:"), W("b")}),
                                                   E("x:@y"), E("a@b/c"), U("a://b@c"), E("Ab@")})},
        {"/a@b 'a@b _a@b :a@b a/b@c", B({R("a@b"), LW("a@b"), W("_a@b"), GW("a@b"), E("a/b@c")})},
        {"abc: Abc/D x/y: ://a", B({SW("abc"), PATH(T_PATH, {W("Abc"), W("D")}),
                                    PATH(T_SET_PATH, {W("x"), W("y")}), PATH(T_GET_PATH, {W("a")})})},
        {(q497 + "@x " + q498 + "@x").c_str(), B({E(q497 + "@x"), W((q498 + "@x").c_str())})},
        {(a509 + "/b " + a511 + "/b").c_str(), B({PATH(T_PATH, {W(a509.c_str())}), W(a510.c_str())})},
    });
}

// Strings without escapes or nesting and those with them, short and longer
// than a first guess of their size, closed and cut short.
TEST_F(ScanTest, StringRuns) {
    // Forty characters on each side push a string past the scanner's first guess of its size, both
    // with an escape and with a nested brace.
    std::string x40(40, 'x'), y40(40, 'y');
    check_cases({
        {"\"a\"b \"\" {} {a} \"a{b\" \"a}b\" {x\"y}", B({S("a"), W("b"), S(""), S(""), S("a"), S("a{b"),
                                                           S("a}b"), S("x\"y")})},
        {("\"" + x40 + "^/" + y40 + "\" {" + x40 + "{" + y40 + "}}").c_str(),
         B({S(x40 + "\n" + y40), S(x40 + "{" + y40 + "}")})},
        {("{" + x40 + "^}" + y40 + "}").c_str(), B({S(x40 + "}" + y40)})},
        {"{a{b}", B({S("a{b}")})},
        {"\"a^/b", B({S("a\nb")})},
        {"{a^", B({S("a")})},
    });
}

// Gaps of every common shape: the line-break flag comes from a line feed
// anywhere in the gap, whatever indentation or comment follows it.
TEST_F(ScanTest, GapsAndIndentation) {
    // Indents of 0 to 17 copies of each fill. NUL is one of the fills because between tokens it
    // counts as a blank.
    for (int n = 0; n <= 17; n++) {
        for (const std::string& fill : {std::string(" "), std::string("\t"), std::string(" \r"), std::string(1, '\0')}) {
            std::string ind;
            for (int i = 0; i < n; i++) ind += fill;
            SCOPED_TRACE("indent " + std::to_string(n));
            // Only b follows a line feed, so only b is flagged. The line feed before "]" sets
            // ends_with_newline, and the trailing indent after the closer changes nothing.
            Value b = load("[a\n" + ind + "b " + ind + "c\n" + ind + "]" + ind).ser.s->values[0];
            ASSERT_EQ(b.ser.s->tail, 3);
            EXPECT_TRUE(same(b, B({W("a"), W("b"), W("c")})));
            EXPECT_FALSE(b.ser.s->values[0].flags & VF_NEWLINE);
            EXPECT_TRUE(b.ser.s->values[1].flags & VF_NEWLINE);
            EXPECT_EQ(bool(b.ser.s->values[2].flags & VF_NEWLINE), false);
            EXPECT_EQ(b.ser.s->ends_with_newline, 1);
            // The comment after a runs to the line feed; the second comment ";y" runs to the end
            // of the text and swallows the "]", so the block is left open with just a.
            Value c = load("[a" + ind + ";x\n" + ind + ";y" + ind + "]").ser.s->values[0];
            EXPECT_EQ(c.ser.s->tail, 1);
            // the second comment hides the closer; the gap before the end
            // of the text crossed a line feed
            EXPECT_EQ(c.ser.s->ends_with_newline, 1);
        }
    }
}

// Blocks nested deeper, and holding more elements, than the scanner keeps
// at hand before it spills to the heap, closed in every order.
TEST_F(ScanTest, WideAndDeepBlocks) {
    // Names each word by level and position. A line feed follows positions 0, 7, 14 and so on, so
    // position i carries the break flag when i > 0 and (i - 1) % 7 == 0.
    auto words = [](int level, int count) {
        std::string t;
        for (int i = 0; i < count; i++) t += "w" + std::to_string(level) + "_" + std::to_string(i) + (i % 7 ? " " : "\n");
        return t;
    };
    // Forty-five levels of 140 words exceed what the scanner keeps at hand. The second round in
    // the same text checks that state spilled during the first round does not leak into the next
    // nesting.
    const int depth = 45, width = 140;
    std::string text;
    for (int round = 0; round < 2; round++) {
        // Levels alternate [ and (, so each closer must match its own opener; each level's three
        // closing words come after its child.
        for (int d = 0; d < depth; d++) text += (d % 2 ? "(" : "[") + words(d, width);
        for (int d = depth - 1; d >= 0; d--) text += words(d, 3) + (d % 2 ? ")" : "]");
    }
    Value top = load("[" + text + "]").ser.s->values[0];  // both rounds in one outer block
    ASSERT_EQ(top.ser.s->tail, 2);
    for (int round = 0; round < 2; round++) {
        Value v = top.ser.s->values[round];
        for (int d = 0; d < depth; d++) {
            SCOPED_TRACE("round " + std::to_string(round) + " level " + std::to_string(d));
            ASSERT_EQ(v.type, d % 2 ? T_PAREN : T_BLOCK);
            Series* s = v.ser.s;
            // Each level holds its 140 words, then its child block (every level but the deepest),
            // then its three closing words: level 0 holds 140 + 1 + 3 = 144.
            ASSERT_EQ(s->tail, width + (d + 1 < depth ? 1 : 0) + 3);
            for (int i = 0; i < width; i++) {
                std::string name = "w" + std::to_string(d) + "_" + std::to_string(i);
                ASSERT_TRUE(same(s->values[i], W(name.c_str()))) << show(s->values[i]);
                EXPECT_EQ(bool(s->values[i].flags & VF_NEWLINE), i > 0 && (i - 1) % 7 == 0) << i;
            }
            // The child sits right after the level's width words, at position 140.
            if (d + 1 < depth) v = s->values[width];
        }
    }
}

// ---- layout flags --------------------------------------------------------------

TEST_F(ScanTest, LineBreakFlags) {
    // The line feed before y sets no flag: the loop below expects no top-level element to carry
    // one, while elements inside brackets do.
    Value top = load("x\ny [a b\n  c ; note\n d\n]\n[e]");
    Series* s = top.ser.s;
    ASSERT_EQ(s->tail, 4);
    EXPECT_EQ(s->ends_with_newline, 1);
    for (int i = 0; i < s->tail; i++) EXPECT_FALSE(s->values[i].flags & VF_NEWLINE) << "top-level element " << i;
    Series* inner = s->values[2].ser.s;
    ASSERT_EQ(inner->tail, 4);
    // c follows a line feed, and d follows the line feed that ends the comment, so both are
    // flagged.
    bool expected[] = {false, false, true, true};
    for (int i = 0; i < 4; i++) EXPECT_EQ(bool(inner->values[i].flags & VF_NEWLINE), expected[i]) << i;
    EXPECT_EQ(inner->ends_with_newline, 1);
    // "[e]" closes with no line feed before the closer.
    EXPECT_EQ(s->values[3].ser.s->ends_with_newline, 0);

    // a comment's end counts as a crossed line break; nested blocks carry
    // their own flag in the parent
    Value b = load("[a ;c\n[b\n]]");
    // The comment ";c" ends at a line feed, so the inner block is flagged in its parent. The outer
    // "]" follows the inner one directly, so the outer block has no final break, while the inner
    // block does.
    Series* outer = b.ser.s->values[0].ser.s;
    ASSERT_EQ(outer->tail, 2);
    EXPECT_TRUE(outer->values[1].flags & VF_NEWLINE);
    EXPECT_EQ(outer->ends_with_newline, 0);
    EXPECT_EQ(outer->values[1].ser.s->ends_with_newline, 1);
    // date flags survive being stored with a line-break flag
    Value d = load("[x\n1-Jan-2000/1:00]").ser.s->values[0].ser.s->values[1];
    EXPECT_TRUE(d.flags & VF_NEWLINE);
    EXPECT_TRUE(d.flags & VF_HAS_TIME);
}

// ---- loader ----------------------------------------------------------------------

TEST_F(ScanTest, HeaderRemoval) {
    Value header;
    // A leading TAVRO word followed by a block is a header; its case does not matter. Both are
    // removed from the result and the block goes to *header.
    Value b = load("TAVRO [title: \"t\"] print 1", &header);
    EXPECT_TRUE(same(b, B({W("print"), I(1)}))) << show(b);
    EXPECT_TRUE(same(header, B({SW("title"), S("t")}))) << show(header);

    b = load("tavro [] 1", &header);
    EXPECT_TRUE(same(b, B({I(1)})));
    EXPECT_EQ(header.type, T_BLOCK);

    // When TAVRO is not first or is not followed by a block (a set-word, a paren, nothing), the
    // text is kept whole and the header is set to none.
    struct Kept {
        const char* src;
        int count;
    } kept[] = {{"TAVRO", 1}, {"TAVRO 1", 2}, {"TAVRO: []", 2}, {"x TAVRO []", 3}, {"TAVRO (a)", 2}};
    for (auto& k : kept) {
        Value got = load(k.src, &header);
        EXPECT_EQ(got.ser.s->tail, k.count) << k.src;
        EXPECT_EQ(header.type, T_NONE) << k.src;
    }
    // A null header pointer is allowed even when the text has a header.
    EXPECT_NO_FATAL_FAILURE(load("TAVRO [] x", nullptr));
}

TEST_F(ScanTest, ScanValueAdvancesCursor) {
    // scan_value returns one value per call and moves p past it, skipping blanks and comments on
    // the way.
    const char text[] = "  12 [a b] ; c\n \"s\" ) x";
    const char* p = text;
    const char* end = text + sizeof text - 1;
    EXPECT_TRUE(same(scan_value(p, end), I(12)));
    EXPECT_TRUE(same(scan_value(p, end), B({W("a"), W("b")})));
    EXPECT_TRUE(same(scan_value(p, end), S("s")));
    // A stray closer returns unset but consumes only itself, leaving p on the blank before x.
    EXPECT_EQ(scan_value(p, end).type, T_UNSET);  // the stray closer, consumed
    EXPECT_EQ(*p, ' ');
    EXPECT_TRUE(same(scan_value(p, end), W("x")));
    EXPECT_EQ(p, end);
    // At the end of the text every further call returns unset and p does not move, so loops that
    // stop on unset terminate.
    EXPECT_EQ(scan_value(p, end).type, T_UNSET);
    EXPECT_EQ(p, end);  // at the end the cursor stays
}

TEST_F(ScanTest, LengthLimits) {
    // A word is cut at 510 characters, the remainder of the token is dropped, and x remains the
    // second value. A file cuts the same way.
    std::string w600(600, 'w');
    Value b = load(w600 + " x");
    ASSERT_EQ(b.ser.s->tail, 2);
    EXPECT_EQ(sym_length(b.ser.s->values[0].word.sym), 510u);
    EXPECT_TRUE(same(b.ser.s->values[1], W("x")));

    b = load("%" + w600 + " x");
    ASSERT_EQ(b.ser.s->tail, 2);
    EXPECT_EQ(b.ser.s->values[0].ser.s->tail, 510);

    // An issue keeps 60 characters and the next 10 read as a word. #[ ] keeps 30 characters and
    // drops the rest. A url must stay under 500 characters; at 500 it reads as a path instead.
    b = load("#" + std::string(70, 'i'));
    EXPECT_TRUE(same(b, B({ISS(std::string(60, 'i')), W(std::string(10, 'i').c_str())}))) << show(b);

    b = load("#[" + std::string(40, 'c') + "] x");
    EXPECT_TRUE(same(b, B({ISS(std::string(30, 'c')), W("x")}))) << show(b);

    std::string longurl = "http://" + std::string(492, 'u');  // 499 characters
    b = load(longurl + " " + longurl + "u");
    ASSERT_EQ(b.ser.s->tail, 2);
    EXPECT_EQ(b.ser.s->values[0].type, T_URL);
    EXPECT_EQ(b.ser.s->values[1].type, T_PATH);  // 500 characters: not a url

    // ^( ... ) holds at most 14 characters
    b = load("\"^(000000000000041)\"");
    EXPECT_TRUE(same(b, B({S("(000000000000041)")})));
}

// ---- robustness ---------------------------------------------------------------------

// Text placed right before an inaccessible page, so any read past its end
// faults even without a sanitizer.
struct GuardedText {
    // Maps whole pages and makes the last one inaccessible. span rounds max up by a page plus the
    // guard page: with 4096-byte pages and max 4096, span is 12288. place copies the text so its
    // last byte sits right before the guard; the text must be no longer than span minus one page.
    char* base = nullptr;
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t span = 0;
    explicit GuardedText(size_t max) {
        span = (max / page + 2) * page;
        base = static_cast<char*>(mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + span - page, page, PROT_NONE);
    }
    ~GuardedText() { munmap(base, span); }
    const char* place(const std::string& t) {
        char* p = base + span - page - t.size();
        std::memcpy(p, t.data(), t.size());
        return p;
    }
};

TEST_F(ScanTest, NeverReadsPastEnd) {
    // Each form stops mid-token, so a scanner that looks one byte ahead for a closer or a digit
    // would touch the guard page and fault.
    GuardedText g(4096);
    // every form cut short at the very end of the text, with no NUL after it
    const char* forms[] = {"\"abc^", "{a{b", "#{A", "#\"", "#\"^", "#[no", "#", "64#{QU", "2#{01", "%",
                           "<a", "$", "-$", "1:", "1:30:", "1:30.", "1-Jan", "1-Ja", "2000-01-", "1.2.",
                           "1x", "1e", "1.5e+", "/", "'", "a/", "[(", "\"^(4", "\"^(tab", "12:00A", "1-Jan-2000/",
                           "1-Jan-2000/1:", "1-Jan-2000+", "+", "-.", "a:", "#ab", "<", "6", "64", "64#",
                           "\"abc", "{abc", "a\n   ", "a\n       ", "a ;c", "abc", "h://x", "a@b", "a/b"};
    for (const char* f : forms) {
        std::string t = f;
        const char* p = g.place(t);
        Value b = load_text(p, t.size(), nullptr);
        EXPECT_EQ(b.type, T_BLOCK) << f;
        const char* cur = p;
        // Drains the text value by value; the cursor must end at or before the end, never past it.
        while (scan_value(cur, p + t.size()).type != T_UNSET) {
        }
        EXPECT_LE(cur, p + t.size()) << f;
    }
}

// A NUL is text like any other byte: strings keep it (a long string holding
// one molds braced with the NUL raw), and between tokens it is a blank.
TEST_F(ScanTest, NulIsOrdinaryText) {
    // Between tokens a NUL separates like a blank, so "<\0>" gives the words "<" and ">" rather
    // than a tag. Inside strings and chars the NUL is kept as data.
    EXPECT_TRUE(same(load(std::string("a b\0c\0\0d", 9)), B({W("a"), W("b"), W("c"), W("d")})));
    EXPECT_TRUE(same(load(std::string("\"ab\0cd\" {x\0y} <\0> #\"\0\"", 22)),
                     B({S(std::string("ab\0cd", 5)), S(std::string("x\0y", 3)), W("<"), W(">"), C(0)})));
    EXPECT_TRUE(same(load(std::string("[a\0]", 4)), B({B({W("a")})})));
}

TEST_F(ScanTest, RandomBytesNeverCrash) {
    // Up to 63 bytes per text. Every other text draws only from syntax characters, so forms cut
    // short occur often; every text must still load as a block.
    GuardedText g(256);
    std::mt19937 rng(12345);
    const char syntax[] = "[](){}\"^#%$<>:/'.-+0123456789xXeE@;aAmMpPTZ\n \t64";
    for (int i = 0; i < 4000; i++) {
        size_t n = rng() % 64;
        std::string t(n, '\0');
        bool biased = i % 2;
        for (auto& c : t)
            c = biased ? syntax[rng() % (sizeof syntax - 1)] : char(rng() % 256);
        const char* p = g.place(t);
        Value b = load_text(p, n, nullptr);
        ASSERT_EQ(b.type, T_BLOCK);
        ASSERT_GE(b.ser.s->tail, 0);
    }
}

TEST_F(ScanTest, DeepNestingDoesNotCrash) {
    // One hundred thousand openers, unclosed and then closed. Both must give the same chain of
    // one-element blocks, walked down here level by level, ending in an empty block.
    const int depth = 100000;
    for (bool closed : {false, true}) {
        std::string t(depth, '[');
        if (closed) t += std::string(depth, ']');
        Value b = load(t);
        int levels = 0;
        Value v = b;
        while (v.type == T_BLOCK && v.ser.s->tail == 1) {
            v = v.ser.s->values[0];
            levels++;
        }
        EXPECT_EQ(levels, depth) << (closed ? "closed" : "open");
        EXPECT_EQ(v.ser.s->tail, 0);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// An address-sanitized build scans less text and is given six times the time limit.
constexpr double k_slowdown = 6;  // instrumented build: less text, more time
constexpr size_t k_megabytes = 2;
#else
constexpr double k_slowdown = 1;
constexpr size_t k_megabytes = 10;
#endif

// big grows to k_megabytes MiB of the script chunk. tags is an eighth of that, about 1.3 MB of "<a
// " in the normal build, each an opener with no ">".
TEST_F(ScanTest, LoadingIsLinear) {
    // a realistic script and a pathological one (many tag openers with no
    // closer, which must not rescan the rest of the text each time)
    std::string chunk =
        "f: func [a b /local c] [\n    c: a + b * 2.5 print [\"sum\" c 1:30 12-Jan-2000 #{0A0B} <b>]\n"
        "    if c > 10 [return http://x.com/y] obj/field/2: $1.25 ; comment\n]\n";
    std::string big;
    while (big.size() < (k_megabytes << 20)) big += chunk;
    std::string tags;
    while (tags.size() < (k_megabytes << 17)) tags += "<a ";
    for (const std::string* t : {&big, &tags}) {
        // processor time, so a busy machine does not make the test fail
        std::clock_t t0 = std::clock();
        Value b = load(*t);
        double secs = double(std::clock() - t0) / CLOCKS_PER_SEC;
        EXPECT_GT(b.ser.s->tail, 1000);
        EXPECT_LT(secs, 2.0 * k_slowdown) << "loading " << t->size() << " bytes took " << secs << " s";
    }
}

// ---- load and save natives -----------------------------------------------------------

struct NativeCall {
    // Looks up the native by name, pads the arguments with none up to count (6 for load, 7 for
    // save in these tests) and returns what the native writes to r, which starts as none.
    static Value call(const char* name, std::vector<Value> args, int count) {
        NativeFn fn = native_impl(name);
        EXPECT_NE(fn, nullptr) << name;
        args.resize(size_t(count), make_none());
        Value r = make_none();
        fn(&r, args.data(), count);
        return r;
    }
    // Runs f and returns the error id it raised ("" when none).
    template <class Fn> static std::string error_of(Fn f) {
        // The frame is set up before the call. An error raised inside f arrives as an ErrorSignal,
        // and the id and first argument are read back from g_error.
        ErrorFrame frame;
        try {
            f();
        } catch (const ErrorSignal&) {
            return g_error.id + (g_error.has1 ? " " + g_error.arg1 : "");
        }
        return "";
    }
};

// mkdtemp fills in the template in place; its result is copied into the returned std::string
// before the buffer goes out of scope.
std::string temp_dir() {
    char tmpl[] = "/tmp/tv_scan_XXXXXX";
    return mkdtemp(tmpl);
}

void write_file(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT_NE in a void helper returns early from the helper only; the test itself carries on.
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

std::string read_file(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A placeholder, so an expected-content check on a missing file fails with readable output.
    if (!f) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

TEST_F(ScanTest, LoadNativeOnStringsAndBinaries) {
    // load on a string: several values give a block, a single value gives that value itself, the
    // header is removed, and empty text gives an empty block.
    auto load_n = [](Value v) { return NativeCall::call("load", {v}, 6); };
    EXPECT_TRUE(same(load_n(S("1 2")), B({I(1), I(2)})));
    EXPECT_TRUE(same(load_n(S("42")), I(42)));  // one element stands for itself
    EXPECT_TRUE(same(load_n(S("TAVRO [x: 1] [a]")), B({W("a")})));
    EXPECT_TRUE(same(load_n(S("")), B({})));
    Value from_index = S("skip 7 8");
    // Loading starts at the string's index: at 5 only "7 8" is read, and an index past the end
    // gives an empty block.
    from_index.index = 5;
    EXPECT_TRUE(same(load_n(from_index), B({I(7), I(8)})));
    from_index.index = 99;
    EXPECT_TRUE(same(load_n(from_index), B({})));

    // a binary's bytes only, though nothing terminates them
    Value bin = make_binary("abc", 3);
    // Writing a byte past the tail means a result of abcx would show that load read beyond the
    // binary's length.
    bin.ser.s->bytes[3] = 'x';  // what lies beyond the tail must not be read
    EXPECT_TRUE(same(load_n(bin), W("abc")));

    EXPECT_TRUE(same(load_n(I(5)), I(5)));  // anything else unchanged
    EXPECT_EQ(load_n(make_none()).type, T_NONE);

    std::string err = NativeCall::error_of([] {
        // Argument 3 set to true takes the library path, which reports cannot-open with the name
        // given.
        Value args[6] = {S("tv-no-such-library"), make_none(), make_none(), make_logic(true), make_none(), make_none()};
        Value r;
        native_impl("load")(&r, args, 6);
    });
    EXPECT_EQ(err, "cannot-open tv-no-such-library");  // /library goes to the library loader
}

TEST_F(ScanTest, LoadNativeOnFiles) {
    // A trailing slash on a file loads the directory listing as file values, with subdirectories
    // marked by a trailing slash. Without that slash a directory, like a missing file, reports
    // cannot-open.
    std::string dir = temp_dir();
    write_file(dir + "/s.tav", "TAVRO [title: \"x\"]\nprint 1\n");
    write_file(dir + "/one.tav", "  7  ");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    auto load_n = [](Value v) { return NativeCall::call("load", {v}, 6); };

    EXPECT_TRUE(same(load_n(F(dir + "/s.tav")), B({W("print"), I(1)})));
    EXPECT_TRUE(same(load_n(F(dir + "/one.tav")), I(7)));

    Value listing = load_n(F(dir + "/"));
    ASSERT_EQ(listing.type, T_BLOCK);
    std::vector<std::string> names;
    for (int i = 0; i < listing.ser.s->tail; i++) {
        EXPECT_EQ(listing.ser.s->values[i].type, T_FILE);
        names.push_back(value_text(listing.ser.s->values[i]));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one.tav", "s.tav", "sub/"}));

    EXPECT_EQ(NativeCall::error_of([&] { load_n(F(dir + "/sub")); }), "cannot-open " + dir + "/sub");
    EXPECT_EQ(NativeCall::error_of([&] { load_n(F(dir + "/missing")); }), "cannot-open " + dir + "/missing");

    Value header;
    // load_file returns the block without its header and hands the header back through the
    // pointer.
    Value b = load_file((dir + "/s.tav").c_str(), &header);
    EXPECT_TRUE(same(b, B({W("print"), I(1)})));
    EXPECT_TRUE(same(header, B({SW("title"), S("x")})));
    EXPECT_EQ(NativeCall::error_of([&] { load_file((dir + "/missing").c_str()); }), "cannot-open " + dir + "/missing");
    EXPECT_EQ(NativeCall::error_of([&] { load_file(dir.c_str()); }), "cannot-open " + dir);
}

TEST_F(ScanTest, SaveNative) {
    std::string dir = temp_dir();
    Value where = F(dir + "/out.txt");
    Value text = S("..hello\nworld");
    // A string is written raw, not molded, from its index: the first two bytes are skipped.
    text.index = 2;
    Value r = NativeCall::call("save", {where, text}, 7);
    EXPECT_TRUE(same(r, where));
    EXPECT_EQ(read_file(dir + "/out.txt"), "hello\nworld");

    // a block's elements from its index, molded, one blank apart, no
    // brackets and no final line break; anything else molded whole
    Value block = load("skip a \"b\" [c\n d] 1.5");
    // Saved from index 1. The nested block keeps its line-break flag, so it molds over several
    // lines with a four-space indent. Reloading is compared with a copy of the saved elements,
    // without flags.
    block.index = 1;
    NativeCall::call("save", {S(dir + "/block.txt"), block}, 7);
    EXPECT_EQ(read_file(dir + "/block.txt"), "a \"b\" [c \n    d\n] 1.5");
    Value reloaded = NativeCall::call("load", {F(dir + "/block.txt")}, 6);
    Value rest = block;
    rest.ser.s = series_copy_range(block.ser.s, 1, block.ser.s->tail);
    rest.index = 0;
    EXPECT_TRUE(same(reloaded, rest)) << show(reloaded);
    // A non-block value is molded whole, so a file holding a blank comes out in the quoted form
    // %"x y".
    NativeCall::call("save", {where, I(5)}, 7);
    EXPECT_EQ(read_file(dir + "/out.txt"), "5");
    NativeCall::call("save", {where, F("x y")}, 7);
    EXPECT_EQ(read_file(dir + "/out.txt"), "%\"x y\"");
    // /all writes every digit
    NativeCall::call("save", {where, B({D(0.1 + 0.2), M(12345)}), make_none(), make_none(), make_none(),
                              make_none(), make_logic(true)}, 7);
    EXPECT_EQ(read_file(dir + "/out.txt"), "0.30000000000000004 $1.2345");
    NativeCall::call("save", {where, D(0.1 + 0.2), make_none(), make_none(), make_none(), make_none(),
                              make_logic(true)}, 7);
    EXPECT_EQ(read_file(dir + "/out.txt"), "0.30000000000000004");

    // a file that cannot be created is reported with its name
    Value bad = F(dir + "/no/such/dir/x");
    EXPECT_EQ(NativeCall::error_of([&] { NativeCall::call("save", {bad, text}, 7); }),
              "cannot-open " + dir + "/no/such/dir/x");
}

// ---- mold, then load again ----------------------------------------------------------

std::string molded(const Value& v) {
    // Returns the molded series' bytes up to its tail as a std::string.
    Value m = mold_value(v, true);
    return std::string(reinterpret_cast<const char*>(m.ser.s->bytes), size_t(m.ser.s->tail));
}

// The one value the molded text of v loads as.
void expect_round_trip(const Value& v, bool flags = false) {
    // Molds v, loads the text back and expects exactly one value equal to v under same(). With
    // flags set, line-break flags must survive as well.
    std::string text = molded(v);
    Value back = load(text);
    ASSERT_EQ(back.ser.s->tail, 1) << "molded: " << text << "\n  loaded: " << show(back);
    EXPECT_TRUE(same(back.ser.s->values[0], v, flags))
        << "molded: " << text << "\n  loaded:   " << show(back.ser.s->values[0]) << "\n  original: " << show(v);
}

// system/options/binary-base, created when start-up has not made it.
void set_binary_base(const Value& base) {
    // Returns the object stored under name in c, or makes a new one and stores it, so
    // system/options exists even when start-up did not make it.
    auto object_in = [](Context* c, uint32_t name) {
        int32_t i = context_find(c, name);
        if (i >= 0 && c->values[i].type == T_OBJECT) return c->values[i].obj.ctx;
        Context* o = context_new(nullptr);
        context_set(c, name, make_object(o));
        return o;
    };
    Context* options = object_in(object_in(g_global, sym::system), sym::options);
    // Stores the base as given; none is also stored, as after the base loop below.
    context_set(options, sym::binary_base, base);
}

TEST_F(ScanTest, MoldedSourceLoadsBack) {
    // Each source loads to one value, which must then mold and load back unchanged.
    const char* sources[] = {
        "0", "-17", "9223372036854775807", "-9223372036854775808", "1.5", "-0.25", "1e+20", "1.23456789012345e-300",
        "100.0", "#\"a\"", "#\"^\"\"", "#\"^^\"", "#\"^/\"", "1.2.3", "1.2.3.4", "1.2.3.255", "0.0.0",
        "1.2.3.4.5.6.7.8.9.10", "10x-20", "-3x4", "\"abc\"", "\"\"", "\"a^/b^-c\"", "{a \"quoted\" b}",
        "{one {nested} two}", "#{}", "#{0A0B}", "a", "Foo", "a:", ":a", "'a", "/ref", "+", "<", "a/b/:c/'d/1",
        "a/b:", ":a/b", "'a/b", "%file.txt", "%dir/sub/", "http://x.com/p?q=1", "ftp://h", "a@b.c", "#issue",
        "#", "<tag attr=1>", "</p>", "1:30", "1:30:15", "0:00:00.5", "100:00", "-1:30", "-0:00:01.25", "0:00",
        "12-Jan-2000", "29-Feb-2000/10:20", "1-Jan-2000/10:20:30+5:30", "1-Jan-2000/0:00:00.001-8:00",
        "31-Dec-1969/23:59:59", "$1.23", "-$1.23", "$0.00", "$123456789.99", "[]", "[a [b (c)] d]", "()",
        "#FF0000", "2000-01-12T10:20Z",
    };
    for (const char* src : sources) {
        Value v = load(src);
        ASSERT_EQ(v.ser.s->tail, 1) << src;
        SCOPED_TRACE(src);
        expect_round_trip(v.ser.s->values[0]);
    }
}

TEST_F(ScanTest, MoldedValuesLoadBack) {
    // every character, and strings holding every byte (the long one molds
    // braced, with control bytes and the NUL raw)
    std::string all;
    // All 256 chars one by one. They are also gathered into one 256-byte string, tested whole and
    // in 16-byte slices.
    for (int c = 0; c < 256; c++) {
        SCOPED_TRACE(c);
        expect_round_trip(C(c));
        all += char(c);
    }
    expect_round_trip(S(all));
    for (size_t c = 0; c < all.size(); c += 16) expect_round_trip(S(all.substr(c, 16)));
    // A long string holding a quote, a caret and an opening brace, all characters the molder must
    // escape.
    expect_round_trip(S(std::string(60, 'x') + "\"^{"));
    expect_round_trip(S("a{b"));
    expect_round_trip(S("l1\nl2\nl3\nl4"));

    std::string bytes;
    for (int c = 0; c < 100; c++) bytes += char(c * 7);
    expect_round_trip(BIN(bytes));
    expect_round_trip(BIN(bytes.substr(0, 31)));
    // Lengths 0 to 3 give each remainder modulo 3, which base 64 pads differently, and 47, 48 and
    // 100 cover longer runs; base 2 writes eight digits per byte.
    for (int base : {2, 64}) {
        SCOPED_TRACE(base);
        set_binary_base(I(base));
        for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(47), size_t(48), size_t(100)})
            expect_round_trip(BIN(bytes.substr(0, n)));
    }
    // Resetting to none keeps the chosen base from reaching later tests.
    set_binary_base(make_none());

    // Edge values: negative times with nanoseconds, a duration of a million hours, the largest
    // whole-dollar money, the extreme pair, a leap-day date with a negative zone, year 1 and year
    // 9999.
    Value values[] = {
        TM(-5400), TM(0, -500000000), TM(-1, -250000000), TM(86399, 999999999), TM(3600LL * 1000000),
        M(-12300), M(INT64_MAX / 10000 * 10000), P(INT64_MIN, INT64_MAX), I(INT64_MIN),
        DTT(2024, 2, 29, 45296, 123456789, -330), DTT(1, 1, 1, 0, 0, 60), DT(9999, 12, 31), D(0.1), D(-1e-5),
        TUP({255, 255, 255}), TUP({0, 0, 0, 0}),
        PATH(T_PATH, {W("a"), I(-2), GW("b"), LW("c")}), PATH(T_SET_PATH, {W("obj"), I(1)}),
        E("first.last@host.example"), U("http://h/a%20b"), TAG("a b=\"c\""), ISS("12-34"), F("a.b"),
    };
    for (const Value& v : values) {
        SCOPED_TRACE(show(v));
        expect_round_trip(v);
    }
}

// Texts in the molder's own layout load with line-break flags that mold back
// to exactly the same text.
TEST_F(ScanTest, MoldedLayoutKeepsLineBreaks) {
    // Texts already in mold's own layout: four-space indent per level, and a blank before each
    // line feed that follows an element. Molding them must reproduce each source exactly, and a
    // round trip must keep the line-break flags.
    const char* sources[] = {
        "[a b \n    c\n]",
        "[a \n    [b \n        c\n    ] \n    d [e f]\n]",
        "[f: func [x] [\n        print x\n    ] \n    (p \n        q\n    )\n]",
    };
    for (const char* src : sources) {
        SCOPED_TRACE(src);
        Value v = load(src).ser.s->values[0];
        EXPECT_EQ(molded(v), src);
        expect_round_trip(v, true);
    }
}

}  // namespace

