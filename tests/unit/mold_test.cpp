// The molder and former: exact texts for every datatype and the layout rules.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/native.h"
#include "boot/startup.h"
#include "core/calendar.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/function.h"
#include "graphics/image.h"
#include "text/mold.h"

namespace tv {
// Lowered by the deep-nesting test so the writer's depth check fires after a bounded stretch of
// stack; the test puts the saved value back afterwards.
extern char* g_stack_limit;
}

using namespace tv;

namespace {

class Mold : public ::testing::Test {
protected:
    // Runs once before every test of the suite. The memory and symbol tables come first because
    // building the global environment needs both.
    static void SetUpTestSuite() {
        memory_init();
        symbols_init();
        // The global environment is built only when none exists, so a suite running after another
        // one reuses it.
        if (!g_global) startup_environment();
    }
};

std::string text_of(const Value& s) {
    // The string is built with an explicit length taken from the series tail, so embedded zero
    // bytes survive, which the char 0 and "a\0b" checks rely on.
    return std::string(reinterpret_cast<const char*>(s.ser.s->bytes), size_t(s.ser.s->tail));
}
// M writes loadable text (mold) and F writes display text (form). The flag passed to mold_value is
// the only difference between them.
std::string M(const Value& v) { return text_of(mold_value(v, true)); }
std::string F(const Value& v) { return text_of(mold_value(v, false)); }

// An element that was written on a new line in source.
Value nl(Value v) {
    // Works on a copy, so the caller's value keeps its flags.
    v.flags |= VF_NEWLINE;
    return v;
}
Value blk(std::initializer_list<Value> items, uint8_t type = T_BLOCK, bool ends_nl = false) {
    Value b = make_block();
    // Retyping lets one builder make parens and every path type as well as blocks.
    b.type = type;
    // The element's own newline flag is passed on, so a value wrapped by nl starts a new line in
    // the stored series.
    for (const Value& e : items) series_append_value(b.ser.s, e, e.flags & VF_NEWLINE);
    // Marks that the closing bracket was on its own line; "closing line only" shows this alone
    // gives "[a b\n]".
    b.ser.s->ends_with_newline = ends_nl;
    return b;
}
void append(Value& b, const Value& e) { series_append_value(b.ser.s, e, e.flags & VF_NEWLINE); }
Value w(const char* name, uint8_t type = T_WORD) { return make_word(type, name); }
Value str(const char* text, uint8_t type = T_STRING) {
    Value v = make_string(text);
    // Retyping lets the same text serve as file, url, email, issue or tag.
    v.type = type;
    return v;
}
Value at(Value v, int32_t index) {
    // Only the position changes. Tests use this for reads that start mid-series and for an index
    // past the tail.
    v.index = index;
    return v;
}
Value obj(std::initializer_list<std::pair<const char*, Value>> fields) {
    // The new context has g_global as its parent. Fields are added in list order, and every object
    // test expects them written in that same order.
    Context* c = context_new(g_global);
    for (auto& f : fields) context_add(c, intern(f.first), f.second);
    return make_object(c);
}
Value func(const Value& spec, const Value& body) {
    // The record comes from gc_new, so the spec and body stored in it stay visible to the
    // collector.
    FunctionRecord* r = gc_new<FunctionRecord>();
    r->spec = spec;
    r->body = body;
    return make_function(r);
}

// One expectation: a label used in failure messages, the value, its expected mold text and, when
// it differs, its expected form text.
struct Case {
    const char* what;
    Value v;
    std::string mold;
    std::optional<std::string> form;  // absent: the same as mold
};
// Values live in collector-visible memory only (the stack or GcVector).
void check(const GcVector<Case>& cases) {
    // Each case is checked both ways. A missing form expectation falls back to the mold text.
    for (const Case& c : cases) {
        EXPECT_EQ(M(c.v), c.mold) << c.what << " (mold)";
        EXPECT_EQ(F(c.v), c.form.value_or(c.mold)) << c.what << " (form)";
    }
}

TEST_F(Mold, Scalars) {
    // Ten parts is more than make_tuple's four arguments can give, so make_tuple_n builds this
    // tuple from a byte array.
    uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Decimals show at most fifteen significant digits, so 0.1 + 0.2 writes as 0.3 and 2/3 as
    // 0.666666666666667. Whole decimals keep ".0", and 1e15 switches to an exponent. Money counts
    // ten-thousandths and is cut, not rounded: 12399 writes $1.23, 5 writes $0.00, and INT64_MIN
    // writes 922337203685477.5808 cut to two places.
    check({
        {"none", make_none(), "none"},
        {"unset", make_unset(), "unset"},
        {"true", make_logic(true), "true"},
        {"false", make_logic(false), "false"},
        {"integer", make_integer(-42), "-42"},
        {"min integer", make_integer(INT64_MIN), "-9223372036854775808"},
        {"whole decimal", make_decimal(1.0), "1.0"},
        {"decimal", make_decimal(1.5), "1.5"},
        {"exponent", make_decimal(1e20), "1e+20"},
        {"small exponent", make_decimal(1e-7), "1e-07"},
        {"fifteen digits", make_decimal(0.1 + 0.2), "0.3"},
        {"negative whole", make_decimal(-2.0), "-2.0"},
        {"long whole", make_decimal(123456789012345.0), "123456789012345.0"},
        {"fifteen digit exponent", make_decimal(1e15), "1e+15"},
        {"plain fraction", make_decimal(0.0001), "0.0001"},
        {"past fifteen digits", make_decimal(2.0 / 3.0), "0.666666666666667"},
        {"infinity", make_decimal(INFINITY), "inf"},
        {"minus infinity", make_decimal(-INFINITY), "-inf"},
        {"not a number", make_decimal(NAN), "nan"},
        {"tuple of three", make_tuple(1, 2, 3, 255), "1.2.3"},
        {"tuple of four", make_tuple(1, 2, 3, 0), "1.2.3.0"},
        {"tuple of ten", make_tuple_n(ten, 10), "1.2.3.4.5.6.7.8.9.10"},
        {"tuple without count", make_value(T_TUPLE), "0.0.0"},
        {"pair", make_pair(10, -20), "10x-20"},
        {"money cut not rounded", make_money(12399), "$1.23"},
        {"negative money", make_money(-12399), "-$1.23"},
        {"zero money", make_money(5), "$0.00"},
        {"min money", make_money(INT64_MIN), "-$922337203685477.58"},
        {"datatype", make_datatype(T_INTEGER), "integer!", "integer"},
        {"port datatype", make_datatype(T_PORT), "port!", "port"},
        {"native", make_native(nullptr), "?native"},
        {"function without record", make_function(nullptr), "?function"},
        {"op", make_value(T_OP), "?"},
        {"vector", make_value(T_VECTOR), "?"},
        {"library", make_value(T_LIBRARY), "library"},
        {"routine", make_value(T_ROUTINE), "routine"},
    });
}

TEST_F(Mold, Chars) {
    // Mold escapes with a caret: quote as ^", caret doubled, line feed ^/, tab ^-, 1 as ^A, 27 as
    // ^[, 127 as ^~. Byte 200 stays raw. Form always writes the bare character.
    check({
        {"plain", make_char('a'), "#\"a\"", "a"},
        {"quote", make_char('"'), "#\"^\"\"", "\""},
        {"caret", make_char('^'), "#\"^^\"", "^"},
        {"line feed", make_char('\n'), "#\"^/\"", "\n"},
        {"tab", make_char('\t'), "#\"^-\"", "\t"},
        {"control", make_char(1), "#\"^A\"", "\x01"},
        {"escape", make_char(27), "#\"^[\"", "\x1b"},
        {"delete", make_char(127), "#\"^~\"", "\x7f"},
        {"high byte", make_char(200), "#\"\xc8\"", "\xc8"},
    });
    // Char 0 is checked apart from the table: a "\0" literal turned into the optional string would
    // come out empty, so std::string(1, '\0') is needed.
    EXPECT_EQ(M(make_char(0)), "#\"^@\"");
    EXPECT_EQ(F(make_char(0)), std::string(1, '\0'));
}

TEST_F(Mold, TimesAndDates) {
    // Day numbers for fixed civil dates, so the date cases do not depend on how days are counted.
    int64_t jan12 = days_from_civil(2000, 1, 12), jan1 = days_from_civil(2000, 1, 1);
    // make_time takes seconds and nanoseconds. 5400 s writes 1:30 with the zero seconds dropped,
    // 5405 s writes 1:30:05, and hours do not wrap (90000 s is 25:00). Fraction zeros are trimmed:
    // 500000000 ns is .5. For dates the last argument is the zone in minutes: 330 gives +5:30 and
    // -90 gives -1:30. The zone is hidden when the date has no time. Years are padded to four
    // digits, and a year below zero switches to year-month-day form.
    check({
        {"hours and minutes", make_time(5400, 0), "1:30"},
        {"seconds", make_time(5405, 0), "1:30:05"},
        {"fraction", make_time(0, 500000000), "0:00:00.5"},
        {"zero", make_time(0, 0), "0:00"},
        {"negative", make_time(-5400, 0), "-1:30"},
        {"past a day", make_time(90000, 0), "25:00"},
        {"nine digits", make_time(3661, 123456789), "1:01:01.123456789"},
        {"tiny fraction", make_time(60, 10), "0:01:00.00000001"},
        {"date", make_date(jan12, false, 0, 0, 0), "12-Jan-2000"},
        {"date hides zone without time", make_date(jan12, false, 0, 0, 330), "12-Jan-2000"},
        {"date time zone", make_date(jan1, true, 37230, 0, 330), "1-Jan-2000/10:20:30+5:30"},
        {"date no seconds", make_date(jan1, true, 37200, 0, 0), "1-Jan-2000/10:20"},
        {"date fraction", make_date(jan1, true, 36000, 500000000, 0), "1-Jan-2000/10:00:00.5"},
        {"negative zone", make_date(jan1, true, 0, 0, -90), "1-Jan-2000/0:00-1:30"},
        {"four-digit year", make_date(days_from_civil(5, 3, 9), false, 0, 0, 0), "9-Mar-0005"},
        {"year before 0 in year-month-day form", make_date(days_from_civil(-5, 12, 26), true, 3600, 0, 60),
         "-5-12-26/1:00+1:00"},
    });
}

// mold/all writes what display shortens or leaves out, so it loads back exact.
TEST_F(Mold, AllWritesEveryDigit) {
    int64_t jan1 = days_from_civil(2000, 1, 1);
    // One block holds every value whose /all text differs from plain mold, so a single comparison
    // covers them all.
    Value cases = blk({
        make_decimal(0.1 + 0.2), make_decimal(1e20), make_decimal(2.0), make_decimal(-INFINITY),
        make_money(12345), make_money(12340), make_money(-12300),
        make_date(jan1, false, 0, 0, 330), make_date(jan1, false, 0, 0, 0),
        make_none(), make_logic(true), make_logic(false),
    });
    // The third argument asks for /all. The decimal keeps all seventeen digits, -inf becomes
    // -1e9999, and money keeps the digits past the cents but drops trailing zeros (12340 is
    // $1.234). A zone shows even without a time, and none and the logic values use #[...]
    // construction syntax.
    EXPECT_EQ(text_of(mold_value(cases, true, true)),
              "[0.30000000000000004 1e+20 2.0 -1e9999 $1.2345 $1.234 -$1.23 1-Jan-2000+5:30 1-Jan-2000 "
              "#[none] #[true] #[false]]");
    // Form with the /all flag set must match plain form.
    EXPECT_EQ(text_of(mold_value(cases, false, true)), F(cases)) << "form ignores /all";
}

TEST_F(Mold, Strings) {
    std::string fifty(50, 'x'), fiftyone(51, 'x');
    // Up to 50 characters stay in quotes and 51 switch to braces. A quote char, or three or more
    // line feeds, also forces braces; two line feeds stay quoted as ^/. Inside braces, control
    // bytes stay raw and only braces without a partner get a caret. The choice looks only at text
    // from the index: "\"abc" at 1 holds no quote, so it stays quoted. File, url, email, issue and
    // tag text that would not scan back as that type falls back to #[type! "..."].
    check({
        {"short", str("abc"), "\"abc\"", "abc"},
        {"fifty chars", str(fifty.c_str()), "\"" + fifty + "\"", fifty},
        {"fifty-one chars", str(fiftyone.c_str()), "{" + fiftyone + "}", fiftyone},
        {"quote", str("a\"b"), "{a\"b}", "a\"b"},
        {"tab", str("a\tb"), "\"a^-b\"", "a\tb"},
        {"two line feeds", str("a\nb\nc"), "\"a^/b^/c\"", "a\nb\nc"},
        {"three line feeds", str("a\nb\nc\nd"), "{a\nb\nc\nd}", "a\nb\nc\nd"},
        {"caret quoted", str("a^b"), "\"a^^b\"", "a^b"},
        {"controls quoted", str("\x01\x1f\x7f"), "\"^A^_^~\"", "\x01\x1f\x7f"},
        {"lone brace quoted", str("{"), "\"{\"", "{"},
        {"unbalanced braces", str("a\"{"), "{a\"^{}", "a\"{"},
        {"balanced braces", str("a\"{}"), "{a\"{}}", "a\"{}"},
        {"more closers", str("\"}}{"), "{\"^}^}^{}", "\"}}{"},
        {"caret braced", str("a\"^"), "{a\"^^}", "a\"^"},
        {"controls raw when braced", str("a\"\t\x01"), "{a\"\t\x01}", "a\"\t\x01"},
        {"counted from the index", at(str("\"abc"), 1), "\"abc\"", "abc"},
        {"index past tail", at(str("ab"), 5), "\"\"", ""},
        {"empty", str(""), "\"\"", ""},
        {"closer before opener braced", str((fifty + "}a{").c_str()), "{" + fifty + "^}a^{}", fifty + "}a{"},
        {"byte 30 has a hex escape", str("a\x1e"), "\"a^(1E)\"", "a\x1e"},
        {"file", str("a/b.c", T_FILE), "%a/b.c", "a/b.c"},
        {"file with a blank quoted", str("a b", T_FILE), "%\"a b\"", "a b"},
        {"file escapes quoted", str("a\tb\"^", T_FILE), "%\"a^-b^\"^^\"", "a\tb\"^"},
        {"url", str("http://x.com/a", T_URL), "http://x.com/a"},
        {"email", str("a@b.c", T_EMAIL), "a@b.c"},
        {"issue", str("abc", T_ISSUE), "#abc", "abc"},
        {"tag", str("a href=x", T_TAG), "<a href=x>"},
        {"tag escapes", str("a\nb", T_TAG), "#[tag! \"a^/b\"]", "<a\nb>"},
        {"tag with a closer", str("a>b", T_TAG), "#[tag! \"a>b\"]", "<a>b>"},
        {"url without a scheme", str("a b", T_URL), "#[url! \"a b\"]", "a b"},
        {"email not starting with a letter", str("1@b", T_EMAIL), "#[email! \"1@b\"]", "1@b"},
        {"issue with a blank", str("a b", T_ISSUE), "#[issue! \"a b\"]", "a b"},
        {"issue of six hex digits", str("ABCDEF", T_ISSUE), "#[issue! \"ABCDEF\"]", "ABCDEF"},
    });
    // make_string_n gives an explicit length, so the zero byte is part of the text and molds as
    // ^@.
    EXPECT_EQ(M(make_string_n("a\0b", 3)), "\"a^@b\"");
}

TEST_F(Mold, Words) {
    // Word names keep their spelling. A name that would scan as another type, such as "<a" opening
    // a tag, set-word "58", or a name with a blank, uses construction syntax. The quote prefix of
    // a lit-word is enough to keep "<a" from opening a tag.
    check({
        {"word", w("abc"), "abc"},
        {"set-word", w("abc", T_SET_WORD), "abc:", "abc"},
        {"get-word", w("abc", T_GET_WORD), ":abc", "abc"},
        {"lit-word", w("abc", T_LIT_WORD), "'abc", "abc"},
        {"refinement", w("abc", T_REFINEMENT), "/abc", "abc"},
        {"spelling kept", w("HeLLo"), "HeLLo"},
        {"operator", w("<="), "<="},
        {"name that would open a tag", w("<a"), "#[word! \"<a\"]", "<a"},
        {"set-word that would open a tag", w("<", T_SET_WORD), "#[set-word! \"<\"]", "<"},
        {"quoted name cannot open a tag", w("<a", T_LIT_WORD), "'<a", "<a"},
        {"set-word that would scan as a time", w("58", T_SET_WORD), "#[set-word! \"58\"]", "58"},
        {"refinement with a blank", w("a b", T_REFINEMENT), "#[refinement! \"a b\"]", "a b"},
        {"get-word of punctuation", w("#a", T_GET_WORD), ":#a", "#a"},
    });
}

TEST_F(Mold, Paths) {
    // Word segments are molded with their prefixes and integers as digits. Decimal, string and
    // paren segments each come out as "?". A single segment gets a trailing "/" in mold only, and
    // an empty plain path writes nothing.
    check({
        {"path", blk({w("a"), w("b"), make_integer(1)}, T_PATH), "a/b/1"},
        {"set-path", blk({w("a"), w("b")}, T_SET_PATH), "a/b:"},
        {"get-path", blk({w("a"), w("b")}, T_GET_PATH), ":a/b"},
        {"lit-path", blk({w("a"), w("b")}, T_LIT_PATH), "'a/b"},
        {"word segments as molded", blk({w("a"), w("c", T_GET_WORD), w("d", T_LIT_WORD)}, T_PATH),
         "a/:c/'d"},
        {"other segments", blk({w("a"), make_decimal(1.5), str("s"), blk({w("x")}, T_PAREN)}, T_PATH),
         "a/?/?/?"},
        {"from the head", at(blk({w("a"), w("b")}, T_PATH), 1), "a/b"},
        {"one segment", blk({w("a")}, T_PATH), "a/", "a"},
        {"one segment set-path", blk({w("a")}, T_SET_PATH), "a/:", "a:"},
        {"set-path from a number", blk({make_integer(2), w("a")}, T_SET_PATH), ":2/a:", "2/a:"},
        {"last segment ending in a colon", blk({w("a"), w("b:")}, T_PATH), "a/b:/", "a/b:"},
        {"empty set-path", blk({}, T_SET_PATH), ":/:", ":"},
        {"empty get-path", blk({}, T_GET_PATH), ":/", ":"},
        {"empty lit-path", blk({}, T_LIT_PATH), "'/", "'"},
        {"empty path", blk({}, T_PATH), ""},
    });
}

TEST_F(Mold, BlockLayout) {
    // Flag on the second element plus a closing line: the expected text breaks before b with four
    // spaces of indent, and the closer is on its own line.
    Value two_lines = blk({w("a"), nl(w("b"))}, T_BLOCK, true);
    // A flagged element starts a new line indented four spaces per depth, and the space written
    // before it stays at the end of the earlier line. Any such break also moves the closer onto
    // its own line. A flag on the first element is ignored, unless its block is itself not first
    // in the parent. Form drops block brackets but keeps parens; an empty nested block leaves a
    // double space. At index 2, b's flag still sets the closing line.
    check({
        {"flat", blk({make_integer(1), make_integer(2)}), "[1 2]", "1 2"},
        {"empty", blk({}), "[]", ""},
        {"two lines", two_lines, "[a \n    b\n]", "a b"},
        {"flag without closing line", blk({w("a"), nl(w("b"))}), "[a \n    b\n]", "a b"},
        {"closing line only", blk({w("a"), w("b")}, T_BLOCK, true), "[a b\n]", "a b"},
        {"first element flag alone", blk({nl(w("a")), w("b")}), "[a b]", "a b"},
        {"later block opening a line", blk({w("x"), blk({nl(w("a")), w("b")})}),
         "[x [\n        a b\n    ]]", "x a b"},
        {"first block keeps its line", blk({blk({nl(w("a")), w("b")}), w("x")}), "[[a b] x]",
         "a b x"},
        {"nested lines", blk({w("a"), nl(blk({w("b"), nl(w("c"))}))}),
         "[a \n    [b \n        c\n    ]\n]", "a b c"},
        {"paren", blk({make_integer(1), make_integer(2)}, T_PAREN), "(1 2)"},
        {"< before a closer would open a tag", blk({blk({w("a"), w("<")}), make_string(">")}),
         "[[a < ] \">\"]", "a < >"},
        {"paren over lines", blk({w("a"), nl(w("b"))}, T_PAREN), "(a \n    b\n)", "(a b)"},
        {"form nesting", blk({make_integer(1), blk({make_integer(2), make_integer(3)}), str("x"),
                              blk({make_integer(4)}, T_PAREN)}),
         "[1 [2 3] \"x\" (4)]", "1 2 3 x (4)"},
        {"form of empty nested", blk({make_integer(1), blk({}), make_integer(2)}), "[1 [] 2]", "1  2"},
        {"from the index", at(blk({w("a"), w("b"), w("c")}), 1), "[b c]", "b c"},
        {"flags counted from the head", at(blk({w("a"), nl(w("b")), w("c")}), 2), "[c\n]", "c"},
    });
}

// Blocks, parens and objects that contain themselves come out once, with
// the inner occurrence shortened, instead of recursing without end.
TEST_F(Mold, Cycles) {
    // The block holds itself as its second element, so only a check for the block already being
    // written can end the output.
    Value b = blk({make_integer(1)});
    append(b, b);
    EXPECT_EQ(M(b), "[1 [...]]");
    EXPECT_EQ(F(b), "1 ...");

    Value p = blk({make_integer(1)}, T_PAREN);
    append(p, p);
    EXPECT_EQ(M(p), "(1 (...))");

    Value x = blk({w("x")}), y = blk({w("y"), x});
    append(x, y);
    EXPECT_EQ(M(x), "[x [y [...]]]");

    // c appears twice side by side, not inside itself, so both copies must be written in full.
    Value c = blk({make_integer(1)}), twice = blk({c, c});
    EXPECT_EQ(M(twice), "[[1] [1]]") << "a shared block is not a cycle";

    Value o = obj({{"a", make_integer(1)}});
    // The object's own field points back at it, so the inner copy is shortened to "make object!
    // [...]".
    context_add(o.obj.ctx, intern("me"), o);
    EXPECT_EQ(M(o), "make object! [\n    a: 1\n    me: make object! [...]\n]");

    Value holder = blk({});
    Value inner = obj({{"b", holder}});
    append(holder, inner);
    // The object sits inside a block, so its fields indent eight spaces. Its field b refers back
    // to the outer block, which is written as [...].
    EXPECT_EQ(M(holder), "[make object! [\n        b: [...]\n    ]]");

    Value f = func(blk({}), blk({w("a")}));
    // The function's body holds the function itself, so the inner copy keeps its spec but shortens
    // its body.
    append(f.fn.rec->body, f);
    EXPECT_EQ(M(f), "func [][a func [][...]]");
}

TEST_F(Mold, LongCyclesAreCaught) {
    // Longer than any fixed-size stack of records being written.
    const int n = 200;
    // GcVector keeps all 200 blocks visible to the collector while the ring is built.
    GcVector<Value> blocks(n);
    for (int i = 0; i < n; i++) blocks[i] = blk({});
    for (int i = 0; i + 1 < n; i++) append(blocks[i], blocks[i + 1]);
    // Closing the ring means block 0 is reached again only after 200 open levels. The expected
    // text needs all 200 ancestors remembered so exactly one [...] appears at the bottom.
    append(blocks[n - 1], blocks[0]);
    std::string out = M(blocks[0]);
    EXPECT_EQ(out, std::string(n, '[') + "[...]" + std::string(n, ']'));

    GcVector<Value> objs(n);
    for (int i = 0; i < n; i++) objs[i] = obj({});
    // Each object's next field points to the following one, and the last points back to the first,
    // forming a ring of 200.
    for (int i = 0; i < n; i++) context_add(objs[i].obj.ctx, intern("next"), objs[(i + 1) % n]);
    out = M(objs[0]);
    size_t first = out.find("make object! [...]");
    ASSERT_NE(first, std::string::npos);
    // Exactly one shortened object may appear; a second match would mean the ring was walked more
    // than once.
    EXPECT_EQ(out.find("make object! [...]", first + 1), std::string::npos);
    EXPECT_EQ(out.back(), ']');
}

TEST_F(Mold, DeepNestingRaisesStackOverflowAndRecovers) {
    Value root = make_block(1);
    Value cur = root;
    // 100000 levels of nesting, far deeper than 128 KiB of stack allows for a recursive writer.
    for (int i = 0; i < 100000; i++) {
        Value next = make_block(1);
        append(cur, next);
        cur = next;
    }
    char here;
    char* saved = g_stack_limit;
    // The limit is placed 128 KiB below this frame's local variable, so the writer's check trips
    // after that much further stack use instead of exhausting the real stack.
    g_stack_limit = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(&here) - (128u << 10));
    bool raised = false;
    try {
        // The frame is set up inside the try so the raised error has a frame to unwind to as an
        // ErrorSignal exception.
        ErrorFrame frame;
        mold_value(root, true);
    } catch (const ErrorSignal&) {
        raised = true;
    }
    // Restored before any expectation, so the lowered limit never leaks into later tests.
    g_stack_limit = saved;
    EXPECT_TRUE(raised);
    EXPECT_EQ(g_error.id, "stack-overflow");
    // The writer starts clean again: indentation and the record path.
    EXPECT_EQ(M(blk({w("a"), nl(w("b"))})), "[a \n    b\n]");
    Value again = blk({make_integer(1)});
    EXPECT_EQ(M(blk({again, again})), "[[1] [1]]");
}

TEST_F(Mold, Objects) {
    Value o = obj({{"a", make_integer(1)}, {"b", w("c")}});
    // Mold writes a word value as a lit-word ('c) so the object reloads the same; form writes the
    // bare word.
    EXPECT_EQ(M(o), "make object! [\n    a: 1\n    b: 'c\n]");
    EXPECT_EQ(F(o), "make object! [\n    a: 1\n    b: c\n]");

    Value with_self = obj({{"self", make_none()}, {"x", str("s")}});
    // Slot 0 is the self field because it was added first. Pointing it at the object makes it the
    // field that gets hidden.
    with_self.obj.ctx->values[0] = with_self;
    EXPECT_EQ(M(with_self), "make object! [\n    x: \"s\"\n]");
    EXPECT_EQ(F(with_self), "make object! [\n    x: s\n]");

    Value cap = obj({{"Self", make_integer(1)}});
    EXPECT_EQ(M(cap), "make object! [\n    Self: 1\n]") << "only the exact name self is hidden";

    EXPECT_EQ(M(obj({})), "make object! [\n]");

    Value nested = obj({{"a", make_integer(1)}, {"o2", obj({{"b", make_integer(2)}})}});
    EXPECT_EQ(M(nested), "make object! [\n    a: 1\n    o2: make object! [\n        b: 2\n    ]\n]");

    Value lines = obj({{"blk", blk({w("x"), nl(w("y"))})}});
    EXPECT_EQ(M(lines), "make object! [\n    blk: [x \n        y\n    ]\n]");

    Value in_block = blk({w("k"), nl(obj({{"a", make_integer(1)}}))});
    EXPECT_EQ(M(in_block), "[k \n    make object! [\n        a: 1\n    ]\n]");
}

TEST_F(Mold, Ports) {
    // An object whose __port field is true molds as "make port!". Its three fields with
    // double-underscore names are left out; the others are written as usual.
    Value port = obj({{"scheme", w("file")},
                      {"host", make_none()},
                      {"__port", make_logic(true)},
                      {"__kind", w("file")},
                      {"__sys", make_integer(3)}});
    EXPECT_EQ(M(port), "make port! [\n    scheme: 'file\n    host: none\n]");
    // With __port false the object stays an object and __port is written like any field.
    Value not_port = obj({{"__port", make_logic(false)}});
    EXPECT_EQ(M(not_port), "make object! [\n    __port: false\n]");
}

TEST_F(Mold, Functions) {
    Value spec = blk({w("x")});
    // A body with any line flag or closing line starts on a new line after "[", even when only its
    // first element is flagged. A plain block would ignore that flag. The spec follows normal
    // block layout.
    check({
        {"one line", func(spec, blk({w("print"), w("x")})), "func [x][print x]"},
        {"body over lines", func(spec, blk({nl(w("print")), w("x")}, T_BLOCK, true)),
         "func [x][\n    print x\n]"},
        {"closing line only", func(spec, blk({w("print"), w("x")}, T_BLOCK, true)),
         "func [x][\n    print x\n]"},
        {"later lines", func(blk({}), blk({w("a"), nl(w("b"))})), "func [][\n    a \n    b\n]"},
        {"spec over lines", func(blk({w("x"), nl(str("doc"))}), blk({})), "func [x \n    \"doc\"\n][]"},
    });
    Value f = func(blk({}), blk({nl(w("a"))}, T_BLOCK, true));
    // Nested one level in a block, the body indents eight spaces and its closer four.
    EXPECT_EQ(M(blk({f})), "[func [][\n        a\n    ]]");
}

TEST_F(Mold, Errors) {
    EXPECT_EQ(M(make_empty_error()), "make error! \"\"");
    ErrorRecord* r = gc_new<ErrorRecord>();
    // An error record with code, type, id and two of three argument slots filled; the expected
    // text shows the empty middle slot adds nothing.
    r->code = 300;
    r->type = "script";
    r->id = "no-value";
    r->args[0] = "x";
    r->args[2] = "say \"hi\"";
    Value e = make_value(T_ERROR);
    e.err.rec = r;
    // The id and arguments are joined with blanks into one string, and the quotes inside it get
    // carets.
    EXPECT_EQ(M(e), "make error! \"no-value x say ^\"hi^\"\"");
    EXPECT_EQ(F(e), M(e));
}

// Sets system/options/binary-base for the length of a test.
struct BinaryBase {
    // The old value of the system word, kept so the destructor can restore it.
    Value saved;
    bool had;
    // Replaces the system word with a fresh object whose options hold only binary-base.
    // context_find returns a negative index when the word is absent.
    explicit BinaryBase(const Value& base) {
        int32_t i = context_find(g_global, sym::system);
        had = i >= 0;
        if (had) saved = g_global->values[i];
        Value opts = obj({{"binary-base", base}});
        context_set(g_global, sym::system, obj({{"options", opts}}));
    }
    // Puts the saved value back, or none if the word was absent before.
    ~BinaryBase() { context_set(g_global, sym::system, had ? saved : make_none()); }
};

std::string hex_bytes(int from, int n) {
    std::string s;
    char buf[3];
    for (int i = from; i < from + n; i++) {
        // Two uppercase hex digits per number, wrapped at 256: hex_bytes(32, 1) gives "20".
        std::snprintf(buf, sizeof buf, "%02X", i & 255);
        s += buf;
    }
    return s;
}
Value counting_binary(int n) {
    // One extra byte keeps the vector non-empty, so data() points at storage even for n of 0. Only
    // n bytes are passed on.
    std::vector<uint8_t> b(size_t(n) + 1);
    for (int i = 0; i < n; i++) b[size_t(i)] = uint8_t(i);
    return make_binary(b.data(), size_t(n));
}

TEST_F(Mold, BinaryBase16) {
    const uint8_t two[] = {1, 0xAB};
    // Up to 31 bytes stay on one line inside the braces. From 32 bytes the hex is split into lines
    // of 32 bytes (64 digits), and each brace sits on its own line.
    check({
        {"short", make_binary(two, 2), "#{01AB}"},
        {"empty", make_binary(two, 0), "#{}"},
        {"from the index", at(make_binary(two, 2), 1), "#{AB}"},
        {"31 bytes on one line", counting_binary(31), "#{" + hex_bytes(0, 31) + "}"},
        {"32 bytes", counting_binary(32), "#{\n" + hex_bytes(0, 32) + "\n}"},
        {"33 bytes", counting_binary(33), "#{\n" + hex_bytes(0, 32) + "\n" + hex_bytes(32, 1) + "\n}"},
        {"64 bytes", counting_binary(64), "#{\n" + hex_bytes(0, 32) + "\n" + hex_bytes(32, 32) + "\n}"},
    });
    BinaryBase other(make_integer(8));
    EXPECT_EQ(M(make_binary(two, 2)), "#{01AB}") << "bases other than 2 and 64 mean 16";
}

TEST_F(Mold, BinaryBase2And64) {
    const uint8_t a5[] = {0xA5, 0x01};
    {
        BinaryBase base(make_integer(2));
        // Base 2 writes eight digits per byte, with the most significant bit first.
        EXPECT_EQ(M(make_binary(a5, 2)), "2#{1010010100000001}");
        EXPECT_EQ(F(make_binary(a5, 1)), "2#{10100101}");
    }
    BinaryBase base(make_integer(64));
    EXPECT_EQ(M(make_binary("Hello", 5)), "64#{SGVsbG8=}");
    EXPECT_EQ(M(make_binary("Ma", 2)), "64#{TWE=}");
    EXPECT_EQ(M(make_binary("", 0)), "64#{}");
    std::string a48(48, 'A'), a49(49, 'A'), a96(96, 'A');
    std::string q64(64, 'Q');  // "AAA" encodes as "QUFB"
    std::string line;
    for (int i = 0; i < 16; i++) line += "QUFB";
    // 48 bytes give exactly 64 base-64 characters and still fit on one line. At 49 bytes the last
    // byte moves to a second, padded line and the braces move onto their own lines.
    EXPECT_EQ(M(make_binary(a48.data(), 48)), "64#{" + line + "}");
    EXPECT_EQ(M(make_binary(a49.data(), 49)), "64#{\n" + line + "\nQQ==\n}");
    EXPECT_EQ(M(make_binary(a96.data(), 96)), "64#{\n" + line + "\n" + line + "\n}");
}

TEST_F(Mold, Images) {
    Value none_img = make_value(T_IMAGE);
    // An image with no buffer molds as an empty spec.
    EXPECT_EQ(M(none_img), "make image! []");

    uint8_t px2[8] = {1, 2, 3, 0, 255, 0, 16, 0};
    ImageBuffer b2{2, 1, px2};
    Value img = make_value(T_IMAGE);
    img.img.buf = &b2;
    img.index = 1;  // the index is ignored
    // Pixels take four bytes each. The first three bytes of each pixel go into the colour binary.
    // No alpha binary follows, because every fourth byte here is 0.
    EXPECT_EQ(M(img), "make image! [2x1 #{\n010203FF0010\n}]");

    uint8_t px11[44] = {};
    for (int i = 0; i < 11; i++) px11[i * 4] = uint8_t(i);
    // One nonzero fourth byte, on the last pixel, is enough to make a second binary appear. The
    // expected text shows both binaries breaking after ten pixels.
    px11[10 * 4 + 3] = 0x80;
    ImageBuffer b11{11, 1, px11};
    img.img.buf = &b11;
    std::string rgb;
    for (int i = 0; i < 10; i++) rgb += hex_bytes(i, 1) + "0000";
    EXPECT_EQ(M(img), "make image! [11x1 #{\n" + rgb + "\n0A0000\n} #{\n" + std::string(20, '0') +
                          "\n80\n}]");
}

TEST_F(Mold, Bitsets) {
    Series* s = series_new(SK_BYTES, 32);
    for (int i = 0; i < 32; i++) series_append_byte(s, 0);
    // 'A' is 65, so it sets bit 1 of byte 8, and byte 8 writes as "02". The other 31 bytes are
    // zero: 16 digits before it and 46 after.
    s->bytes['A' >> 3] |= uint8_t(1u << ('A' & 7));
    Value bits = make_series_value(T_BITSET, s);
    EXPECT_EQ(M(bits), "make bitset! #{\n" + std::string(16, '0') + "02" + std::string(46, '0') + "\n}");
    EXPECT_EQ(F(bits), M(bits));
}

// struct! text comes from the foreign interface, also inside blocks.
TEST_F(Mold, StructsByTheForeignInterface) {
    Value st = make_value(T_STRUCT);
    // A struct value with nothing set molds as two empty blocks, and stays that way inside a
    // block.
    EXPECT_EQ(M(st), "make struct! [] []");
    EXPECT_EQ(M(blk({st, make_integer(1)})), "[make struct! [] [] 1]");
}

TEST_F(Mold, AppendsToExistingText) {
    Value out = make_string("x=");
    // mold_append adds to existing text instead of starting a new string, so both calls extend
    // "x=".
    mold_append(out.ser.s, blk({make_integer(1)}), true);
    mold_append(out.ser.s, str("!"), false);
    EXPECT_EQ(text_of(out), "x=[1]!");
    EXPECT_STREQ(mold_text(str("q"), true), "\"q\"");

    // Writing a string into its own series reads only the text it had.
    std::string long_text(40, 'a');
    Value self = str(long_text.c_str());
    // The first call doubles the text to 80 characters. The second starts at index 70 and so reads
    // only the last 10 characters, which it appends quoted.
    mold_append(self.ser.s, self, false);
    mold_append(self.ser.s, at(self, 70), true);
    EXPECT_EQ(text_of(self), long_text + long_text + "\"aaaaaaaaaa\"");
}

// ---- natives ----------------------------------------------------------------

Value call(const char* name, GcVector<Value> args) {
    // The native is looked up by name. A missing one fails the expectation and leaves result unset
    // rather than crashing.
    NativeFn fn = native_impl(name);
    EXPECT_NE(fn, nullptr) << name;
    Value result = make_unset();
    // Arguments are passed as a pointer to the vector's storage plus a count. The native writes
    // its result through the first pointer.
    if (fn) fn(&result, args.data(), int(args.size()));
    return result;
}

TEST_F(Mold, MoldAndFormNatives) {
    Value yes = make_logic(true), no = make_none();
    Value b12 = blk({make_integer(1), make_integer(2)});
    // A true second argument drops the outer brackets of a block or paren. A string keeps its
    // quotes.
    EXPECT_EQ(text_of(call("mold", {b12, yes, no, no})), "1 2");
    EXPECT_EQ(text_of(call("mold", {blk({}), yes, no, no})), "");
    EXPECT_EQ(text_of(call("mold", {blk({w("a")}, T_PAREN), yes, no, no})), "a");
    EXPECT_EQ(text_of(call("mold", {str("ab"), yes, no, no})), "\"ab\"");
    // With only the value passed, the refinement slots are not read and count as off.
    EXPECT_EQ(text_of(call("mold", {b12})), "[1 2]") << "refinements read only past the first slot";
    EXPECT_EQ(text_of(call("mold", {b12, no, no, no})), "[1 2]");
    EXPECT_EQ(text_of(call("form", {b12})), "1 2");
    EXPECT_EQ(call("form", {str("x")}).type, T_STRING);
}

TEST_F(Mold, JoiningNatives) {
    Value b = at(blk({make_integer(1), str("a"), blk({w("b"), w("c")})}), 1);
    // The block's index is 1, yet the expected text starts with 1, so these natives read from the
    // head.
    EXPECT_EQ(text_of(call("reform", {b})), "1 a b c") << "read from the head";
    // Values are formed and joined without separators; the nested block is formed as "b c".
    EXPECT_EQ(text_of(call("rejoin", {b})), "1ab c");
    EXPECT_EQ(text_of(call("join", {b})), "1ab c");
    EXPECT_EQ(text_of(call("join", {str("abc")})), "");
    EXPECT_EQ(text_of(call("reform", {make_integer(5)})), "5");
    EXPECT_EQ(text_of(call("rejoin", {str("s")})), "s");
    EXPECT_EQ(text_of(call("rejoin", {blk({})})), "");
}

TEST_F(Mold, OutputNatives) {
    Value b = blk({make_integer(1), str("x")});
    // Everything printed until GetCapturedStdout is collected into one string, so the order of the
    // calls fixes the expected text.
    testing::internal::CaptureStdout();
    Value r = call("probe", {b});
    call("prin", {str("ab")});
    Value p = call("print", {str("cd")});
    call("print", {blk({}, T_PAREN)});
    // A block is reduced first: its expressions are evaluated.
    call("print", {at(blk({w("skipped"), make_integer(1), w("="), make_integer(2), str("x"),
                           blk({w("y")})}), 1)});
    std::string out = testing::internal::GetCapturedStdout();
    // probe writes the mold and a newline. prin adds no newline. The reduced block evaluates 1 = 2
    // to false, and its nested block is formed as y.
    EXPECT_EQ(out, "[1 \"x\"]\nabcd\n()\nfalse x y\n");
    EXPECT_EQ(r.type, T_BLOCK);
    // probe returns its argument itself, sharing the same series.
    EXPECT_EQ(r.ser.s, b.ser.s);
    EXPECT_EQ(p.type, T_NONE);
}

}  // namespace
