// Series natives called directly through their registered implementations:
// the cases that need exact control over cells (stale indexes, line-break
// flags, aliasing, images built by hand, huge counts).
#include <gtest/gtest.h>

#include "support.h"

#include <string>
#include <vector>

#include "core/native.h"
#include "boot/startup.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/function.h"
#include "graphics/image.h"
#include "natives/compare.h"
#include "natives/series_util.h"

using namespace tv;
using namespace tv::test;

namespace {


// Call a native with its effective-layout slots (missing slots are none).
Value call(const char* name, std::vector<Value> args) {
    // Looks up the registered implementation by name and calls it directly, so no argument
    // evaluation or type checking happens first. The slots follow the native's effective layout:
    // args fill the first slots in order, and every slot after them stays none, so a refinement
    // left out reads as switched off.
    NativeFn fn = native_impl(name);
    EXPECT_NE(fn, nullptr) << name;
    // All 512 slots are set to none before the arguments are copied in, so a native that reads a
    // refinement or its argument beyond args.size() sees none.
    Value slots[512];
    for (Value& v : slots) v = make_none();
    for (size_t i = 0; i < args.size(); i++) slots[i] = args[i];
    // The result starts as unset, so a native that never writes r gives back unset.
    Value r = make_unset();
    fn(&r, slots, int(args.size()));
    return r;
}
// The id of the error a native raises, or "" when it returns.
std::string error_of(const char* name, std::vector<Value> args) {
    // The ErrorFrame is set up before the native runs. When the native raises, the ErrorSignal is
    // caught and the error's id is read from g_error. A native that returns normally gives the
    // empty string.
    ErrorFrame frame;
    try {
        call(name, args);
    } catch (const ErrorSignal&) {
        return g_error.id;
    }
    return "";
}

// T and N switch refinement slots on and off in the argument lists below. In most lists N fills
// the slots before the one a test wants to set.
const Value T = make_logic(true);
const Value N = make_none();
Value I(int64_t n) { return make_integer(n); }
Value C(char c) { return make_char(uint8_t(c)); }
// The string is retagged after it is built, so the same text can serve as a file (T_FILE) or any
// other text type.
Value S(const char* t, uint8_t type = T_STRING) {
    Value v = make_string(t);
    v.type = type;
    return v;
}
Value W(const char* t) { return make_word(T_WORD, t); }
// Each element is appended without a line-break flag, and then the block is retagged, for example
// as T_PATH or T_PAREN.
Value B(std::initializer_list<Value> xs, uint8_t type = T_BLOCK) {
    Value b = make_block();
    for (const Value& x : xs) series_append_value(b.ser.s, x);
    b.type = type;
    return b;
}
Value ints(std::initializer_list<int> xs) {
    Value b = make_block();
    for (int x : xs) series_append_value(b.ser.s, make_integer(x));
    return b;
}
// Text of a text series from its head, NULs included.
std::string head_text(const Value& v) {
    // The length comes from the series tail, not from a terminator, so embedded NULs are kept. The
    // value's index is ignored.
    return std::string(reinterpret_cast<const char*>(v.ser.s->bytes), size_t(v.ser.s->tail));
}
// Drops the first index characters of the head text. For example, "abcd" at index 2 gives "cd".
std::string text(const Value& v) { return head_text(v).substr(size_t(v.index)); }
bool same_block(const Value& a, const Value& b) { return equal_values(a, b, true); }
// Gives the same series at index 0; nothing is copied.
Value head(Value v) { return at(v, 0); }
Value image(int w, int h) {
    ImageBuffer* b = gc_new<ImageBuffer>();
    b->width = w, b->height = h;
    // Each pixel takes 4 bytes, so the buffer is w*h*4 bytes.
    b->pixels = static_cast<uint8_t*>(gc_alloc_atomic(size_t(w * h * 4)));
    // Byte i holds i truncated to 8 bits, so for small images pixel k holds bytes 4k to 4k+3. In a
    // 2x2 image, pixel 1 is 4,5,6,7.
    for (int i = 0; i < w * h * 4; i++) b->pixels[i] = uint8_t(i);
    Value v = make_value(T_IMAGE);
    v.img.buf = b;
    return v;
}

}  // namespace

// ---- navigation ----------------------------------------------------------

TEST(Navigation, ClampsToHeadAndTail) {
    // Each case records the index a navigation native returns on the 3-element block. Moves clamp
    // to 0 and the tail (3). A skip by 2^32+1 lands on index 1, which shows that only the low 32
    // bits of the offset are used. A stale index 7 moved by next lands on the tail. An image's
    // tail is width times height, so 2x3 gives 6.
    Value b = ints({1, 2, 3});
    struct Case {
        const char* what;
        Value got;
        int32_t index;
    } cases[] = {
        {"skip 5 -> tail", call("skip", {b, I(5)}), 3},
        {"skip next -5 -> head", call("skip", {at(b, 1), I(-5)}), 0},
        {"next at tail stays", call("next", {at(b, 3)}), 3},
        {"back at head stays", call("back", {b}), 0},
        {"at next 2 counts from head", call("at", {at(b, 1), I(2)}), 1},
        {"at 0 is head", call("at", {at(b, 2), I(0)}), 0},
        {"at 99 is tail", call("at", {b, I(99)}), 3},
        {"tail", call("tail", {at(b, 1)}), 3},
        {"head", call("head", {at(b, 2)}), 0},
        {"skip low 32 bits of offset", call("skip", {b, I((int64_t(1) << 32) + 1)}), 1},
        {"next of a stale index lands on the tail", call("next", {at(b, 7)}), 3},
        {"image tail is width x height", call("tail", {image(2, 3)}), 6},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got.index, c.index) << c.what;
    // A moved position shares the argument's series; no copy is made.
    EXPECT_EQ(call("skip", {b, I(2)}).ser.s, b.ser.s);  // positions share the series
}

TEST(Navigation, NonPositionalValuesPassThrough) {
    // A path counts as non-positional: head, tail, next and back all return it at index 1
    // unchanged, just as they return an integer unchanged.
    Value path = B({W("a"), W("b")}, T_PATH);
    for (const char* n : {"head", "tail", "next", "back"}) {
        EXPECT_TRUE(equal_values(call(n, {I(5)}), I(5), true)) << n;
        EXPECT_EQ(call(n, {at(path, 1)}).index, 1) << n << " on a path";
    }
    EXPECT_EQ(call("skip", {at(path, 1), I(1)}).index, 1);
}

TEST(Navigation, PositionQueries) {
    Value s = S("abc");
    // index? is 1-based: the tail of "abc" is index 3 and reports 4. A non-series reports 1, is
    // not at the head, and counts as at the tail.
    EXPECT_EQ(call("index?", {call("tail", {s})}).i, 4);
    EXPECT_EQ(call("index?", {I(5)}).i, 1);
    EXPECT_FALSE(call("head?", {I(5)}).i);
    EXPECT_TRUE(call("head?", {s}).i);
    EXPECT_TRUE(call("tail?", {I(5)}).i);
    EXPECT_TRUE(call("tail?", {at(s, 3)}).i);
    EXPECT_TRUE(call("tail?", {at(s, 9)}).i);  // stale index past the tail
    EXPECT_FALSE(call("tail?", {at(s, 2)}).i);
    // The registered empty? asks whether the whole series is empty.
    EXPECT_FALSE(call("empty?", {at(s, 3)}).i);
    EXPECT_TRUE(call("empty?", {S("")}).i);
    EXPECT_TRUE(call("empty?", {N}).i);
    EXPECT_FALSE(call("empty?", {I(0)}).i);
}

// ---- length? and the ordinals ----------------------------------------------

TEST(Length, ByType) {
    // length? counts from the value's index for positional series. A stale index gives a negative
    // count: tail 3 minus index 5 is -2. An object counts every context slot, self included. An
    // image counts all its pixels whatever its index. A path counts 1, like a scalar.
    Value s = S("abc");
    uint8_t tb[3] = {1, 2, 3};
    Context* ctx = context_new(g_global);
    context_add(ctx, sym::self, N);
    context_add(ctx, intern("a"), I(1));
    // Fetches print's value from the global context through the canonical symbol of its name.
    Value print = *context_value(g_global, uint32_t(context_find(g_global, sym_canon(intern("print")))));
    struct Case {
        const char* what;
        Value v;
        int64_t len;
    } cases[] = {
        {"tuple", make_tuple_n(tb, 3), 3},
        {"next {abc}", at(s, 1), 2},
        {"stale index is negative", at(s, 5), -2},
        {"native", print, 2},
        {"integer", I(5), 1},
        {"object counts its self slot", make_object(ctx), 2},
        {"image ignores its index", at(image(2, 2), 3), 4},
        {"path is not positional", B({W("a"), W("b")}, T_PATH), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(call("length?", {c.v}).i, c.len) << c.what;
}

TEST(Ordinals, ScalarsAndSeries) {
    // Builds 10:20:30 with 500000000 nanoseconds. third gives the seconds as a decimal: 30 + 0.5 =
    // 30.5.
    Value t = make_time(10 * 3600 + 20 * 60 + 30, 500000000);
    EXPECT_EQ(call("first", {t}).i, 10);
    EXPECT_EQ(call("second", {t}).i, 20);
    EXPECT_DOUBLE_EQ(call("third", {t}).d, 30.5);
    EXPECT_TRUE(is_none(call("fourth", {t})));
    Value d = make_date(11016, false, 0, 0, 0);  // 2000-02-29
    // On a date, first, second and third give year, month and day.
    EXPECT_EQ(call("first", {d}).i, 2000);
    EXPECT_EQ(call("second", {d}).i, 2);
    EXPECT_EQ(call("third", {d}).i, 29);
    EXPECT_EQ(call("first", {make_pair(1, 2)}).i, 1);
    EXPECT_EQ(call("second", {make_pair(1, 2)}).i, 2);
    EXPECT_TRUE(is_none(call("third", {make_pair(1, 2)})));
    // first through tenth and last reach into a tuple by position. Past its length (fourth of a
    // 3-tuple) the result is none.
    uint8_t tb[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Value tup = make_tuple_n(tb, 10);
    EXPECT_EQ(call("tenth", {tup}).i, 10);
    EXPECT_EQ(call("last", {tup}).i, 10);
    EXPECT_TRUE(is_none(call("fourth", {make_tuple_n(tb, 3)})));

    Value s = S("abc");
    // On a series the ordinals count from the index: first of "abc" at index 1 is 'b'. A byte 0xff
    // in a binary comes back as the integer 255.
    EXPECT_EQ(call("first", {at(s, 1)}).i, 'b');
    EXPECT_EQ(call("third", {s}).i, 'c');
    EXPECT_TRUE(is_none(call("fourth", {s})));
    EXPECT_EQ(call("last", {s}).i, 'c');
    EXPECT_EQ(call("first", {make_binary("\xff", 1)}).type, T_INTEGER);
    EXPECT_EQ(call("first", {make_binary("\xff", 1)}).i, 255);
    EXPECT_TRUE(equal_values(call("first", {I(7)}), I(7), true));  // anything else: itself
    EXPECT_TRUE(is_none(call("second", {I(7)})));
}

TEST(Ordinals, FirstPastEndRaisesOthersGiveNone) {
    // Only first raises past-end, and it does so on an empty series, an empty binary, and a stale
    // index past the tail. second and last return none in the same cases.
    EXPECT_EQ(error_of("first", {S("")}), "past-end");
    EXPECT_EQ(error_of("first", {ints({})}), "past-end");
    EXPECT_EQ(error_of("first", {at(S("ab"), 5)}), "past-end");  // stale index
    EXPECT_EQ(error_of("first", {make_binary("", 0)}), "past-end");
    EXPECT_TRUE(is_none(call("second", {S("")})));
    EXPECT_TRUE(is_none(call("last", {S("")})));
    EXPECT_TRUE(is_none(call("last", {at(ints({1, 2}), 2)})));
    EXPECT_TRUE(is_none(call("second", {at(ints({1, 2}), 9)})));
}

TEST(Ordinals, ElementsLoseTheirLineBreakFlag) {
    Value b = make_block();
    // Both elements are appended with their line-break flag set. first, last and pick must return
    // copies with VF_NEWLINE cleared.
    series_append_value(b.ser.s, I(1), true);
    series_append_value(b.ser.s, I(2), true);
    EXPECT_FALSE(call("first", {b}).flags & VF_NEWLINE);
    EXPECT_FALSE(call("last", {b}).flags & VF_NEWLINE);
    EXPECT_FALSE(call("pick", {b, I(2)}).flags & VF_NEWLINE);
}

TEST(Ordinals, ObjectsAndFunctions) {
    Context* ctx = context_new(g_global);
    Value obj = make_object(ctx);
    context_add(ctx, sym::self, obj);
    context_add(ctx, intern("a"), I(1));
    // The self slot is appended first and holds obj itself. first lists every word, self included,
    // and second lists every value. third gives set-word/value pairs for the fields after self
    // only.
    Value words = call("first", {obj});
    EXPECT_TRUE(same_block(words, B({W("self"), W("a")})));
    Value values = call("second", {obj});
    ASSERT_EQ(values.ser.s->tail, 2);
    EXPECT_TRUE(same_values(values.ser.s->values[0], obj));
    EXPECT_EQ(values.ser.s->values[1].i, 1);
    EXPECT_TRUE(same_block(call("third", {obj}), B({make_word(T_SET_WORD, "a"), I(1)})));
    EXPECT_TRUE(is_none(call("fourth", {obj})));
}

TEST(Ordinals, ImagePixelsAsTuples) {
    Value img = image(2, 2);  // pixel k holds bytes 4k .. 4k+3
    // At index 1, first is pixel 1, a 4-byte tuple whose bytes run 4 to 7.
    Value p = call("first", {at(img, 1)});
    ASSERT_EQ(p.type, T_TUPLE);
    EXPECT_EQ(tuple_count(p), 4);
    EXPECT_EQ(p.bytes[0], 4);
    EXPECT_EQ(p.bytes[3], 7);
    EXPECT_EQ(call("second", {img}).bytes[0], 4);
    // In a 4-pixel image, second from index 3 would be pixel 4, so the result is none. first at
    // the tail also gives none, where a string raises past-end.
    EXPECT_TRUE(is_none(call("second", {at(img, 3)})));
    EXPECT_TRUE(is_none(call("first", {at(img, 4)})));  // at the tail: none, no error
    // pick counts from the head whatever the position.
    EXPECT_EQ(call("pick", {at(img, 3), I(1)}).bytes[0], 0);
    EXPECT_TRUE(is_none(call("pick", {img, I(5)})));
}

// ---- pick and poke ---------------------------------------------------------

TEST(Pick, IndexRules) {
    // pick is 1-based. Index 0, an index past the end, and a negative index all give none. false
    // picks the second element and true the first. An index of 2^40 gives none rather than being
    // cut to its low bits as skip does.
    Value b = B({W("a"), W("b"), W("c")});
    EXPECT_TRUE(is_none(call("pick", {b, I(0)})));
    EXPECT_TRUE(is_none(call("pick", {b, I(4)})));
    EXPECT_TRUE(is_none(call("pick", {b, I(-1)})));
    // On a block, pick counts from the value's index: 1 from index 1 is the word b.
    EXPECT_TRUE(equal_values(call("pick", {at(b, 1), I(1)}), W("b"), true));
    EXPECT_TRUE(equal_values(call("pick", {b, make_logic(false)}), W("b"), true));
    EXPECT_TRUE(is_none(call("pick", {b, I(int64_t(1) << 40)})));
    EXPECT_EQ(call("pick", {make_pair(1, 2), make_logic(false)}).i, 2);
    EXPECT_EQ(call("pick", {make_pair(1, 2), T}).i, 1);
    EXPECT_DOUBLE_EQ(call("pick", {make_time(10 * 3600 + 20 * 60 + 30, 500000000), I(3)}).d, 30.5);
    EXPECT_TRUE(is_none(call("pick", {make_pair(1, 2), I(3)})));
    EXPECT_TRUE(is_none(call("pick", {I(5), I(1)})));

    Context* ctx = context_new(g_global);
    context_add(ctx, intern("Field"), I(9));
    // Picking an object field by word matches regardless of case: FIELD finds Field. An unknown
    // word or an integer gives none.
    EXPECT_EQ(call("pick", {make_object(ctx), W("FIELD")}).i, 9);
    EXPECT_TRUE(is_none(call("pick", {make_object(ctx), W("other")})));
    EXPECT_TRUE(is_none(call("pick", {make_object(ctx), I(1)})));
}

TEST(Poke, StoresInRangeOnly) {
    Value s = S("abc");
    // poke is 1-based from the value's index and returns the value it stored. From index 1,
    // position 2 is the third character. Poking 0x159 stores its low byte, 0x59, which is 'Y'.
    EXPECT_EQ(call("poke", {s, I(2), C('X')}).i, 'X');
    EXPECT_EQ(head_text(s), "aXc");
    EXPECT_EQ(call("poke", {at(s, 1), I(2), I(0x159)}).i, 0x159);  // low byte
    EXPECT_EQ(head_text(s), std::string("aXY"));
    // Positions 0 and 4 lie outside "aXY", so poke returns none and leaves the text unchanged.
    EXPECT_TRUE(is_none(call("poke", {s, I(4), C('Z')})));
    EXPECT_TRUE(is_none(call("poke", {s, I(0), C('Z')})));
    EXPECT_EQ(head_text(s), "aXY");

    Value b = ints({1, 2});
    EXPECT_TRUE(is_none(call("poke", {b, I(3), I(0)})));
    EXPECT_TRUE(same_block(b, ints({1, 2})));
    // false as the index selects position 2, just as it does for pick.
    EXPECT_EQ(call("poke", {b, make_logic(false), I(7)}).i, 7);
    EXPECT_TRUE(same_block(b, ints({1, 7})));

    Value bin = make_binary("\x01\x02", 2);
    EXPECT_EQ(call("poke", {bin, I(1), I(0x41)}).i, 0x41);
    EXPECT_EQ(bin.ser.s->bytes[0], 0x41);

    // Scalars are not written to: the result is what pick gives.
    EXPECT_EQ(call("poke", {make_pair(1, 2), I(2), I(9)}).i, 2);
    EXPECT_TRUE(is_none(call("poke", {I(5), I(1), I(9)})));
}

TEST(Poke, ImagePixels) {
    Value img = image(2, 1);
    uint8_t rgb[3] = {10, 20, 30};
    // On an image, poke counts from the head like pick, so index 1 from position 1 still writes
    // pixel 0. A 3-component tuple leaves the fourth byte at 0.
    EXPECT_EQ(call("poke", {at(img, 1), I(1), make_tuple_n(rgb, 3)}).type, T_TUPLE);
    Value p = call("pick", {img, I(1)});
    EXPECT_EQ(p.bytes[0], 10);
    EXPECT_EQ(p.bytes[2], 30);
    EXPECT_EQ(p.bytes[3], 0);  // three components: opaque
    // An integer poked into a pixel sets bytes 0 and 1 to 0xff and leaves byte 3 at 0, as the
    // picks below check.
    call("poke", {img, I(2), I(0x1ff)});
    p = call("pick", {img, I(2)});
    EXPECT_EQ(p.bytes[0], 0xff);
    EXPECT_EQ(p.bytes[1], 0xff);
    EXPECT_EQ(p.bytes[3], 0);
    // A string is not a pixel value, and pixel 3 is outside the 2x1 image; both give none.
    EXPECT_TRUE(is_none(call("poke", {img, I(2), S("x")})));
    EXPECT_TRUE(is_none(call("poke", {img, I(3), I(1)})));
}

// ---- insert, append, change ------------------------------------------------

TEST(Insert, Blocks) {
    // insert at the head splices the block's elements in and returns the position just past them:
    // two items give index 2.
    Value b = ints({1, 2});
    Value r = call("insert", {b, B({W("a"), W("b")})});
    EXPECT_EQ(r.index, 2);
    EXPECT_TRUE(same_block(b, B({W("a"), W("b"), I(1), I(2)})));

    Value b2 = ints({1, 2});
    // The slot layout here is series, value, /part, range, /only, /dup, count. T in slot 4 inserts
    // the block as one element, so the returned index is 1.
    r = call("insert", {b2, B({W("a"), W("b")}), N, N, T});
    EXPECT_EQ(r.index, 1);
    EXPECT_TRUE(same_block(b2, B({B({W("a"), W("b")}), I(1), I(2)})));

    Value b3 = ints({1});
    r = call("insert", {b3, B({W("x")}, T_PAREN)});  // a paren goes in whole
    EXPECT_EQ(b3.ser.s->tail, 2);
    EXPECT_EQ(b3.ser.s->values[0].type, T_PAREN);

    Value b4 = ints({9});
    // Inserting [1 2] three times after the 9 returns 1 + 3*2 = 7. A count of 0 inserts nothing
    // and returns the head.
    r = call("insert", {at(b4, 1), ints({1, 2}), N, N, N, T, I(3)});
    EXPECT_EQ(r.index, 7);
    EXPECT_TRUE(same_block(b4, ints({9, 1, 2, 1, 2, 1, 2})));
    r = call("insert", {b4, I(5), N, N, N, T, I(0)});
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(b4.ser.s->tail, 7);
}

TEST(Insert, IntoItselfAndFlags) {
    Value b = make_block();
    series_append_value(b.ser.s, I(1), true);
    series_append_value(b.ser.s, I(2), true);
    // The result 1 1 2 2 shows that the inserted data is b's contents from before the insertion,
    // not the block as it grows.
    call("insert", {at(b, 1), b});
    EXPECT_TRUE(same_block(b, ints({1, 1, 2, 2})));
    // Inserted elements come without line breaks; the others keep theirs.
    const Value* v = b.ser.s->values;
    EXPECT_TRUE(v[0].flags & VF_NEWLINE);
    EXPECT_FALSE(v[1].flags & VF_NEWLINE);
    EXPECT_FALSE(v[2].flags & VF_NEWLINE);
    EXPECT_TRUE(v[3].flags & VF_NEWLINE);

    Value s = S("ab");
    call("append", {s, s});
    EXPECT_EQ(head_text(s), "abab");
    // "abab" from index 2 is "ab". Inserted twice at position 1, it gives "a" + "abab" + "bab" =
    // "aababbab".
    call("insert", {at(s, 1), at(s, 2), N, N, N, T, I(2)});
    EXPECT_EQ(head_text(s), "aababbab");
}

TEST(Insert, Text) {
    Value s = S("ab");
    // A string repeated three times goes in at the head, and the result points past the three
    // copies.
    Value r = call("insert", {s, S("x"), N, N, N, T, I(3)});
    EXPECT_EQ(head_text(s), "xxxab");
    EXPECT_EQ(r.index, 3);
    Value s2 = S("ab");
    // A block inserted into a string is joined element by element: '1', "x" and '2' give "1x2".
    r = call("insert", {s2, B({C('1'), S("x"), C('2')})});
    EXPECT_EQ(head_text(s2), "1x2ab");
    EXPECT_EQ(r.index, 3);
    Value f = S("dir/", T_FILE);
    // The source "xname" counts from its index 1, so "name" is inserted. The result keeps the
    // target's file type.
    r = call("insert", {call("tail", {f}), at(S("xname"), 1)});
    EXPECT_EQ(head_text(f), "dir/name");
    EXPECT_EQ(r.type, T_FILE);
    // A stale index inserts at the tail.
    Value s3 = S("ab");
    r = call("insert", {at(s3, 9), C('c')});
    EXPECT_EQ(head_text(s3), "abc");
    EXPECT_EQ(r.index, 3);
}

TEST(Insert, BinaryReturnsTheInsertionPoint) {
    Value bin = make_binary("\x01\x02", 2);
    // Unlike strings and blocks, a binary insert returns the insertion point itself: index 0 for
    // the head and 3 at the tail.
    Value r = call("insert", {bin, C('A')});
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(head_text(bin), std::string("A\x01\x02"));
    r = call("insert", {at(bin, 3), S("hi")});
    EXPECT_EQ(r.index, 3);
    EXPECT_EQ(head_text(bin), std::string("A\x01\x02hi"));
    // The source binary from index 1 is the single byte 6; with a count of 2 it is inserted twice
    // at the head.
    r = call("insert", {bin, at(make_binary("\x05\x06", 2), 1), N, N, N, T, I(2)});
    EXPECT_EQ(head_text(bin), std::string("\x06\x06" "A\x01\x02hi"));
}

TEST(Insert, OtherTargetsUnchanged) {
    Value path = B({W("a")}, T_PATH);
    // A path is not changed by insert and is returned as is. none gives none, and an integer
    // target is returned itself.
    Value r = call("insert", {path, W("b")});
    EXPECT_EQ(path.ser.s->tail, 1);
    EXPECT_TRUE(same_values(r, path));
    EXPECT_TRUE(is_none(call("insert", {N, I(1)})));
    EXPECT_EQ(call("insert", {I(4), I(1)}).i, 4);
}

TEST(Insert, HugeDupCountsFailCleanly) {
    // An empty insertion repeated any number of times is instant.
    Value b = ints({1});
    // With an empty source the count of 2^60 costs nothing. change with an empty source and that
    // count removes the block's single element, leaving tail 0.
    call("insert", {b, make_block(), N, N, N, T, I(int64_t(1) << 60)});
    EXPECT_EQ(b.ser.s->tail, 1);
    call("change", {b, make_block(), N, N, N, T, I(int64_t(1) << 60)});
    EXPECT_EQ(b.ser.s->tail, 0);
    // The total size, 2 bytes times 2^40 or 2 values times 2^62, is refused with a no-memory
    // error; the second product is past the 64-bit range.
    EXPECT_EQ(error_of("insert", {S("ab"), S("xy"), N, N, N, T, I(int64_t(1) << 40)}), "no-memory");
    EXPECT_EQ(error_of("insert", {ints({}), ints({1, 2}), N, N, N, T, I(int64_t(1) << 62)}), "no-memory");
}

TEST(Append, KeepsTheIndex) {
    Value b = at(ints({1, 2}), 1);
    // append adds at the tail but returns the argument's own position, index 1. The paren is
    // stored whole, at slot 4 after 1 2 3 4.
    Value r = call("append", {b, ints({3, 4})});
    EXPECT_EQ(r.index, 1);
    EXPECT_TRUE(same_block(head(b), ints({1, 2, 3, 4})));
    call("append", {b, B({W("x")}, T_PAREN)});
    EXPECT_EQ(b.ser.s->values[4].type, T_PAREN);
    Value s = at(S("ab"), 1);
    r = call("append", {s, C('c')});
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(head_text(s), "abc");
    EXPECT_EQ(call("append", {I(1), I(2)}).i, 1);
    // The native forms a block as a whole (insert would concatenate).
    Value s2 = S("ab");
    call("append", {s2, ints({1, 2, 3})});
    EXPECT_EQ(head_text(s2), "ab1 2 3");
}

TEST(Change, Text) {
    // change overwrites from the index, growing the series when needed, and returns the position
    // after the written part. "XY" over "abc" leaves "XYbc", with "bc" as the result's rest.
    Value s = S("abc");
    Value r = call("change", {s, S("XY")});
    EXPECT_EQ(head_text(s), "XYbc");
    EXPECT_EQ(text(r), "bc");
    Value s2 = S("abc");
    // With /part set to 3, three characters are replaced by two, giving "XY", and the result sits
    // at index 2.
    r = call("change", {s2, S("XY"), T, I(3)});
    EXPECT_EQ(head_text(s2), "XY");
    EXPECT_EQ(r.index, 2);
    Value s3 = S("abcde");
    // A part given as a position, index 4, replaces "bcd" with "-".
    r = call("change", {at(s3, 1), S("-"), T, at(s3, 4)});  // up to a position
    EXPECT_EQ(head_text(s3), "a-e");
    Value s4 = S("abc");
    // An empty block with part 2 deletes "ab" and returns the head.
    r = call("change", {s4, make_block(), T, I(2)});
    EXPECT_EQ(head_text(s4), "c");
    EXPECT_EQ(r.index, 0);
}

TEST(Change, Blocks) {
    Value b = ints({1, 2, 3, 4, 5});
    // A word written twice replaces the first two elements, and the result sits past them at index
    // 2.
    Value r = call("change", {b, W("x"), N, N, N, T, I(2)});
    EXPECT_TRUE(same_block(b, B({W("x"), W("x"), I(3), I(4), I(5)})));
    EXPECT_EQ(r.index, 2);
    Value b2 = ints({1, 2, 3, 4, 5});
    r = call("change", {b2, ints({7, 8}), T, I(2), N, T, I(2)});
    EXPECT_TRUE(same_block(b2, ints({7, 8, 7, 8, 5})));
    EXPECT_EQ(r.index, 4);
    Value b3 = ints({1, 2});
    // With /only the block replaces one element whole, so the tail stays 2.
    r = call("change", {b3, ints({7, 8}), N, N, T});
    EXPECT_EQ(b3.ser.s->tail, 2);
    EXPECT_EQ(b3.ser.s->values[0].type, T_BLOCK);
    EXPECT_EQ(r.index, 1);
    Value b4 = ints({1, 2, 3});
    call("change", {at(b4, 1), b4});  // from itself
    EXPECT_TRUE(same_block(b4, ints({1, 1, 2, 3, 3})));
    Value bin = make_binary("ab", 2);
    // A char overwrites the first byte of a binary, just as it would in a string.
    call("change", {bin, C('x')});  // binaries change like strings
    EXPECT_EQ(head_text(bin), "xb");
}

// ---- remove, clear ---------------------------------------------------------

TEST(Remove, CountsAndTypes) {
    Value s = S("abcde");
    // at with 3 is 1-based, so it gives index 2. Removing up to that position deletes "ab".
    call("remove", {s, T, call("at", {s, I(3)})});
    EXPECT_EQ(head_text(s), "cde");
    // Without /part one element at the index is removed: 'd' from "cde". A stale index or a
    // negative part leaves the text unchanged.
    call("remove", {at(s, 1)});
    EXPECT_EQ(head_text(s), "ce");
    call("remove", {at(s, 5)});  // stale index: nothing
    EXPECT_EQ(head_text(s), "ce");
    call("remove", {s, T, I(-3)});
    EXPECT_EQ(head_text(s), "ce");
    Value p = B({I(1)}, T_PAREN);
    // A paren is not changed by remove, and none gives none.
    call("remove", {p});
    EXPECT_EQ(p.ser.s->tail, 1);
    EXPECT_TRUE(is_none(call("remove", {N})));
    Value b = make_block();
    series_append_value(b.ser.s, I(1), false);
    series_append_value(b.ser.s, I(2), true);
    // Removing the first element moves the flagged second element to slot 0, still flagged.
    call("remove", {b});
    EXPECT_TRUE(b.ser.s->values[0].flags & VF_NEWLINE);  // the flag moved with its element
}

TEST(Clear, FromTheIndex) {
    Value s = S("abcd");
    // clear truncates at the index, returns that position, and writes a zero byte at the new tail.
    Value r = call("clear", {at(s, 2)});
    EXPECT_EQ(head_text(s), "ab");
    EXPECT_EQ(r.index, 2);
    EXPECT_EQ(s.ser.s->bytes[2], 0);
    // Index 7 is past the tail of 2, and clearing from it leaves the tail at 2.
    call("clear", {at(s, 7)});  // a stale index must not stretch the tail
    EXPECT_EQ(s.ser.s->tail, 2);
    Value b = ints({1, 2, 3});
    call("clear", {b});
    EXPECT_EQ(b.ser.s->tail, 0);
    Value p = B({I(1)}, T_PAREN);
    // A paren is not changed by clear.
    call("clear", {p});
    EXPECT_EQ(p.ser.s->tail, 1);
}

// ---- copy, reverse ---------------------------------------------------------

TEST(Copy, PartsAndDepth) {
    Value s = S("abcdef");
    // The /part slot takes a count, which is clamped to the rest (10 gives "bcdef"), or a position
    // in the same series. A stale index copies nothing.
    EXPECT_EQ(text(call("copy", {s, T, I(3)})), "abc");
    EXPECT_EQ(text(call("copy", {at(s, 1), T, at(s, 4)})), "bcd");
    EXPECT_EQ(text(call("copy", {at(s, 1), T, I(10)})), "bcdef");
    // A position in another series counts as that series' rest: "xyz" from index 1 is 2 long, so
    // "bc" is copied.
    EXPECT_EQ(text(call("copy", {at(s, 1), T, at(S("xyz"), 1)})), "bc");  // another series counts its own rest
    EXPECT_EQ(text(call("copy", {at(s, 9)})), "");
    Value f = call("copy", {S("a.txt", T_FILE)});
    EXPECT_EQ(f.type, T_FILE);
    EXPECT_NE(f.ser.s, nullptr);

    // The fourth slot requests a deep copy. outer and the middle block it holds are duplicated,
    // but inner, one level further down, stays shared. The ends_with_newline mark carries over.
    Value inner = ints({2});
    Value middle = B({I(1), inner});
    Value outer = B({middle});
    outer.ser.s->ends_with_newline = 1;
    Value c = call("copy", {outer, N, N, T});
    EXPECT_NE(c.ser.s, outer.ser.s);
    Value cm = c.ser.s->values[0];
    EXPECT_NE(cm.ser.s, middle.ser.s);
    EXPECT_EQ(cm.ser.s->values[1].ser.s, inner.ser.s);  // levels below stay shared
    EXPECT_EQ(c.ser.s->ends_with_newline, 1);
    // Without that slot, copy duplicates only the top series.
    Value shallow = call("copy", {outer});
    EXPECT_EQ(shallow.ser.s->values[0].ser.s, middle.ser.s);
}

TEST(Copy, KeepsFlagsAndType) {
    Value p = make_block();
    series_append_value(p.ser.s, I(1), false);
    series_append_value(p.ser.s, I(2), true);
    p.type = T_PAREN;
    // copy keeps the paren type and each element's line-break flag. A bitset copy is reported by
    // same_values as the argument itself.
    Value c = call("copy", {p});
    EXPECT_EQ(c.type, T_PAREN);
    EXPECT_TRUE(c.ser.s->values[1].flags & VF_NEWLINE);
    Value bits = make_binary(std::string(32, '\0').data(), 32);
    bits.type = T_BITSET;
    EXPECT_TRUE(same_values(call("copy", {bits}), bits));
}

TEST(Copy, ObjectsGetTheirOwnSelf) {
    Context* ctx = context_new(g_global);
    Value obj = make_object(ctx);
    context_add(ctx, sym::self, obj);
    Value shared = ints({1});
    context_add(ctx, intern("a"), shared);
    // The copy gets a new context whose parent is still g_global. Its self slot points at the
    // copy, not at obj. The block in a is shared, not copied.
    Value c = call("copy", {obj});
    ASSERT_EQ(c.type, T_OBJECT);
    EXPECT_NE(c.obj.ctx, ctx);
    EXPECT_EQ(c.obj.ctx->parent, g_global);
    EXPECT_EQ(c.obj.ctx->values[0].obj.ctx, c.obj.ctx);
    EXPECT_EQ(c.obj.ctx->values[1].ser.s, shared.ser.s);  // field values are not copied
}

TEST(Reverse, InPlace) {
    // A pair has its two parts swapped.
    EXPECT_TRUE(equal_values(call("reverse", {make_pair(1, 2)}), make_pair(2, 1), true));
    Value s = S("abcd");
    // The part runs from the index: "ab" reversed gives "bacd". From index 1, "dca" replaces "acd"
    // to give "bdca".
    call("reverse", {s, T, I(2)});
    EXPECT_EQ(head_text(s), "bacd");
    call("reverse", {at(s, 1)});
    EXPECT_EQ(head_text(s), "bdca");
    // A part up to position 3 reverses "bdc" into "cdb", giving "cdba". Part 99 clamps and
    // reverses the whole string to "abdc". A negative part does nothing.
    call("reverse", {s, T, at(s, 3)});
    EXPECT_EQ(head_text(s), "cdba");
    call("reverse", {s, T, I(99)});
    EXPECT_EQ(head_text(s), "abdc");
    call("reverse", {s, T, I(-2)});
    EXPECT_EQ(head_text(s), "abdc");

    Value b = make_block();
    series_append_value(b.ser.s, I(1), true);
    series_append_value(b.ser.s, I(2), false);
    series_append_value(b.ser.s, I(3), false);
    // Values move but line-break flags stay with their slots, so 3 lands in the flagged slot 0. A
    // paren is not changed by reverse.
    call("reverse", {b});
    EXPECT_TRUE(same_block(b, ints({3, 2, 1})));
    EXPECT_TRUE(b.ser.s->values[0].flags & VF_NEWLINE);  // flags stay in place
    EXPECT_FALSE(b.ser.s->values[2].flags & VF_NEWLINE);
    Value p = B({I(1), I(2)}, T_PAREN);
    call("reverse", {p});
    EXPECT_EQ(p.ser.s->values[0].i, 1);
}

// ---- trim, split, case -----------------------------------------------------

TEST(Trim, Refinements) {
    // slots: series /head /tail /auto /lines /all /with str
    Value s = S("  a  b  ");
    // Each case checks the rest of the new string trim returns.
    struct Case {
        const char* what;
        std::vector<Value> args;
        const char* want;
    } cases[] = {
        {"plain", {s}, "a  b"},
        {"/head", {s, T}, "a  b  "},
        {"/tail", {s, N, T}, "  a  b"},
        {"/all", {s, N, N, N, N, T}, "ab"},
        {"/lines", {S(" \n a \t\r\n b \n"), N, N, N, T}, "a b"},
        {"/with string", {S("a-b c"), N, N, N, N, N, T, S("-")}, "abc"},
        {"/with char", {S("a-b c"), N, N, N, N, N, T, C('b')}, "a-c"},
        {"from the index", {at(S("x  y "), 1)}, "y"},
        {"/auto", {S("\n  \n    a\n      b\n\n   c\n  d"), N, N, T}, "a\n  b\n\nc\nd"},
        {"/auto tabs", {S("\t\tx\n\t\t\ty"), N, N, T}, "x\n\ty"},
    };
    for (const Case& c : cases) {
        Value r = call("trim", c.args);
        ASSERT_EQ(r.type, T_STRING) << c.what;
        EXPECT_EQ(text(r), c.want) << c.what;
    }
    // trim works on a copy, so s is unchanged. A file is returned as the same value, untrimmed.
    EXPECT_EQ(head_text(s), "  a  b  ");  // the argument is not modified
    Value f = S(" x ", T_FILE);
    EXPECT_TRUE(same_values(call("trim", {f}), f));
}

TEST(Split, Pieces) {
    // Adjacent delimiters give an empty piece. none, or the empty string, splits at the space.
    Value r = call("split", {S("a,,b"), C(',')});
    EXPECT_TRUE(same_block(r, B({S("a"), S(""), S("b")})));
    EXPECT_TRUE(same_block(call("split", {S("a b"), N}), B({S("a"), S("b")})));
    EXPECT_TRUE(same_block(call("split", {S("a b"), S("")}), B({S("a"), S("b")})));
    // Each character of ";z" is a delimiter. ";y;" gives an empty piece before the first ';' and
    // another after the trailing one. A file gives an empty block.
    EXPECT_TRUE(same_block(call("split", {at(S("x;y;"), 1), S(";z")}), B({S(""), S("y"), S("")})));
    EXPECT_TRUE(same_block(call("split", {S("abc", T_FILE), C('b')}), make_block()));
}

TEST(CaseConversion, NewStrings) {
    Value s = S("abcd");
    // uppercase returns a new string, converted up to the part limit, and s is unchanged. A part
    // position in another series counts its rest: "xyz" from 2 leaves 1. A negative part converts
    // nothing. A char is converted; a file comes back as the same value.
    Value r = call("uppercase", {s, T, I(2)});
    EXPECT_EQ(text(r), "ABcd");
    EXPECT_EQ(head_text(s), "abcd");
    EXPECT_EQ(text(call("lowercase", {at(S("xAbC"), 1)})), "abc");
    EXPECT_EQ(text(call("uppercase", {s, T, at(S("xyz"), 2)})), "Abcd");
    EXPECT_EQ(text(call("uppercase", {s, T, I(-1)})), "abcd");
    EXPECT_EQ(call("uppercase", {C('q')}).i, 'Q');
    Value f = S("ab", T_FILE);
    EXPECT_TRUE(same_values(call("uppercase", {f}), f));
}

// ---- collect and keep ------------------------------------------------------

// Give a global native its argument list directly, so these tests do not
// depend on loading the spec texts.
static void declare(const char* name, std::initializer_list<Value> spec) {
    // Finds the native's value in the global chain by canonical symbol and parses the given block
    // into its function record. This gives keep and first argument lists without loading the spec
    // texts.
    Value* v = chain_find(g_global, sym_canon(intern(name)));
    ASSERT_NE(v, nullptr) << name;
    parse_function_spec(v->fn.rec, B(spec));
}
static void declare_collect_natives() {
    declare("keep", {W("value"), make_word(T_REFINEMENT, "only")});
    declare("first", {W("series")});
}

TEST(Collect, KeepAppendsCopies) {
    // The body is evaluated by collect, and each keep appends a copy of its value. The block is
    // stored as one element in a new series, not the shared one.
    declare_collect_natives();
    Value shared = ints({1});
    Value body = B({W("keep"), S("a"), W("keep"), shared});
    Value r = call("collect", {body});
    ASSERT_EQ(r.type, T_BLOCK);
    ASSERT_EQ(r.ser.s->tail, 2);
    EXPECT_EQ(text(r.ser.s->values[0]), "a");
    EXPECT_EQ(r.ser.s->values[1].type, T_BLOCK);  // kept as one element
    EXPECT_NE(r.ser.s->values[1].ser.s, shared.ser.s);
    // Outside collect, keep only returns its value.
    EXPECT_EQ(call("keep", {I(3)}).i, 3);
}

// A native that runs collect on its argument and swallows the error.
static void n_collect_trapped(Value* r, Value* a, int) {
    // The ErrorFrame lets the catch below take the ErrorSignal from the inner collect, so its
    // caller continues and gets none.
    ErrorFrame frame;
    try {
        call("collect", {a[0]});
    } catch (const ErrorSignal&) {
    }
    *r = make_none();
}

TEST(Collect, AFailedInnerCollectDoesNotStealKeeps) {
    declare_collect_natives();
    // The record borrows the comment native's index but runs n_collect_trapped, takes one body
    // argument, and is bound globally as collect-trapped.
    FunctionRecord* rec = make_native_record(native_index("comment"));
    rec->fn = n_collect_trapped;
    parse_function_spec(rec, B({W("body")}));
    context_set(g_global, intern("collect-trapped"), make_native(rec));
    // The inner body keeps 1 and then raises past-end through first on an empty string. The outer
    // result [0 2] shows that the 1 reached neither collect.
    Value bad = B({W("keep"), I(1), W("first"), S("")});
    Value body = B({W("keep"), I(0), W("collect-trapped"), bad, W("keep"), I(2)});
    Value r = call("collect", {body});
    EXPECT_TRUE(same_block(r, ints({0, 2})));
}

TEST(Layout, NewLineNatives) {
    Value b = ints({1, 2});
    // new-line with true returns its block but leaves the flag unset, and new-line? gives a false
    // logic. detab and entab return their argument as the same value.
    EXPECT_TRUE(same_values(call("new-line", {b, T}), b));
    EXPECT_FALSE(b.ser.s->values[0].flags & VF_NEWLINE);
    Value r = call("new-line?", {b});
    EXPECT_EQ(r.type, T_LOGIC);
    EXPECT_FALSE(r.i);
    Value t = S("\tx");
    EXPECT_TRUE(same_values(call("detab", {t}), t));
    EXPECT_TRUE(same_values(call("entab", {t}), t));
}

// ---- ports -----------------------------------------------------------------

// An object marked as a port but holding no port record is refused by the
// port layer, naming the native; its length is 0.
TEST(Ports, HandedToThePortLayer) {
    // A __port field set to true marks the object as a port. first, insert and copy each raise
    // invalid-action with the native's name in arg1.
    Context* ctx = context_new(g_global);
    context_add(ctx, intern("__port"), T);
    Value port = make_object(ctx);
    for (const char* n : {"first", "insert", "copy"}) {
        EXPECT_EQ(error_of(n, {port, I(1)}), "invalid-action") << n;
        EXPECT_EQ(g_error.arg1, n);
    }
    EXPECT_EQ(call("length?", {port}).i, 0);
    // An object whose marker is not true is an ordinary object.
    context_set(ctx, intern("__port"), N);
    EXPECT_EQ(call("length?", {port}).i, 1);
}
