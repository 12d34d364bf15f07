// Series primitives, contexts and the name pool.
#include <gtest/gtest.h>

#include "support.h"

#include <cstring>
#include <string>
#include <vector>

#include "boot/startup.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"

using namespace tv;
using namespace tv::test;

namespace {

// Builds a value series holding 0 to n-1 from a capacity of 8, so ten elements already force
// growth. The third argument is true for odd indices, which gives those elements VF_NEWLINE; the
// insert test below relies on element 1 carrying it.
Series* ints(int n) {
    Series* s = series_new(SK_VALUES, 8);
    for (int i = 0; i < n; i++) series_append_value(s, make_integer(i), i % 2 == 1);
    return s;
}
}  // namespace

// Zero and negative requested capacities both come out as 1, for value and text series alike.
TEST(Series, CapacityNeverBelowOne) {
    EXPECT_EQ(series_new(SK_VALUES, 0)->capacity, 1);
    EXPECT_EQ(series_new(SK_TEXT, -5)->capacity, 1);
}

// Capacity is read right after the append that overflows it. The 9th element (i == 8) takes 8 to
// 16, the 17th takes it to 32 and the 33rd to 64.
TEST(Series, GrowsByDoubling) {
    Series* s = series_new(SK_VALUES, 8);
    int seen[3] = {};
    for (int i = 0; i < 33; i++) {
        series_append_value(s, make_integer(i));
        if (i == 8) seen[0] = s->capacity;
        if (i == 16) seen[1] = s->capacity;
        if (i == 32) seen[2] = s->capacity;
    }
    EXPECT_EQ(seen[0], 16);
    EXPECT_EQ(seen[1], 32);
    EXPECT_EQ(seen[2], 64);
}

TEST(Series, RemoveClamps) {
    // Each case is position, count, expected tail and expected first value on a fresh 0..9 series.
    // A negative position clamps to the head, so {-3, 2} removes 0 and 1 and leaves 2 first. A
    // count running past the tail removes only what is there: {8, 3} drops 8 and 9. A zero or
    // negative count removes nothing.
    struct { int64_t pos, count; int tail, first; } cases[] = {
        {8, 3, 8, 0},    // only two remain after position 8
        {11, 1, 10, 0},  // past the tail: nothing
        {-3, 2, 8, 2},   // negative position removes from the head
        {4, 0, 10, 0},   // zero count: nothing
        {4, -2, 10, 0},
    };
    for (auto& c : cases) {
        Series* s = ints(10);
        series_remove(s, c.pos, c.count);
        EXPECT_EQ(s->tail, c.tail) << c.pos << " " << c.count;
        EXPECT_EQ(s->values[0].i, c.first);
    }
}

// Positions clamp: 99 becomes the tail of the five-element series and -4 becomes the head. ints
// gave element 1 VF_NEWLINE, so after the head insert that element sits at index 2.
TEST(Series, InsertClampsAndMovesFlags) {
    Series* s = ints(5);
    series_insert_value(s, 99, make_integer(42));
    EXPECT_EQ(s->tail, 6);
    EXPECT_EQ(s->values[5].i, 42);
    series_insert_value(s, -4, make_integer(7));
    EXPECT_EQ(s->values[0].i, 7);
    EXPECT_FALSE(s->values[0].flags & VF_NEWLINE);  // inserted elements are unflagged
    EXPECT_TRUE(s->values[2].flags & VF_NEWLINE);   // old element 1 moved with its flag
    Value flagged = make_integer(1);
    flagged.flags = VF_NEWLINE;
    // Even a value that arrives carrying VF_NEWLINE loses it on insertion.
    series_insert_value(s, 1, flagged);
    EXPECT_FALSE(s->values[1].flags & VF_NEWLINE);
}

// Text series keep a zero byte after their tail, so the bytes always read as a C string. This
// holds through removal, insertion, a removal of 100 clamped to the 4 bytes of xhlo, and growth
// over 100 appends.
TEST(Series, TextStaysTerminated) {
    Value v = make_string("hello");
    Series* s = v.ser.s;
    series_remove(s, 1, 2);
    EXPECT_STREQ(reinterpret_cast<char*>(s->bytes), "hlo");
    series_insert_byte(s, 0, 'x');
    EXPECT_STREQ(reinterpret_cast<char*>(s->bytes), "xhlo");
    series_remove(s, 0, 100);
    EXPECT_EQ(s->tail, 0);
    EXPECT_EQ(s->bytes[0], 0);
    for (int i = 0; i < 100; i++) series_append_byte(s, 'a');
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(s->bytes)), 100u);
}

// A short text starts in its record's own room and moves out as it grows;
// capacity still doubles, and a pointer kept into the room stays readable.
TEST(Series, ShortTextGrowsOutOfItsRecord) {
    Series* s = series_new(SK_TEXT, 1);
    // Keeps the record's own room. Later checks show the text has moved away from it while the
    // room still holds the first letters written before the move.
    const uint8_t* room = s->bytes;
    std::vector<int32_t> caps{s->capacity};
    std::string want;
    for (int i = 0; i < 40; i++) {
        char c = char('a' + i % 26);
        series_append_byte(s, uint8_t(c));
        want += c;
        // Only distinct capacities are recorded, so the expected list shows one doubling at a
        // time. 40 letters do not fit in 32, hence the final 64.
        if (s->capacity != caps.back()) caps.push_back(s->capacity);
        ASSERT_STREQ(reinterpret_cast<char*>(s->bytes), want.c_str()) << i;
    }
    EXPECT_EQ(caps, (std::vector<int32_t>{1, 2, 4, 8, 16, 32, 64}));
    EXPECT_NE(s->bytes, room);
    EXPECT_EQ(std::memcmp(room, "abcdefgh", 8), 0);
    // The range copy takes a start and an end position: 2 to 5 yields indices 2, 3 and 4, cde, and
    // the copy is terminated too.
    Series* copy = series_copy_range(s, 2, 5);
    EXPECT_STREQ(reinterpret_cast<char*>(copy->bytes), "cde");
}

TEST(Series, SetFlagOnlyInRange) {
    Series* s = ints(3);
    series_set_flag(s, 0, true);
    series_set_flag(s, 3, true);  // at the tail: ignored
    EXPECT_TRUE(s->values[0].flags & VF_NEWLINE);
}

TEST(Symbols, CaseFoldedCanonicalIds) {
    // Each spelling interns to its own id, so Print and PRINT differ. sym_canon maps both to the
    // id of the all-lowercase spelling, while sym_name keeps the spelling as interned.
    uint32_t a = intern("Print"), b = intern("PRINT"), c = intern("print");
    EXPECT_NE(a, b);
    EXPECT_EQ(sym_canon(a), c);
    EXPECT_EQ(sym_canon(b), c);
    EXPECT_STREQ(sym_name(a), "Print");
    // only ASCII letters fold
    EXPECT_NE(sym_canon(intern("\xC4x")), sym_canon(intern("\xE4x")));
}

// Adding X after x keeps both slots (count 2), and context_find on their shared canonical id
// returns the later one, index 1. The 40 extra words push the context past its hashing threshold,
// and adding x again must still win there. Truncating to 2 drops every slot from index 2 on, so
// the lookup falls back to slot 1 holding 2, and f3 is gone.
TEST(Context, LaterDuplicateWinsAndTruncateRestores) {
    Context* c = context_new(nullptr);
    uint32_t x = intern("x");
    context_add(c, x, make_integer(1));
    context_add(c, intern("X"), make_integer(2));
    EXPECT_EQ(c->count, 2u);
    EXPECT_EQ(context_find(c, sym_canon(x)), 1);
    // past the hashing threshold the same rule holds
    for (int i = 0; i < 40; i++) context_add(c, intern("f" + std::to_string(i)), make_integer(i));
    context_add(c, x, make_integer(3));
    EXPECT_EQ(c->values[context_find(c, sym_canon(x))].i, 3);
    context_truncate(c, 2);
    EXPECT_EQ(c->values[context_find(c, sym_canon(x))].i, 2);
    EXPECT_EQ(context_find(c, sym_canon(intern("f3"))), -1);
}

TEST(Context, ChainAndAssignmentRules) {
    Context* outer = context_new(g_global);
    Context* inner = context_new(outer);
    uint32_t a = intern("chain-a");
    context_add(outer, a, make_integer(1));
    Context* where = nullptr;
    // chain_find walks from inner to its parent and reports in where the context that actually
    // holds the word.
    ASSERT_NE(chain_find(inner, sym_canon(a), &where), nullptr);
    EXPECT_EQ(where, outer);

    // a bound set-word adds to its own context; set reaches the parent
    Value w = make_word_sym(T_SET_WORD, a);
    // set_word_value on a set-word bound to inner adds a slot to inner even though outer already
    // has the word, so inner gets its own slot 0.
    w.word.binding = inner;
    set_word_value(w, make_integer(5));
    EXPECT_EQ(context_find(inner, sym_canon(a)), 0);
    Context* inner2 = context_new(outer);
    w.word.binding = inner2;
    // set_native_assign instead follows the chain: inner2 stays empty and outer's existing slot 0
    // becomes 9.
    set_native_assign(w, make_integer(9));
    EXPECT_EQ(inner2->count, 0u);
    EXPECT_EQ(outer->values[0].i, 9);

    // an unbound set-word found nowhere goes to the global context
    Context* saved = g_current;
    // The unbound word is resolved from g_current, here inner. A fresh name is found nowhere along
    // that chain, so it lands in the global context. g_current is restored before the check so
    // later tests see the usual context.
    g_current = inner;
    Value u = make_word(T_SET_WORD, "fresh-global-word");
    set_word_value(u, make_integer(3));
    g_current = saved;
    EXPECT_GE(context_find(g_global, u.word.canon), 0);
}

TEST(Errors, IdMappingTable) {
    // Each case gives the raised id and its first argument, then the numeric code, type and id the
    // error record must hold. Some ids are stored under another name, such as divide-by-zero as
    // zero-divide, and an unknown id falls into the user type.
    struct { const char* id; const char* a1; int64_t code; const char* type; const char* stored; } cases[] = {
        {"divide-by-zero", nullptr, 400, "math", "zero-divide"},
        {"not-defined", "x", 300, "script", "no-value"},
        {"cannot-use", "a", 312, "script", "cannot-use"},
        {"out-of-range", "5", 300, "script", "out-of-range"},
        {"no-field", "f", 305, "script", "no-field"},
        {"cannot-open", "%f", 500, "access", "cannot-open"},
        {"whatever", nullptr, 800, "user", "whatever"},
    };
    for (auto& c : cases) {
        // A fresh ErrorFrame is in place for each iteration before raise_error throws ErrorSignal.
        // In the handler, error_from_pending builds the error value from the pending error.
        ErrorFrame frame;
        try {
            raise_error(c.id, c.a1);
        } catch (const ErrorSignal&) {
            Value e = error_from_pending(nullptr);
            EXPECT_EQ(e.err.rec->code, c.code) << c.id;
            EXPECT_STREQ(e.err.rec->type, c.type);
            EXPECT_STREQ(e.err.rec->id, c.stored);
        }
    }
}

TEST(Errors, DisarmFields) {
    ErrorFrame frame;
    try {
        raise_error("not-defined", "foo");
    } catch (const ErrorSignal&) {
        // Disarming turns the error into an object whose nine fields come in this fixed order.
        // arg1, at index 4, holds the raised argument as a word; arg2 was never given and is none.
        Value obj = disarm_error(error_from_pending(nullptr));
        Context* c = obj.obj.ctx;
        const char* order[] = {"self", "code", "type", "id", "arg1", "arg2", "arg3", "near", "where"};
        ASSERT_EQ(c->count, 9u);
        for (int i = 0; i < 9; i++) EXPECT_STREQ(sym_name(c->syms[i]), order[i]);
        EXPECT_EQ(c->values[4].type, T_WORD);
        EXPECT_STREQ(sym_name(c->values[4].word.sym), "foo");
        EXPECT_EQ(c->values[5].type, T_NONE);
    }
}

TEST(Errors, ExpectArgTypeList) {
    ErrorFrame frame;
    try {
        // The third argument is a space-separated list of type names. In the disarmed object it
        // appears as arg3, index 6, as a block of type numbers. Block! still matches despite its
        // capital, any-string! gives T_STRING, and bogus! ends the list, so integer! after it is
        // not read.
        raise_expect_arg("append", "series", "string! Block! any-string! bogus! integer!");
    } catch (const ErrorSignal&) {
        Value obj = disarm_error(error_from_pending(nullptr));
        Value blk = obj.obj.ctx->values[6];
        ASSERT_EQ(blk.type, T_BLOCK);
        ASSERT_EQ(blk.ser.s->tail, 3);  // the list ends at the first unknown name
        EXPECT_EQ(blk.ser.s->values[1].i, T_BLOCK);
        EXPECT_EQ(blk.ser.s->values[2].i, T_STRING);
    }
}

TEST(Series, AppendFromItselfSurvivesGrowth) {
    Value v = make_string("abcdefgh");
    Series* s = v.ser.s;
    // Each pass appends the series to itself, passing a pointer into its own buffer while the
    // append may have to grow it. The tail doubles six times, from 8 to 512, and every byte must
    // still follow the abcdefgh pattern.
    for (int i = 0; i < 6; i++) series_append_bytes(s, s->bytes, size_t(s->tail));
    ASSERT_EQ(s->tail, 8 * 64);
    for (int i = 0; i < s->tail; i++) ASSERT_EQ(s->bytes[i], "abcdefgh"[i % 8]) << i;
}
