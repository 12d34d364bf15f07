// What mold writes, load reads back as the same value: random values of every
// type that has a literal form (random bytes in the text types, extreme
// numbers, dates and times, nested blocks and paths, words of every kind),
// through mold/all, plain mold, and save/all to a file.
#include <gtest/gtest.h>

#include "support.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/native.h"
#include "core/calendar.h"
#include "core/context.h"
#include "core/series.h"
#include "core/symbol.h"
#include "natives/compare.h"
#include "text/mold.h"
#include "text/scan.h"

using namespace tv;

namespace {

std::string text_of(const Value& s) {
    return std::string(reinterpret_cast<const char*>(s.ser.s->bytes), size_t(s.ser.s->tail));
}
std::string molded(const Value& v, bool all) { return text_of(mold_value(v, true, all)); }

// Equal in every field mold can show: the type, exact word names (equality
// ignores their case), decimal bits, every date field, tuple counts.
bool exact(const Value& a, const Value& b) {
    if (a.type != b.type) return false;
    if (is_block_like(a.type)) {
        int32_t n = a.ser.s->tail - a.index;
        if (n != b.ser.s->tail - b.index) return false;
        for (int32_t i = 0; i < n; i++)
            if (!exact(a.ser.s->values[a.index + i], b.ser.s->values[b.index + i])) return false;
        return true;
    }
    if (is_byte_series(a.type)) {
        int32_t n = a.ser.s->tail - a.index;
        return n == b.ser.s->tail - b.index &&
               std::memcmp(a.ser.s->bytes + a.index, b.ser.s->bytes + b.index, size_t(n)) == 0;
    }
    if (is_word_type(a.type)) return a.word.sym == b.word.sym;
    switch (a.type) {
        case T_DECIMAL: return std::memcmp(&a.d, &b.d, sizeof a.d) == 0;
        case T_TIME: return a.time.secs == b.time.secs && a.time.nanos == b.time.nanos;
        case T_DATE:
            return a.date.day == b.date.day && a.date.secs == b.date.secs && a.date.nanos == b.date.nanos &&
                   date_zone(a) == date_zone(b) && date_has_time(a) == date_has_time(b);
        case T_TUPLE:
            return tuple_count(a) == tuple_count(b) && std::memcmp(a.bytes, b.bytes, 4) == 0 &&
                   std::memcmp(a.bytes + 4, b.bytes + 4, 6) == 0;
        case T_PAIR: return a.pair.x == b.pair.x && a.pair.y == b.pair.y;
        default: return a.i == b.i;
    }
}

// A word of a name that may hold NUL bytes.
Value word_named(uint8_t type, const std::string& name) { return make_word_sym(type, intern(name)); }

// The one value a text loads as (none when it loads as several or none).
bool load_one(const std::string& text, Value* out) {
    Value block = load_text(text.data(), text.size(), nullptr);
    if (block.ser.s->tail != 1) return false;
    *out = block.ser.s->values[0];
    return true;
}

// Random values. `display` keeps to the values plain mold shows in full:
// decimals of 15 significant digits, whole cents, dates without a hidden
// zone, and no none or logic (those mold as words).
struct Gen {
    std::mt19937_64 rng;
    bool display = false;

    explicit Gen(uint64_t seed) : rng(seed) {}

    uint64_t u64() { return rng(); }
    int64_t below(int64_t n) { return int64_t(rng() % uint64_t(n)); }
    bool one_in(int n) { return below(n) == 0; }

    // Small, large and limit values alike.
    int64_t any_int() {
        switch (below(4)) {
            case 0: return below(2001) - 1000;
            case 1: return one_in(2) ? INT64_MIN : INT64_MAX;
            case 2: return int64_t(u64() >> below(64));
            default: return int64_t(u64());
        }
    }

    // Bytes weighted towards those the molder escapes or the scanner stops at.
    std::string bytes(size_t max) {
        static const char special[] = "{}^\"\n\t\r []();%#<>=@:/'$\x1e\x01\x7f\xff";
        size_t n = size_t(below(int64_t(max) + 1));
        std::string s;
        for (size_t i = 0; i < n; i++)
            s += one_in(2) ? special[below(sizeof special - 1)] : char(below(256));
        if (one_in(8)) s.push_back('\0');
        return s;
    }
    std::string plain_text(size_t max) {
        static const char ok[] = "abcxyzABC019-._~!*+=?&";
        std::string s;
        size_t n = size_t(below(int64_t(max)) + 1);
        for (size_t i = 0; i < n; i++) s += ok[below(sizeof ok - 1)];
        return s;
    }
    Value text(uint8_t type) {
        std::string t;
        bool tidy = one_in(2);  // half look like real ones, half are any bytes
        switch (type) {
            case T_URL: t = tidy ? "http://" + plain_text(20) : bytes(40); break;
            case T_EMAIL: t = tidy ? plain_text(8) + "@" + plain_text(8) : bytes(40); break;
            case T_FILE: t = tidy ? plain_text(20) + "/" + plain_text(5) : bytes(one_in(20) ? 600 : 80); break;
            case T_ISSUE: t = tidy ? plain_text(one_in(4) ? 70 : 10) : bytes(40); break;
            default: t = one_in(10) ? bytes(300) : bytes(80); break;
        }
        Value v = make_string_n(t.data(), t.size());
        v.type = type;
        if (type == T_STRING && t.size() > 2 && one_in(4)) v.index = int32_t(below(int64_t(t.size())));
        return v;
    }
    Value binary() {
        std::string b = bytes(one_in(4) ? 200 : 40);
        return make_binary(b.data(), b.size());
    }

    double decimal() {
        double d;
        do {
            if (one_in(3)) {
                d = double(below(2000001) - 1000000) / double(below(1000) + 1);
            } else {
                uint64_t bits = u64();
                std::memcpy(&d, &bits, sizeof d);
            }
        } while (!std::isfinite(d));
        if (display) {  // what 15 significant digits can show exactly
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.15g", d);
            d = std::strtod(buf, nullptr);
        }
        return d;
    }
    Value money() {
        int64_t m = any_int();
        if (display) m = m / 100 * 100;
        return make_money(m);
    }
    Value time() {
        int64_t secs = one_in(3) ? below(200000) - 100000 : any_int();
        int32_t nanos = one_in(2) ? 0 : int32_t(below(1000000000));
        if (secs < 0 || (secs == 0 && one_in(2))) nanos = -nanos;
        return make_time(secs, nanos);
    }
    Value date() {
        int64_t day = one_in(4) ? any_int() : below(3652425) - 719528;  // mostly years 0 to 9999
        bool has_time = one_in(2);
        int64_t secs = has_time ? below(86400) : 0;
        int32_t nanos = has_time && one_in(2) ? int32_t(below(1000000000)) : 0;
        int32_t zone = 0;
        if (one_in(2) && (has_time || !display))
            zone = one_in(4) ? int32_t(below(int64_t(INT32_MAX) * 2) - INT32_MAX) : int32_t(below(113) - 56) * 15;
        return make_date(day, has_time, secs, nanos, zone);
    }
    Value tuple() {
        uint8_t b[10];
        for (uint8_t& x : b) x = uint8_t(below(256));
        return make_tuple_n(b, int(below(8)) + 3);
    }

    // op_names: 0 none, 1 operators without a slash, 2 all operators.
    std::string name(int op_names) {
        if (op_names && one_in(20)) {  // any bytes: the quoted form takes them
            std::string s;
            for (int64_t n = below(10) + 1; n > 0; n--) s += char(below(256));
            return s;
        }
        static const char* const ops[] = {"+", "-", "*", "**", "=", "<>", "<=", ">=", ">", "<", "<<", "<a", "?", "//"};
        // "//" only as a plain word: quoted or got, a slash makes it a path
        if (op_names && one_in(5)) return ops[below(sizeof ops / sizeof ops[0] - (op_names == 2 ? 0 : 1))];
        static const char first[] = "abcdefxyzABCXYZ";
        static const char rest[] = "abcxyzXYZ0189-?!*~&|=._";
        std::string s(1, first[below(sizeof first - 1)]);
        for (int64_t n = below(one_in(10) ? 40 : 8); n > 0; n--) s += rest[below(sizeof rest - 1)];
        // a plain name but for one byte after its first
        if (op_names && one_in(10)) s.insert(size_t(below(int64_t(s.size())) + 1), 1, char(below(256)));
        return s;
    }
    Value word() {
        static const uint8_t kinds[] = {T_WORD, T_SET_WORD, T_GET_WORD, T_LIT_WORD, T_REFINEMENT};
        uint8_t type = kinds[below(5)];
        if (one_in(50)) return word_named(type, "");  // to word! "" makes one
        // A slash after a marker makes a path.
        return word_named(type, name(type == T_WORD ? 2 : 1));
    }
    // Mostly plain names; else any bytes that a path's text can carry (no
    // slash, nothing that reads as a marker or a number).
    std::string segment_name() {
        if (!one_in(4)) return name(0);
        std::string s;
        for (int64_t n = below(8) + 1; n > 0; n--) {
            char c = char(below(256));
            s += c == '/' ? 'q' : c;
        }
        if (s[0] == ':' || s[0] == '\'') s[0] = 'q';
        if (s.find_first_not_of("+-0123456789") == std::string::npos) s += 'z';
        return s;
    }
    Value path() {
        static const uint8_t kinds[] = {T_PATH, T_SET_PATH, T_GET_PATH, T_LIT_PATH};
        uint8_t type = kinds[below(4)];
        Value p = make_block();
        p.type = type;
        int64_t n = below(5) + (type == T_PATH);  // an empty path has no literal
        for (int64_t i = 0; i < n; i++) {
            Value seg;
            switch (i == 0 ? below(2) * 3 : below(4)) {
                case 0: seg = word_named(T_WORD, segment_name() + (i && one_in(4) ? ":" : "")); break;
                case 1: seg = word_named(T_GET_WORD, segment_name()); break;
                case 2: seg = word_named(T_LIT_WORD, segment_name()); break;
                default: seg = make_integer(any_int()); break;
            }
            series_append_value(p.ser.s, seg);
        }
        return p;
    }
    Value block(int depth) {
        Value b = make_block();
        if (one_in(2)) b.type = T_PAREN;
        for (int64_t n = below(6); n > 0; n--) series_append_value(b.ser.s, any(depth + 1), one_in(4));
        b.ser.s->ends_with_newline = one_in(4);
        if (b.ser.s->tail > 1 && one_in(5)) b.index = 1;
        return b;
    }

    Value any(int depth = 0) {
        switch (below(depth < 3 ? 22 : 21)) {
            case 0: return make_integer(any_int());
            case 1: return make_decimal(decimal());
            case 2: return make_char(uint8_t(below(256)));
            case 3: return money();
            case 4: return time();
            case 5: return date();
            case 6: return tuple();
            case 7: return make_pair(any_int(), any_int());
            case 8: return text(T_STRING);
            case 9: return text(T_FILE);
            case 10: return text(T_URL);
            case 11: return text(T_EMAIL);
            case 12: return text(T_ISSUE);
            case 13: return text(T_TAG);
            case 14: return binary();
            case 15:
            case 16: return word();
            case 17: return path();
            case 18:
                if (display) return make_decimal(decimal());
                return one_in(3) ? make_none() : make_logic(one_in(2));
            case 19: return text(T_STRING);
            case 20:  // infinity shows as "inf", a word, except under /all
                if (display) return make_decimal(decimal());
                return make_decimal(one_in(2) ? HUGE_VAL : -HUGE_VAL);
            default: return block(depth);
        }
    }
};

// A fixed seed; T2_ROUNDTRIP_SEED explores others by hand.
uint64_t seed_from_env(uint64_t fixed) {
    const char* s = std::getenv("T2_ROUNDTRIP_SEED");
    return s ? std::strtoull(s, nullptr, 10) : fixed;
}

// Checks the value through mold (with /all or without) and load.
void expect_reads_back(const Value& v, bool all) {
    std::string text = molded(v, all);
    Value back;
    ASSERT_TRUE(load_one(text, &back)) << "molded: " << text;
    EXPECT_TRUE(equal_values(v, back, true) && exact(v, back))
        << (all ? "mold/all: " : "mold: ") << text << "\n  loads back and molds as: " << molded(back, all);
}

// system/options/binary-base, made when start-up has not made it.
void set_binary_base(int base) {
    auto object_in = [](Context* c, uint32_t name) {
        int32_t i = context_find(c, name);
        if (i >= 0 && c->values[i].type == T_OBJECT) return c->values[i].obj.ctx;
        Context* o = context_new(nullptr);
        context_set(c, name, make_object(o));
        return o;
    };
    context_set(object_in(object_in(g_global, sym::system), sym::options), sym::binary_base, make_integer(base));
}

TEST(RoundTrip, RandomValuesThroughMoldAll) {
    Gen gen(seed_from_env(20261214));
    for (int i = 0; i < 20000; i++) {
        Value v = gen.any();
        SCOPED_TRACE(i);
        expect_reads_back(v, true);
        if (HasFailure()) break;  // the first fault is enough to read
    }
}

TEST(RoundTrip, RandomDisplayValuesThroughMold) {
    Gen gen(seed_from_env(77));
    gen.display = true;
    for (int i = 0; i < 20000; i++) {
        Value v = gen.any();
        SCOPED_TRACE(i);
        expect_reads_back(v, false);
        if (HasFailure()) break;
    }
}

TEST(RoundTrip, BinariesInEveryBase) {
    Gen gen(5);
    for (int base : {2, 64, 16}) {
        set_binary_base(base);
        for (int i = 0; i < 200; i++) {
            SCOPED_TRACE(base);
            expect_reads_back(gen.binary(), false);
        }
    }
}

// save/all writes a block's elements; load of the file gives them back.
TEST(RoundTrip, SaveAllAndLoad) {
    char tmpl[] = "/tmp/tv_roundtrip_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/data.txt";
    Gen gen(9);
    Value block = make_block();
    for (int i = 0; i < 300; i++) series_append_value(block.ser.s, gen.any(), gen.one_in(3));
    Value file = make_string(path.c_str());
    file.type = T_FILE;
    Value* args = gc_new_array<Value>(7);
    args[0] = file;
    args[1] = block;
    for (int i = 2; i < 7; i++) args[i] = make_none();
    args[6] = make_logic(true);  // /all
    Value r;
    native_impl("save")(&r, args, 7);
    Value* load_args = gc_new_array<Value>(6);
    load_args[0] = file;
    for (int i = 1; i < 6; i++) load_args[i] = make_none();
    Value back;
    native_impl("load")(&back, load_args, 6);
    std::remove(path.c_str());
    rmdir(tmpl);
    ASSERT_EQ(back.type, T_BLOCK);
    EXPECT_TRUE(exact(block, back)) << molded(back, true);
}

}  // namespace
