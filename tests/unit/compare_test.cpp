// equal_values, compare_values, match_value and same_values over tables of
// value pairs built directly (no scanner needed).
#include <gtest/gtest.h>

#include "support.h"

#include <cmath>

#include "boot/startup.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "natives/compare.h"

using namespace tv;
using namespace tv::test;

namespace {


// Builds a word-family value of the given type from its spelling, so one helper covers words,
// lit-words, set-words and refinements.
Value word(const char* t, uint8_t type = T_WORD) { return make_word(type, t); }
// Copies each int into a byte buffer, keeping only its low 8 bits, and makes a tuple whose length
// is the number of items given, so {1, 2, 3} and {1, 2, 3, 255} differ in length.
Value tuple(std::initializer_list<int> xs) {
    uint8_t b[10];
    int n = 0;
    for (int x : xs) b[n++] = uint8_t(x);
    return make_tuple_n(b, n);
}
// The cases below read zone as a minute offset: 10:00 at zone 120 and 08:00 at zone 0 name the
// same instant, so they compare equal.
Value date(int64_t day, int64_t secs, int zone) { return make_date(day, true, secs, 0, zone); }

// One equality row: loose is the expected equal_values result with strict false, strict the result
// with strict true.
struct EqCase {
    const char* what;
    Value a, b;
    bool loose, strict;
};

}  // namespace

// Loose equality lets integer meet decimal, and word spellings differ only in case; strict
// equality still ignores word case but not integer against decimal.
TEST(EqualValues, TableOfPairs) {
    // The row for 2^53+1 against the double 2^53 expects false, so equality does not round the
    // integer to a double, where both would be 9007199254740992.
    const double nan = std::nan("");
    // Cut at index 9 of a 3-character string, this value sits past the tail and must equal the
    // empty string.
    Value shared = str("abc");
    EqCase cases[] = {
        {"1 = 1.0", make_integer(1), make_decimal(1.0), true, false},
        {"1.0 = 1", make_decimal(1.0), make_integer(1), true, false},
        {"1 = 2.0", make_integer(1), make_decimal(2.0), false, false},
        {"big integer vs its double", make_integer((int64_t(1) << 53) + 1), make_decimal(double(int64_t(1) << 53)), false, false},
        {"0.0 = -0.0", make_decimal(0.0), make_decimal(-0.0), true, true},
        {"NaN never equal", make_decimal(nan), make_decimal(nan), false, false},
        {"none = none", make_none(), make_none(), true, true},
        {"unset = unset", make_unset(), make_unset(), true, true},
        {"none vs unset", make_none(), make_unset(), false, false},
        {"1 vs $1", make_integer(1), make_money(10000), false, false},
        {"$1 = $1", make_money(10000), make_money(10000), true, true},
        {"char a vs A", make_char('a'), make_char('A'), false, false},
        {"char 200 = char 200", make_char(200), make_char(200), true, true},
        {"{abc} vs {ABC}", str("abc"), str("ABC"), false, false},
        {"{abc} = {abc}", str("abc"), str("abc"), true, true},
        {"next {xbc} = {bc}", at(str("xbc"), 1), str("bc"), true, true},
        {"string vs file same text", str("abc"), str("abc", T_FILE), false, false},
        {"file = file", str("a/b", T_FILE), str("a/b", T_FILE), true, true},
        {"index past tail equals empty", at(shared, 9), str(""), true, true},
        {"binary equal", make_binary("\x01\x02", 2), make_binary("\x01\x02", 2), true, true},
        {"binary different", make_binary("\x01\x02", 2), make_binary("\x01\x03", 2), false, false},
        {"'abc = 'ABC", word("abc"), word("ABC"), true, true},
        {"word vs lit-word", word("abc"), word("abc", T_LIT_WORD), false, false},
        {"refinement case", word("Only", T_REFINEMENT), word("only", T_REFINEMENT), true, true},
        {"[1 2] = [1 2.0]", blk({make_integer(1), make_integer(2)}), blk({make_integer(1), make_decimal(2.0)}), true, false},
        {"[1] vs paren [1]", blk({make_integer(1)}), blk({make_integer(1)}, T_PAREN), false, false},
        {"[1] vs [1 2]", blk({make_integer(1)}), blk({make_integer(1), make_integer(2)}), false, false},
        {"nested blocks", blk({blk({str("a")})}), blk({blk({str("a")})}), true, true},
        {"nested blocks differ", blk({blk({str("a")})}), blk({blk({str("A")})}), false, false},
        {"paths spelled alike", blk({word("a"), word("b")}, T_PATH), blk({word("a"), word("b")}, T_PATH), true, true},
        {"paths differ", blk({word("a"), word("b")}, T_PATH), blk({word("a"), word("c")}, T_PATH), false, false},
        {"1.2.3 = 1.2.3", tuple({1, 2, 3}), tuple({1, 2, 3}), true, true},
        {"1.2.3 vs 1.2.3.255 (length differs)", tuple({1, 2, 3}), tuple({1, 2, 3, 255}), false, false},
        {"1x2 = 1x2", make_pair(1, 2), make_pair(1, 2), true, true},
        {"1x2 vs 2x1", make_pair(1, 2), make_pair(2, 1), false, false},
        {"time nanos differ", make_time(10, 1), make_time(10, 2), false, false},
        {"dates: same instant in two zones", date(10957, 10 * 3600, 120), date(10957, 8 * 3600, 0), true, true},
        {"dates differ", date(10957, 10 * 3600, 0), date(10957, 8 * 3600, 0), false, false},
        {"true = true", make_logic(true), make_logic(true), true, true},
        {"true vs false", make_logic(true), make_logic(false), false, false},
        {"integer! = number!", make_datatype(T_INTEGER), make_datatype(T_INTEGER), true, true},
        {"integer! vs string!", make_datatype(T_INTEGER), make_datatype(T_STRING), false, false},
    };
    // Streaming c.what names the failing row, since one loop checks every pair twice.
    for (const EqCase& c : cases) {
        EXPECT_EQ(equal_values(c.a, c.b, false), c.loose) << c.what;
        EXPECT_EQ(equal_values(c.a, c.b, true), c.strict) << c.what << " (strict)";
    }
}

// Two fresh contexts under the same parent still differ, so objects are equal only when they are
// the same object.
TEST(EqualValues, ObjectsAndBitsetsCompareByIdentity) {
    Value o1 = make_object(context_new(g_global));
    Value o2 = make_object(context_new(g_global));
    EXPECT_TRUE(equal_values(o1, o1, false));
    EXPECT_FALSE(equal_values(o1, o2, false));
    Value bits = make_binary(std::string(32, '\0').data(), 32);
    // Retyping a binary keeps its series, which makes a bitset over the same 32 zero bytes.
    bits.type = T_BITSET;
    Value bits2 = make_binary(std::string(32, '\0').data(), 32);
    bits2.type = T_BITSET;
    // Bitsets ignore the index: the same series cut at 3 is equal, while an equal-content copy is
    // not.
    EXPECT_TRUE(equal_values(bits, at(bits, 3), false));
    EXPECT_FALSE(equal_values(bits, bits2, false));
}

// same_values asks for one series at one index; for non-series values it acts as strict equality,
// except that word case is ignored.
TEST(SameValues, SeriesByIdentityOthersStrict) {
    Value a = str("abc");
    Value copy = str("abc");
    EXPECT_TRUE(same_values(a, a));
    EXPECT_FALSE(same_values(a, copy));
    EXPECT_TRUE(same_values(at(a, 1), at(a, 1)));
    EXPECT_FALSE(same_values(a, at(a, 1)));
    // Only the type tag changes, so both values share one series and index, and the differing
    // types do not stop them being the same.
    Value as_bin = a;
    as_bin.type = T_BINARY;  // same series seen as a binary
    EXPECT_TRUE(same_values(a, as_bin));
    EXPECT_TRUE(same_values(make_integer(3), make_integer(3)));
    EXPECT_FALSE(same_values(make_integer(1), make_decimal(1.0)));
    // Words that differ only in case count as the same, as in strict equality.
    EXPECT_TRUE(same_values(word("x"), word("X")));
}

// want is -1, 0 or 1; 0 covers both equal and incomparable pairs.
struct CmpCase {
    const char* what;
    Value a, b;
    int want;
};

// Integer and decimal values compare by number, and NaN yields 0 against anything.
TEST(CompareValues, TableOfPairs) {
    Value abc = str("abc");
    CmpCase cases[] = {
        {"1 < 2", make_integer(1), make_integer(2), -1},
        {"int64 extremes", make_integer(INT64_MIN), make_integer(INT64_MAX), -1},
        {"2 > 1.5", make_integer(2), make_decimal(1.5), 1},
        {"1.0 = 1", make_decimal(1.0), make_integer(1), 0},
        {"NaN is 0", make_decimal(std::nan("")), make_integer(1), 0},
        {"char a > A", make_char('a'), make_char('A'), 1},
        {"char 200 > 100 unsigned", make_char(200), make_char(100), 1},
        {"words ignore case", word("Apple"), word("apple"), 0},
        {"word types mix", word("abc", T_SET_WORD), word("ABD", T_LIT_WORD), -1},
        {"word prefix shorter first", word("ab"), word("abc"), -1},
        {"words fold to lower case: '_' before Z", word("_"), word("Z"), -1},
        {"pairs by x", make_pair(1, 9), make_pair(2, 0), -1},
        {"pairs then y", make_pair(1, 9), make_pair(1, 3), 1},
        {"tuple 1.2.3 < 1.2.4", tuple({1, 2, 3}), tuple({1, 2, 4}), -1},
        {"tuple filler 255 vs 7", tuple({1, 2, 3}), tuple({1, 2, 3, 7}), 1},
        {"dates by instant", date(10957, 10 * 3600, 120), date(10957, 8 * 3600, 0), 0},
        {"dates later", date(10958, 0, 0), date(10957, 86399, 0), 1},
        {"time nanos", make_time(5, 1), make_time(5, 0), 1},
        {"money", make_money(-5), make_money(3), -1},
        {"{abc} < {abd}", str("abc"), str("abd"), -1},
        {"{B} < {a} byte order", str("B"), str("a"), -1},
        {"shorter string first", str("ab"), str("abc"), -1},
        {"next {abc} vs {abc} from head", at(abc, 1), abc, 0},
        {"1 vs $2 incomparable", make_integer(1), make_money(20000), 0},
        {"blocks incomparable", blk({make_integer(1)}), blk({make_integer(2)}), 0},
        {"files not ordered", str("a", T_FILE), str("b", T_FILE), 0},
        {"logic not ordered", make_logic(false), make_logic(true), 0},
        {"decimal vs money not ordered", make_decimal(1.5), make_money(20000), 0},
    };
    // The swapped check demands antisymmetry, so incomparable pairs must give 0 in both orders.
    for (const CmpCase& c : cases) {
        EXPECT_EQ(compare_values(c.a, c.b), c.want) << c.what;
        EXPECT_EQ(compare_values(c.b, c.a), -c.want) << c.what << " (swapped)";
    }
    // With the third argument false, strings fold case: 'B' becomes 'b' (98), which is above 'a'
    // (97), and ABC ties abc.
    EXPECT_EQ(compare_values(str("B"), str("a"), false), 1);
    EXPECT_EQ(compare_values(str("ABC"), str("abc"), false), 0);
}

// A datatype matches values of exactly that type; chars and strings fold case unless the third
// argument is true, and the string's index is respected.
TEST(MatchValue, DatatypesCaseFoldingAndFallback) {
    EXPECT_TRUE(match_value(str("a"), make_datatype(T_STRING), false));
    EXPECT_FALSE(match_value(str("a", T_FILE), make_datatype(T_STRING), false));
    EXPECT_TRUE(match_value(make_char('a'), make_char('A'), false));
    EXPECT_FALSE(match_value(make_char('a'), make_char('A'), true));
    EXPECT_TRUE(match_value(str("ABC"), str("abc"), false));
    EXPECT_TRUE(match_value(at(str("xabc"), 1), str("ABC"), false));
    EXPECT_FALSE(match_value(str("ABC"), str("abc"), true));
    // Length still counts when folding: ABC does not match abcd.
    EXPECT_FALSE(match_value(str("ABC"), str("abcd"), false));
    // other string-like types compare exactly even when folding is asked
    EXPECT_FALSE(match_value(str("A", T_FILE), str("a", T_FILE), false));
    // Even with true, match_value falls back to equality that lets integer 1 match decimal 1.0 and
    // ignores word case.
    EXPECT_TRUE(match_value(make_integer(1), make_decimal(1.0), true));
    EXPECT_TRUE(match_value(word("b"), word("B"), true));
}

namespace tv {
// Declared here so the test can lower the recursion limit that comparisons check against.
extern char* g_stack_limit;
}

// Blocks on a cycle compare without running round it; nesting that is
// merely deep still stops at the stack limit with an error, not a crash.
TEST(EqualValues, CyclesCompareAndDeepNestingRaisesStackOverflow) {
    // a and b each hold 1 followed by themselves, so they have the same shape; c holds 2 and
    // itself, so it differs before the cycle is reached.
    Value a = blk({make_integer(1)});
    Value b = blk({make_integer(1)});
    series_append_value(a.ser.s, a);
    series_append_value(b.ser.s, b);
    Value c = blk({make_integer(2)});
    series_append_value(c.ser.s, c);
    // 50000 levels of acyclic nesting, enough to pass a 1 MiB limit while the cyclic blocks stay
    // shallow.
    Value deep1 = blk({}), deep2 = blk({});
    for (int i = 0; i < 50000; i++) {
        deep1 = blk({deep1});
        deep2 = blk({deep2});
    }
    // The address of this local gives the present stack depth; the limit goes 1 MiB below it, and
    // the old value is kept for restoring.
    char here;
    char* saved = g_stack_limit;
    // allow about 1 MiB of recursion (an address, never dereferenced)
    g_stack_limit = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(&here) - (uintptr_t(1) << 20));
    bool raised = false;
    // Each result starts as the opposite of what is expected, so a throw that skips its assignment
    // makes the check fail.
    bool ab = false, ac = true, strict_ab = false;
    // The cyclic comparisons run first, because the deep comparison is expected to throw and would
    // skip anything after it.
    try {
        ErrorFrame frame;
        ab = equal_values(a, b, false);
        strict_ab = equal_values(a, b, true);
        ac = equal_values(a, c, false);
        // Only this call is expected to raise; its result is never used.
        equal_values(deep1, deep2, false);
    } catch (const ErrorSignal&) {
        raised = true;
    }
    // The limit is restored before any expectation runs, so later tests see the normal stack
    // bound.
    g_stack_limit = saved;
    EXPECT_TRUE(ab);
    EXPECT_TRUE(strict_ab);
    EXPECT_FALSE(ac);
    EXPECT_TRUE(raised);
    // The raised error leaves its id in g_error, which confirms the failure was the stack guard
    // and not some other error.
    EXPECT_EQ(g_error.id, "stack-overflow");
}
