// find, select, sort, the set natives, charset, replace and parse, called
// directly with argument slots laid out by each native's table spec.
#include <gtest/gtest.h>

#include "support.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/native.h"
#include "boot/startup.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "natives/compare.h"
#include "natives/find.h"

namespace tv {
// Declared here so the stack-limit test can lower the limit and then restore it.
extern char* g_stack_limit;
}

using namespace tv;
using namespace tv::test;

namespace {


// ---- value builders ---------------------------------------------------------
Value S(const char* t) { return make_string(t); }
Value I(int64_t n) { return make_integer(n); }
Value C(char c) { return make_char(uint8_t(c)); }
Value W(const char* t) { return make_word(T_WORD, t); }
Value LW(const char* t) { return make_word(T_LIT_WORD, t); }
Value SW(const char* t) { return make_word(T_SET_WORD, t); }
Value DT(int t) { return make_datatype(t); }
// Appends each value in order, then retags the result, so B({...}, T_PAREN) makes a paren with the
// same elements.
Value B(std::initializer_list<Value> xs, uint8_t type = T_BLOCK) {
    Value b = make_block();
    for (const Value& x : xs) series_append_value(b.ser.s, x);
    b.type = type;
    return b;
}
// Adds each byte of a C string, so the zero byte itself can never be added this way.
Value bits(const char* members) {
    Value b = make_bitset();
    for (const char* p = members; *p; p++) bitset_add(b.ser.s, uint8_t(*p));
    return b;
}

// ---- calling a native by its table spec ----------------------------------------
struct Ref {
    // A refinement named without its slash, with the values of its own arguments in spec order.
    const char* name;
    std::vector<Value> args;
};

// Lays out argument slots exactly as the native's spec words: a word beginning with a slash is a
// refinement slot, and every other word is one argument slot. The leading run of plain slots must
// match args in number. A named refinement gets true in its slot and its arguments in the slots
// right after it. For spec words a b /r c, the layout is "", "", "/r", "", and Ref{"r", {I(1)}}
// fills slots 2 and 3.
Value call(const char* name, std::vector<Value> args, std::vector<Ref> refs = {}) {
    int row = native_index(name);
    EXPECT_GE(row, 0) << name;
    std::istringstream spec(k_native_table[row].spec);
    std::vector<std::string> words;
    for (std::string w; spec >> w;) words.push_back(w);
    std::vector<std::string> layout;  // "" for a plain or refinement argument, else "/ref"
    for (const std::string& w : words) layout.push_back(w[0] == '/' ? w : "");
    // Slots start as none, so refinements not asked for, and their arguments, read as none.
    GcVector<Value> slots(layout.size(), make_none());
    size_t plain = 0;
    while (plain < layout.size() && layout[plain].empty()) plain++;
    EXPECT_EQ(args.size(), plain) << name;
    for (size_t i = 0; i < args.size() && i < plain; i++) slots[i] = args[i];
    for (const Ref& r : refs) {
        auto it = std::find(layout.begin(), layout.end(), std::string("/") + r.name);
        EXPECT_NE(it, layout.end()) << r.name;
        // An unknown refinement fails the expectation but is skipped, so the native still runs.
        if (it == layout.end()) continue;
        size_t k = size_t(it - layout.begin());
        slots[k] = make_logic(true);
        for (size_t j = 0; j < r.args.size(); j++) slots[k + 1 + j] = r.args[j];
    }
    Value result = make_unset();
    // The native writes its answer through the result pointer; result starts unset.
    native_impl(name)(&result, slots.data(), int(slots.size()));
    return result;
}

// Text of a string-like value from its index, or "<none>" / "<type>".
std::string text(const Value& v) {
    if (v.type == T_NONE) return "<none>";
    if (!is_string_type(v.type) && v.type != T_BINARY) return std::string("<") + type_name(v) + ">";
    // Reads series_len bytes from the value's index, so a position inside a string shows only the
    // rest of it.
    return std::string(reinterpret_cast<const char*>(v.ser.s->bytes) + v.index, size_t(series_len(v)));
}

// Compact rendering of a block's elements for assertions.
std::string show(const Value& v) {
    // Chars print as #c and strings in braces; blocks and parens are shown recursively from their
    // own index, and other types as their type name in angle brackets.
    switch (v.type) {
        case T_NONE: return "none";
        case T_INTEGER: return std::to_string(v.i);
        case T_CHAR: return std::string("#") + char(v.i);
        case T_LOGIC: return v.i ? "true" : "false";
        case T_WORD: return sym_name(v.word.sym);
        case T_STRING: return "{" + text(v) + "}";
        case T_BLOCK:
        case T_PAREN: {
            std::string out = v.type == T_BLOCK ? "[" : "(";
            for (int32_t i = 0; i < series_len(v); i++) {
                if (i) out += " ";
                out += show(v.ser.s->values[v.index + i]);
            }
            return out + (v.type == T_BLOCK ? "]" : ")");
        }
        default: return std::string("<") + type_name(v) + ">";
    }
}

Value global(const char* name) {
    // Looks the word up by canonical id from the global context, so spelling case does not matter;
    // gives unset when the word is absent.
    Value* slot = chain_find(g_global, sym_canon(intern(name)));
    return slot ? *slot : make_unset();
}

// Run f expecting an error; returns its id ("" when none was raised).
template <class F>
std::string error_of(F&& f) {
    // The frame lives for the whole call, so a raise inside f is caught here and its id returned.
    ErrorFrame frame;
    try {
        f();
    } catch (const ErrorSignal&) {
        return g_error.id;
    }
    return "";
}

// ---- find ------------------------------------------------------------------

struct FindCase {
    const char* what;
    Value target, value;
    std::vector<Ref> refs;
    const char* want;  // text at the result, or "<none>"
};

TEST(Find, TextSearches) {
    Value abcabc = S("abcabc");
    // A few cases need tracing. The star backtracks, so a*c in xaxbxc matches through to the end
    // and /tail gives empty text. A one-character /with string stands for the star only, so ? in
    // b? is literal. /reverse starts looking before its index, so from index 4 it finds the b at
    // 1. An empty value matches at the index, and a string finds nothing in a binary.
    std::vector<FindCase> cases = {
        {"folds case", S("abcd"), S("BC"), {}, "bcd"},
        {"/case keeps case", S("abcd"), S("BC"), {{"case", {}}}, "<none>"},
        {"/tail", S("abcd"), S("bc"), {{"tail", {}}}, "d"},
        {"/match at head", S("abcd"), S("ab"), {{"match", {}}}, "cd"},
        {"/match elsewhere fails", S("abcd"), S("bc"), {{"match", {}}}, "<none>"},
        {"/any star", S("abcde"), S("b*d"), {{"any", {}}}, "bcde"},
        {"/any/tail one-char", S("abcde"), S("b?d"), {{"any", {}}, {"tail", {}}}, "e"},
        {"/any trailing star at head", S("abc"), S("a*"), {{"any", {}}}, "abc"},
        {"/any star backtracks", S("xaxbxc"), S("a*c"), {{"any", {}}, {"tail", {}}}, ""},
        {"/any needs whole pattern", S("abc"), S("a*z"), {{"any", {}}}, "<none>"},
        {"/with custom wildcard", S("abcde"), S("b-d"), {{"with", {S("-")}}}, "bcde"},
        {"/with one char has no ?", S("ab?d"), S("b?"), {{"with", {S("-")}}, {"tail", {}}}, "d"},
        {"/last", abcabc, S("b"), {{"last", {}}}, "bc"},
        {"/reverse from tail", at(abcabc, 6), S("b"), {{"reverse", {}}}, "bc"},
        {"/reverse skips the position itself", at(abcabc, 4), S("b"), {{"reverse", {}}}, "bcabc"},
        {"/reverse run", at(abcabc, 6), S("AB"), {{"reverse", {}}, {"tail", {}}}, "c"},
        {"char folds", S("xyz"), C('Y'), {}, "yz"},
        {"char /case", S("xyZ"), C('z'), {{"case", {}}}, "<none>"},
        {"integer never matches a char", S("a1"), I(1), {}, "<none>"},
        {"bitset", S("hello, world"), bits(",;"), {}, ", world"},
        {"bitset /tail", S("hello, world"), bits(",;"), {{"tail", {}}}, " world"},
        {"/part limits the span", S("abcdef"), S("de"), {{"part", {I(4)}}}, "<none>"},
        {"/part just fits", S("abcdef"), S("de"), {{"part", {I(5)}}}, "def"},
        {"/part as a position", S("abcdef"), C('e'), {{"part", {at(S("zz"), 0)}}}, "<none>"},
        {"search starts at the index", at(S("abab"), 1), S("a"), {}, "ab"},
        {"empty value matches at once", S("abc"), S(""), {}, "abc"},
        {"binary with string", make_binary("abc", 3), S("b"), {}, "<none>"},
        {"binary with bitset", make_binary("abc", 3), bits("c"), {}, "c"},
        {"file target, string value", make_series_value(T_FILE, S("dir/a.txt").ser.s), S(".TXT"), {}, ".txt"},
    };
    // Besides the text, a found result must keep the target's type and series: find returns a
    // position in the target, not a copy.
    for (const FindCase& c : cases) {
        Value r = call("find", {c.target, c.value}, c.refs);
        EXPECT_EQ(text(r), c.want) << c.what;
        if (r.type != T_NONE) {
            EXPECT_EQ(r.type, c.target.type) << c.what;
            EXPECT_EQ(r.ser.s, c.target.ser.s) << c.what << ": the result shares the target";
        }
    }
}

TEST(Find, BlockSearches) {
    // A block value is searched as a run of elements. [2 3] occurs at indices 1 and 3, so /last
    // picks 3, and /tail on the first match lands at index 3 too.
    Value blk = B({I(1), I(2), I(3), I(2), I(3)});
    EXPECT_EQ(show(call("find", {blk, B({I(2), I(3)})})), "[2 3 2 3]");
    EXPECT_EQ(show(call("find", {blk, B({I(2), I(3)})}, {{"last", {}}})), "[2 3]");
    EXPECT_EQ(show(call("find", {blk, B({I(2), I(3)})}, {{"tail", {}}})), "[2 3]");
    EXPECT_EQ(show(call("find", {blk, B({I(3), I(1)})})), "none");
    // A nested block element is not a run, so [2 3] does not match it. A datatype finds the first
    // element of its type, and the decimal 1.0 finds the integer 1.
    EXPECT_EQ(show(call("find", {B({I(1), B({I(2), I(3)})}), B({I(2), I(3)})})), "none");
    EXPECT_EQ(show(call("find", {B({W("a"), I(1), S("x")}), DT(T_STRING)})), "[{x}]");
    EXPECT_EQ(show(call("find", {B({W("a"), I(1)}), make_decimal(1.0)})), "[1]");
    EXPECT_EQ(show(call("find", {B({S("Ab")}), S("aB")})), "[{Ab}]");
    EXPECT_EQ(show(call("find", {B({S("Ab")}), S("aB")}, {{"case", {}}})), "none");
    // /reverse from the tail, index 5, finds the last 2 at index 3, and the run 1 2 is found at
    // the head. An empty block matches at once, /part 2 hides the 3, and a non-series target gives
    // none.
    EXPECT_EQ(show(call("find", {at(blk, 5), I(2)}, {{"reverse", {}}})), "[2 3]");
    EXPECT_EQ(show(call("find", {at(blk, 5), B({I(1), I(2)})}, {{"reverse", {}}})), "[1 2 3 2 3]");
    EXPECT_EQ(show(call("find", {blk, B({})})), "[1 2 3 2 3]");
    EXPECT_EQ(show(call("find", {blk, I(3)}, {{"part", {I(2)}}})), "none");
    EXPECT_EQ(show(call("find", {I(5), I(5)})), "none");
}

TEST(Find, LongTextSearchIsLinear) {
    // A KMP-hostile text and pattern: aaaa...ab in a run of a's. A search
    // that restarted at each position would take n*m steps here.
    std::string hay(4000000, 'a');
    // The capital A checks that case folding still holds in the long search. The match starts at
    // 4000002 - 2001 = 3998001.
    hay += "Ab";
    std::string pat(2000, 'a');
    pat += "b";
    Value r = call("find", {S(hay.c_str()), S(pat.c_str())});
    ASSERT_NE(r.type, T_NONE);
    EXPECT_EQ(r.index, int32_t(hay.size() - pat.size()));
    // Leading-star patterns are tried once, not at every start.
    std::string pat2 = "*" + std::string(50, 'a') + "z";
    // No z occurs in the text, so the answer is none; retrying the 50-letter run after the star
    // from every start would cost far more.
    EXPECT_EQ(call("find", {S(hay.c_str()), S(pat2.c_str())}, {{"any", {}}}).type, T_NONE);
}

TEST(Select, Cases) {
    // select returns the element after the match and none when the match is last. A lit-word does
    // not match a word, text searched with a char gives the next char, and a datatype key matches
    // the string and answers 2.
    Value blk = B({W("a"), I(1), W("b"), I(2)});
    EXPECT_EQ(show(call("select", {blk, W("b")})), "2");
    EXPECT_EQ(show(call("select", {B({W("a"), I(1), W("b")}), W("b")})), "none");
    EXPECT_EQ(show(call("select", {blk, W("A")})), "1");
    EXPECT_EQ(show(call("select", {blk, LW("b")})), "none") << "a lit-word is not a word";
    EXPECT_EQ(show(call("select", {S("abc"), C('b')})), "#c");
    EXPECT_EQ(show(call("select", {S("abc"), C('c')})), "none");
    EXPECT_EQ(show(call("select", {make_binary("ab", 2), bits("a")})), "none");
    EXPECT_EQ(show(call("select", {B({I(1), S("x"), I(2)}), DT(T_STRING)})), "2");
}

// ---- sort ------------------------------------------------------------------

TEST(Sort, BasicForms) {
    EXPECT_EQ(show(call("sort", {B({I(3), I(1), I(2)})})), "[1 2 3]");
    EXPECT_EQ(show(call("sort", {B({I(3), I(1), I(2)})}, {{"reverse", {}}})), "[3 2 1]");
    Value skip = B({I(2), W("b"), I(1), W("a")});
    EXPECT_EQ(show(call("sort", {skip}, {{"skip", {I(2)}}})), "[1 a 2 b]");
    // Sorting from index 1 leaves element 0 alone, returns the same position, and turns 2 1 into 1
    // 2.
    Value nxt = at(B({I(3), I(2), I(1)}), 1);
    Value r = call("sort", {nxt});
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(show(at(r, 0)), "[3 1 2]");
    // /part 3 sorts only the first three elements: 5 4 3 become 3 4 5, and 2 1 stay behind them.
    EXPECT_EQ(show(call("sort", {B({I(5), I(4), I(3), I(2), I(1)})}, {{"part", {I(3)}}})), "[3 4 5 2 1]");
    // /compare with an integer picks the key inside each record.
    Value recs = B({W("x"), I(3), W("y"), I(1), W("z"), I(2)});
    // With /skip 2 the records are [x 3] [y 1] [z 2]; /compare 2 sorts them by their second field,
    // giving 1 2 3.
    EXPECT_EQ(show(call("sort", {recs}, {{"skip", {I(2)}}, {"compare", {I(2)}}})), "[y 1 z 2 x 3]");
    // An incomplete last record stays where it is.
    EXPECT_EQ(show(call("sort", {B({I(2), I(0), I(1), I(0), I(9)})}, {{"skip", {I(2)}}})), "[1 0 2 0 9]");
    // Values that are not blocks come back unchanged.
    EXPECT_EQ(show(call("sort", {I(7)})), "7");
}

TEST(Sort, StringsFoldCaseUnlessAsked) {
    // A and a compare equal once case is folded, so only the last place, b, is checked. With
    // /case, B comes first, ahead of both lowercase strings.
    Value b = call("sort", {B({S("b"), S("A"), S("a")})});
    EXPECT_EQ(show(at(b, 2)), "[{b}]");
    EXPECT_EQ(show(call("sort", {B({S("b"), S("a"), S("B")})}, {{"case", {}}})), "[{B} {a} {b}]");
    // Texts compare from their own index; a shorter equal prefix goes first.
    Value tail_of = at(S("zzab"), 2);
    // tail_of reads ab from index 2 of zzab, and ab is a prefix of abc. The /all expectation below
    // puts integers before the char and the char before the string.
    EXPECT_EQ(show(call("sort", {B({S("abc"), tail_of})})), "[{ab} {abc}]");
    // /all orders different types by type number.
    EXPECT_EQ(show(call("sort", {B({S("x"), I(2), C('c'), I(1)})}, {{"all", {}}})), "[1 2 #c {x}]");
}

TEST(Sort, LineBreakFlagsStayAtTheirPositions) {
    // Before sorting, slots 0 and 2 carry VF_NEWLINE, on values 3 and 2. Afterwards the same slots
    // carry it although different values sit there: flags stay with positions.
    Value b = make_block();
    series_append_value(b.ser.s, I(3), true);
    series_append_value(b.ser.s, I(1), false);
    series_append_value(b.ser.s, I(2), true);
    call("sort", {b});
    ASSERT_EQ(show(b), "[1 2 3]");
    EXPECT_TRUE(b.ser.s->values[0].flags & VF_NEWLINE);
    EXPECT_FALSE(b.ser.s->values[1].flags & VF_NEWLINE);
    EXPECT_TRUE(b.ser.s->values[2].flags & VF_NEWLINE);
}

// The pairwise exchange sort the result must agree with when no two
// different elements compare equal.
void exchange_sort(std::vector<Value>& v, size_t size, bool reverse, int (*cmp)(const Value&, const Value&)) {
    // Compares record heads for every pair i < j and swaps whole records when they are out of
    // order. With distinct keys only one order is possible, so any correct sort must produce it,
    // whether or not it is stable.
    size_t recs = v.size() / size;
    for (size_t i = 0; i < recs; i++)
        for (size_t j = i + 1; j < recs; j++) {
            int c = cmp(v[i * size], v[j * size]);
            if (reverse ? c < 0 : c > 0)
                for (size_t k = 0; k < size; k++) std::swap(v[i * size + k], v[j * size + k]);
        }
}

// Integers go to compare_values; anything else is compared as lowercased text, byte by byte.
int fold_cmp(const Value& a, const Value& b) {
    if (a.type == T_INTEGER) return compare_values(a, b);
    std::string x = text(a), y = text(b);
    for (char& c : x) c = char(std::tolower(c));
    for (char& c : y) c = char(std::tolower(c));
    return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(Sort, AgreesWithExchangeSortOnDistinctKeys) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 60; round++) {
        // Strings on odd rounds, reverse on every third round, and three-element records when
        // round % 4 == 1.
        bool strings = round % 2, reverse = round % 3 == 0;
        size_t size = round % 4 == 1 ? 3 : 1;
        size_t n = 1 + rng() % 40;
        // Keys are a shuffle of 0 to 4n - 1, so the n keys used are distinct.
        std::vector<int> keys(n * 4);
        for (size_t i = 0; i < keys.size(); i++) keys[i] = int(i);
        std::shuffle(keys.begin(), keys.end(), rng);
        std::vector<Value> vals;
        for (size_t i = 0; i < n; i++) {
            // Key 7 gives 100007, and since 7 % 4 is 3 the text becomes D00007. The remaining five
            // digits differ for every key below 160, so folding case keeps keys distinct.
            std::string s = std::to_string(100000 + keys[i]);
            s[0] = "aBcD"[keys[i] % 4];  // mixed case, distinct after folding
            vals.push_back(strings ? S(s.c_str()) : I(keys[i]));
            // Fields after the head are random 0 to 2 and play no part in the order.
            for (size_t k = 1; k < size; k++) vals.push_back(I(int(rng() % 3)));
        }
        Value b = make_block();
        for (const Value& v : vals) series_append_value(b.ser.s, v);
        std::vector<Ref> refs;
        if (reverse) refs.push_back({"reverse", {}});
        if (size > 1) refs.push_back({"skip", {I(int64_t(size))}});
        call("sort", {b}, refs);
        exchange_sort(vals, size, reverse, fold_cmp);
        for (size_t i = 0; i < vals.size(); i++)
            ASSERT_TRUE(equal_values(b.ser.s->values[i], vals[i], true)) << "round " << round << " at " << i;
    }
}

TEST(Sort, LargeSortedAndReversedInputsAreFast) {
    // Quadratic behaviour on 300k presorted elements would take minutes.
    const int n = 300000;
    for (int pass = 0; pass < 3; pass++) {
        Value b = make_block(n);
        for (int i = 0; i < n; i++) {
            // Pass 0 is ascending, pass 1 descends from n down to 1, and pass 2 scrambles the keys
            // by multiplying modulo n.
            int64_t k = pass == 0 ? i : (pass == 1 ? n - i : (int64_t(i) * 7919) % n);
            // Pass 2 mixes in a decimal so the general path is timed too.
            series_append_value(b.ser.s, pass == 2 && i == 0 ? make_decimal(0.5) : I(k));
        }
        call("sort", {b});
        // Only the order is checked: no neighbouring pair may compare greater.
        for (int i = 1; i < n; i++)
            ASSERT_LE(compare_values(b.ser.s->values[i - 1], b.ser.s->values[i]), 0) << pass << " at " << i;
    }
}

TEST(Sort, ComparatorFunction) {
    // A native comparator: lesser? answers true when its first argument is
    // smaller, which counts that argument as greater - so a descending order.
    Value lesser = global("lesser?");
    ASSERT_EQ(lesser.type, T_NATIVE);
    EXPECT_EQ(show(call("sort", {B({I(2), I(3), I(1)})}, {{"compare", {lesser}}})), "[3 2 1]");
    Value greater = global("greater?");
    EXPECT_EQ(show(call("sort", {B({I(2), I(3), I(1)})}, {{"compare", {greater}}})), "[1 2 3]");
    // An inconsistent comparator (always true) must not break anything.
    Value b = make_block();
    for (int i = 0; i < 500; i++) series_append_value(b.ser.s, I(i % 17));
    // not-equal? answers true for nearly every pair; the sort must still finish and keep all 500
    // elements.
    call("sort", {b}, {{"compare", {global("not-equal?")}}});
    EXPECT_EQ(series_len(b), 500);
}

// ---- sets ------------------------------------------------------------------

TEST(Sets, Blocks) {
    // unique treats integer 1 and decimal 1.0 as one value but keeps a and A apart. intersect
    // keeps duplicates from its first set, and difference keeps what lies in only one of the two.
    EXPECT_EQ(show(call("unique", {B({I(1), make_decimal(1.0), S("a"), S("A")})})), "[1 {a} {A}]");
    EXPECT_EQ(show(call("union", {B({I(1), I(2), I(2)}), B({I(2), I(3)})})), "[1 2 3]");
    EXPECT_EQ(show(call("intersect", {B({I(1), I(1), I(2)}), B({I(1)})})), "[1 1]");
    EXPECT_EQ(show(call("difference", {B({I(1), I(2)}), B({I(2), I(3)})})), "[1 3]");
    EXPECT_EQ(show(call("exclude", {B({I(1), I(2), I(3)}), B({I(2)})})), "[1 3]");
    // Set natives fold case for strings and chars, and read from the head.
    EXPECT_EQ(show(call("union", {B({S("a"), C('x')}), B({S("A"), C('X'), S("b")})})), "[{a} #x {b}]");
    EXPECT_EQ(show(call("exclude", {at(B({I(1), I(2)}), 1), B({I(2)})})), "[1]");
    // A datatype searched for matches every value of that type in the
    // other set; a datatype element of the other set matches only itself.
    EXPECT_EQ(show(call("exclude", {B({DT(T_INTEGER), S("s")}), B({I(1)})})), "[{s}]");
    EXPECT_EQ(show(call("exclude", {B({I(1), S("s"), I(2)}), B({DT(T_INTEGER)})})), "[1 {s} 2]");
    // The word A folds to a and is not added again, but a lit-word is another type and is added. A
    // non-block first argument comes back as it is.
    EXPECT_EQ(show(call("union", {B({W("a")}), B({W("A"), LW("a")})})), "[a <lit-word!>]");
    EXPECT_EQ(show(call("union", {I(1), B({})})), "1");
    // Many distinct values stay fast and correct.
    Value big = make_block();
    // 200000 integers cycle through 1000 values. unique leaves 1000, and intersect keeps every
    // occurrence of 5 and 999, 200 apiece, 400 in all.
    for (int i = 0; i < 200000; i++) series_append_value(big.ser.s, I(i % 1000));
    EXPECT_EQ(series_len(call("unique", {big})), 1000);
    EXPECT_EQ(series_len(call("intersect", {big, B({I(5), I(999)})})), 400);
}

TEST(Sets, Bitsets) {
    Value a = bits("abc"), b = bits("bcd");
    // Lists the members by testing all 256 byte values.
    auto members = [](const Value& v) {
        std::string out;
        for (int c = 0; c < 256; c++)
            if (bitset_has(v.ser.s, uint8_t(c))) out += char(c);
        return out;
    };
    EXPECT_EQ(members(call("union", {a, b})), "abcd");
    EXPECT_EQ(members(call("intersect", {a, b})), "bc");
    EXPECT_EQ(members(call("difference", {a, b})), "ad");
    EXPECT_EQ(members(call("exclude", {a, b})), "a");
    EXPECT_EQ(members(a), "abc") << "operands are not changed";
    // The block mixes a char, a string, the words p - r as the range p through r, a binary byte
    // and a bitset, and the expected members are their union. A bare string, two lines below,
    // gives an empty set.
    Value cs = call("charset", {B({C('z'), S("ab\xC3"), W("p"), W("-"), W("r"), make_binary("\x01", 1), bits("!")})});
    EXPECT_EQ(members(cs), std::string("\x01!abpqrz"));
    EXPECT_EQ(members(call("charset", {S("abc")})), "");
}

TEST(Replace, NativeRule) {
    // The expected results are fixed exactly. A string target with an integer as the value to
    // replace comes back unchanged.
    EXPECT_EQ(show(call("replace", {B({I(1), I(2), I(9), I(9), I(1), I(5)}), I(1), I(0)})), "[0 9 1 5]");
    EXPECT_EQ(show(call("replace", {S("abc"), I(1), I(0)})), "{abc}");
}

// ---- parse -----------------------------------------------------------------

Value parse(const Value& input, const Value& rules, std::vector<Ref> refs = {}) {
    return call("parse", {input, rules}, refs);
}

TEST(Parse, TextRules) {
    Value digit = bits("0123456789");
    struct Case {
        const char* what;
        Value input, rules;
        std::vector<Ref> refs;
        bool want;
    };
    // Without /all, spaces between matches are skipped, and a parse is true only when the rules
    // consume the whole input. An integer before a rule is a count, two integers a range, and a
    // zero count skips its rule. A datatype rule matches any single char in text, and keywords
    // match with case, so SKIP is an unknown word.
    std::vector<Case> cases = {
        {"spaces skipped", S("a b c"), B({S("a"), S("b"), S("c")}), {}, true},
        {"/all keeps spaces", S("a b c"), B({S("a"), S("b"), S("c")}), {{"all", {}}}, false},
        {"case folds", S("xyz"), B({S("X"), S("Y"), S("Z")}), {}, true},
        {"/case", S("xyz"), B({S("X"), S("Y"), S("Z")}), {{"case", {}}}, false},
        {"some", S("aaab"), B({W("some"), S("a"), S("b")}), {}, true},
        {"some needs one", S("b"), B({W("some"), S("a"), S("b")}), {}, false},
        {"any allows none", S("b"), B({W("any"), S("a"), S("b")}), {}, true},
        {"prefix only is false", S("abc"), B({S("a")}), {}, false},
        {"to end", S("abc"), B({S("a"), W("to"), W("end")}), {}, true},
        {"alternative", S("ab"), B({S("x"), W("|"), S("ab")}), {}, true},
        {"no alternative matches", S("ab"), B({S("x"), W("|"), S("y")}), {}, false},
        {"not", S("ab"), B({W("not"), S("b"), W("skip"), S("b")}), {}, true},
        {"and", S("ab"), B({W("and"), S("a"), S("ab")}), {}, true},
        {"count too few", S("a"), B({I(3), S("a")}), {}, false},
        {"count exact", S("aaa"), B({I(3), S("a")}), {}, true},
        {"range", S("aaa"), B({I(2), I(4), C('a')}), {}, true},
        {"range too many", S("aaaaa"), B({I(2), I(4), C('a')}), {}, false},
        {"zero count skips its rule", S("b"), B({I(0), S("a"), S("b")}), {}, true},
        {"bitset", S("123"), B({W("some"), digit}), {}, true},
        {"datatype is any char", S("ab"), B({DT(T_INTEGER), DT(T_WORD)}), {}, true},
        {"thru", S("abcd"), B({W("thru"), S("BC"), S("d")}), {}, true},
        {"to keeps the match", S("abcd"), B({W("to"), C('c'), S("cd")}), {}, true},
        {"to a block rule", S("xxab"), B({W("to"), B({S("b"), W("|"), S("a")}), S("ab")}), {}, true},
        {"to fails", S("abc"), B({W("to"), S("z"), W("to"), W("end")}), {}, false},
        {"empty string not at end", S(""), B({S("")}), {}, false},
        {"opt", S("b"), B({W("opt"), S("a"), S("b")}), {}, true},
        {"end mid input", S("ab"), B({S("a"), W("end")}), {}, false},
        {"skip at end", S("a"), B({W("skip"), W("skip")}), {}, false},
        {"binary input", make_binary("ab", 2), B({C('a'), make_binary("b", 1)}), {}, true},
        {"binary rule on string input", S("ab"), B({C('a'), make_binary("b", 1)}), {}, false},
        {"nested alternatives", S("acd"), B({S("a"), B({S("b"), W("|"), S("c")}), S("d")}), {}, true},
        {"unknown word fails on text", S("a"), B({W("no-such-rule-word")}), {}, false},
        {"keywords are case-sensitive", S("a"), B({W("SKIP")}), {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(show(parse(c.input, c.rules, c.refs)), c.want ? "true" : "false") << c.what;
}

TEST(Parse, CopySetAndPositions) {
    // thru b leaves the position at c, so copy px to end copies just c.
    EXPECT_EQ(show(parse(S("abc"), B({W("thru"), S("b"), W("copy"), W("px"), W("to"), W("end")}))), "true");
    EXPECT_EQ(text(global("px")), "c");
    // to b stops before b and skip takes it, so py is b.
    parse(S("abc"), B({W("to"), S("b"), W("copy"), W("py"), W("skip"), W("to"), W("end")}));
    EXPECT_EQ(text(global("py")), "b");
    // any x matches nothing here, and a copy of nothing is none rather than empty text.
    parse(S("abc"), B({W("copy"), W("pz"), W("any"), S("x"), W("to"), W("end")}));
    EXPECT_EQ(show(global("pz")), "none") << "copy of nothing is none";
    Value input = S("abc");
    // A set-word in the rules stores the current position in the input itself: the same series, at
    // index 0 before skip and index 1 after it.
    parse(input, B({SW("pp"), W("skip"), W("to"), W("end")}));
    Value pp = global("pp");
    EXPECT_EQ(pp.ser.s, input.ser.s);
    EXPECT_EQ(pp.index, 0);
    parse(input, B({W("skip"), SW("pq"), W("to"), W("end")}));
    EXPECT_EQ(global("pq").index, 1);
    // Block input: copy gives a block, set gives the first element.
    Value blk = B({I(1), W("two"), S("three")});
    // On block input copy gives a block of the matched elements, and set gives the first matched
    // element.
    EXPECT_EQ(show(parse(blk, B({W("set"), W("ps"), DT(T_INTEGER), W("copy"), W("pc"), W("to"), W("end")}))),
              "true");
    EXPECT_EQ(show(global("ps")), "1");
    EXPECT_EQ(show(global("pc")), "[two {three}]");
    // copy on binary input gives a binary.
    parse(make_binary("xy", 2), B({W("copy"), W("pb"), W("to"), W("end")}));
    EXPECT_EQ(global("pb").type, T_BINARY);
    // set used on text input raises invalid-arg, with set as its first argument.
    EXPECT_EQ(error_of([&] { parse(S("a"), B({W("set"), W("x"), W("skip")})); }), "invalid-arg");
    EXPECT_EQ(g_error.arg1, "set");
}

TEST(Parse, BlockInput) {
    // Datatype rules match one element each. into parses a block element in place and fails if its
    // rule leaves elements unconsumed; into also descends into a string element.
    Value blk = B({I(1), W("two"), S("three")});
    EXPECT_EQ(show(parse(blk, B({DT(T_INTEGER), DT(T_WORD), DT(T_STRING)}))), "true");
    EXPECT_EQ(show(parse(B({I(1), B({I(2)})}), B({DT(T_INTEGER), W("into"), B({DT(T_INTEGER)})}))), "true");
    EXPECT_EQ(show(parse(B({I(1), B({I(2), I(3)})}), B({DT(T_INTEGER), W("into"), B({DT(T_INTEGER)})}))), "false");
    EXPECT_EQ(show(parse(B({S("a b")}), B({W("into"), B({S("a"), S("b")})}))), "true");
    // A lit-word rule matches a word, and words, strings and chars compare with case folded unless
    // /case is given.
    EXPECT_EQ(show(parse(B({W("foo"), W("Bar")}), B({LW("foo"), W("bar")}))), "true");
    EXPECT_EQ(show(parse(B({S("ABC"), C('x')}), B({S("abc"), C('X')}))), "true");
    EXPECT_EQ(show(parse(B({S("ABC")}), B({S("abc")}), {{"case", {}}})), "false");
    EXPECT_EQ(show(parse(B({I(1), make_decimal(2.0)}), B({make_decimal(1.0), I(2)}))), "false")
        << "integers in rules are counts";
    EXPECT_EQ(show(parse(B({make_decimal(1.5)}), B({make_decimal(1.5)}))), "true");
    // Two none! rules accept an integer and a string here. A non-series input makes parse answer
    // false.
    EXPECT_EQ(show(parse(B({I(7), S("x")}), B({DT(T_NONE), DT(T_NONE)}))), "true");
    EXPECT_EQ(show(parse(I(7), B({}))), "false");
}

TEST(Parse, VariablesAndParens) {
    Context* g = g_global;
    // A word naming a bitset or block is used as that rule, and r-word in turn uses r-digits.
    context_set(g, intern("r-digits"), bits("0123456789"));
    context_set(g, intern("r-word"), B({W("some"), W("r-digits")}));
    // Spaces are skipped between repetitions too, unless /all.
    EXPECT_EQ(show(parse(S("12 34"), B({W("r-word")}))), "true");
    // With /all, the space between the two tokens must be matched explicitly.
    EXPECT_EQ(show(parse(S("12 34"), B({W("r-word"), W("r-word")}), {{"all", {}}})), "false");
    EXPECT_EQ(show(parse(S("12 34"), B({W("r-word"), C(' '), W("r-word")}), {{"all", {}}})), "true");
    context_set(g, intern("r-count"), I(0));
    // (r-count: 5) evaluated once per match.
    Value paren = B({SW("r-count"), I(5)}, T_PAREN);
    // The paren runs when parse reaches it after matching a, and sets r-count to 5.
    EXPECT_EQ(show(parse(S("ab"), B({S("a"), paren, S("b")}))), "true");
    EXPECT_EQ(show(global("r-count")), "5");
    // An integer variable is not a count: the word matches itself in blocks.
    context_set(g, intern("r-n"), I(2));
    // r-n holding 2 is not read as a count, so on text the rule fails, while on block input the
    // word r-n matches itself.
    EXPECT_EQ(show(parse(S("aa"), B({W("r-n"), S("a")}))), "false");
    EXPECT_EQ(show(parse(B({W("r-n")}), B({W("r-n")}))), "true");
}

TEST(Parse, SplitMode) {
    // Given a string or char as rules with /all, parse splits the input at each delimiter. Empty
    // pieces stay, a trailing delimiter leaves a final empty piece, and a char delimiter does not
    // fold case, so X does not split. Without /all the answer is false.
    EXPECT_EQ(show(parse(S("a,b,,c"), S(","), {{"all", {}}})), "[{a} {b} {} {c}]");
    EXPECT_EQ(show(parse(S("a,b"), S(","))), "false");
    EXPECT_EQ(show(parse(S("a--b--"), S("--"), {{"all", {}}})), "[{a} {b} {}]");
    EXPECT_EQ(show(parse(S("aXbxc"), C('x'), {{"all", {}}})), "[{aXb} {c}]");
    Value in = S("abc");
    // An empty delimiter gives a block whose first piece shares the input's series.
    Value r = parse(in, S(""), {{"all", {}}});
    ASSERT_EQ(r.type, T_BLOCK);
    EXPECT_EQ(r.ser.s->values[0].ser.s, in.ser.s);
}

TEST(Parse, RecursiveRulesAndStackLimit) {
    // Rules that name themselves: balanced brackets.
    Value self_ref = B({C('['), W("any"), W("r-nest"), C(']')});
    context_set(g_global, intern("r-nest"), self_ref);
    EXPECT_EQ(show(parse(S("[[][[]]]"), B({W("r-nest")}))), "true");
    EXPECT_EQ(show(parse(S("[[][[]]"), B({W("r-nest")}))), "false");
    // A rule that calls itself without consuming input must end in an error.
    char* saved = g_stack_limit;
    // The limit is set 1 MiB below this frame so the runaway recursion reaches it quickly; the old
    // limit is put back afterwards.
    g_stack_limit = static_cast<char*>(__builtin_frame_address(0)) - (1 << 20);
    context_set(g_global, intern("r-loop"), B({W("r-loop")}));
    EXPECT_EQ(error_of([&] { parse(S("x"), B({W("r-loop")})); }), "stack-overflow");
    g_stack_limit = saved;
}

TEST(Parse, LargeInputTokenises) {
    std::string src;
    // Builds 200000 tokens. With /all, skip consumes each space and copy keeps only the latest
    // token, so r-tok ends as word82, since 199999 % 97 is 82.
    for (int i = 0; i < 200000; i++) src += "word" + std::to_string(i % 97) + " ";
    context_set(g_global, intern("r-alpha"), bits("abcdefghijklmnopqrstuvwxyz0123456789"));
    Value rules = B({W("any"), B({W("copy"), W("r-tok"), W("some"), W("r-alpha"), W("|"), W("skip")})});
    EXPECT_EQ(show(parse(S(src.c_str()), rules, {{"all", {}}})), "true");
    EXPECT_EQ(text(global("r-tok")), "word" + std::to_string(199999 % 97));
}

}  // namespace
