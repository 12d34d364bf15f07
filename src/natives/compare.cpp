// Equality, ordering, the search element test and the comparison natives.
#include "natives/compare.h"

#include <cstring>
#include <vector>

#include "core/native.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/stack.h"
#include "core/symbol.h"

namespace tv {

static inline uint8_t fold(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

// The byte-series types whose contents take part in equality.
static inline bool is_text_like(uint8_t t) { return is_string_type(t) || t == T_BINARY; }
// The types `same?` compares by identity of series and index.
static inline bool is_identity_series(uint8_t t) {
    return is_text_like(t) || t == T_BLOCK || t == T_PAREN;
}

static inline const uint8_t* bytes_from_index(const Value& v, int32_t* len) {
    *len = series_len(v);
    return *len > 0 ? v.ser.s->bytes + v.index : nullptr;
}

// The instant of a date in seconds: zone and time of day folded in.
static inline int64_t date_instant(const Value& v) {
    // Wraps in 64 bits, so extreme day numbers cannot overflow.
    return int64_t(uint64_t(v.date.day) * 86400 + uint64_t(v.date.secs) - uint64_t(int64_t(date_zone(v)) * 60));
}

static inline int sign_of(long double x, long double y) { return x < y ? -1 : (x > y ? 1 : 0); }
template <class T> static inline int cmp3(T x, T y) { return x < y ? -1 : (x > y ? 1 : 0); }

static int compare_names_nocase(uint32_t a, uint32_t b) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(sym_name(a));
    const uint8_t* q = reinterpret_cast<const uint8_t*>(sym_name(b));
    for (;; p++, q++) {
        uint8_t x = fold(*p), y = fold(*q);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

// The pairs of blocks being compared, outermost first. A pair met again
// while it is still being compared lies on a cycle (a block that contains
// itself, two blocks that contain each other): it counts as equal, since
// any difference shows elsewhere in the walk.
struct ComparePair {
    const Series* a;
    const Series* b;
    int32_t ia, ib;
};
// (the series are held by the values being compared, on the stack)
static std::vector<ComparePair> g_compare_pairs;

static bool equal_series_values(const Value& a, const Value& b, bool strict) {
    if (a.ser.s == b.ser.s && a.index == b.index) return true;
    int32_t n = series_len(a);
    if (n != series_len(b)) return false;
    if (n == 0) return true;
    check_stack();
    for (const ComparePair& p : g_compare_pairs)
        if (p.a == a.ser.s && p.b == b.ser.s && p.ia == a.index && p.ib == b.index) return true;
    struct Nest {
        explicit Nest(const ComparePair& p) { g_compare_pairs.push_back(p); }
        ~Nest() { g_compare_pairs.pop_back(); }
    } nest({a.ser.s, b.ser.s, a.index, b.index});  // (popped by the stack-overflow error too)
    const Value* p = a.ser.s->values + a.index;
    const Value* q = b.ser.s->values + b.index;
    for (int32_t i = 0; i < n; i++)
        if (!equal_values(p[i], q[i], strict)) return false;
    return true;
}

bool equal_values(const Value& a, const Value& b, bool strict) {
    if (a.type != b.type) {
        if (strict) return false;
        if (a.type == T_INTEGER && b.type == T_DECIMAL) return (long double)a.i == (long double)b.d;
        if (a.type == T_DECIMAL && b.type == T_INTEGER) return (long double)a.d == (long double)b.i;
        return false;
    }
    switch (a.type) {
        case T_NONE:
        case T_UNSET:
            return true;
        case T_INTEGER:
        case T_MONEY:
            return a.i == b.i;
        case T_DECIMAL:
            return a.d == b.d;
        case T_CHAR:
            return uint8_t(a.i) == uint8_t(b.i);
        case T_LOGIC:
            return (a.i != 0) == (b.i != 0);
        case T_TUPLE: {
            int n = tuple_count(a);
            if (n != tuple_count(b)) return false;
            if (n > 10) n = 10;
            return std::memcmp(a.bytes, b.bytes, size_t(n)) == 0;
        }
        case T_PAIR:
            return a.pair.x == b.pair.x && a.pair.y == b.pair.y;
        case T_STRING: case T_BINARY: case T_FILE: case T_URL:
        case T_EMAIL: case T_ISSUE: case T_TAG: {
            int32_t n, m;
            const uint8_t* p = bytes_from_index(a, &n);
            const uint8_t* q = bytes_from_index(b, &m);
            return n == m && (n == 0 || std::memcmp(p, q, size_t(n)) == 0);
        }
        case T_BLOCK: case T_PAREN:
        // Paths are data like blocks: two paths spelled alike are equal
        // (comparing their storage identity would make 'a/b = 'a/b false).
        case T_PATH: case T_SET_PATH: case T_GET_PATH: case T_LIT_PATH:
            return equal_series_values(a, b, strict);
        case T_WORD: case T_SET_WORD: case T_GET_WORD: case T_LIT_WORD: case T_REFINEMENT:
            return a.word.canon == b.word.canon;
        case T_TIME:
            return a.time.secs == b.time.secs && a.time.nanos == b.time.nanos;
        case T_DATE:
            return date_instant(a) == date_instant(b);
        case T_DATATYPE:
            return a.i == b.i;
        case T_ERROR: {
            int64_t x = a.err.rec ? a.err.rec->code : 0, y = b.err.rec ? b.err.rec->code : 0;
            return x == y;
        }
        default:
            // objects, functions, natives, bitsets, images and the foreign
            // types: identity of the record, whatever the index
            return a.ptr.p == b.ptr.p;
    }
}

bool same_values(const Value& a, const Value& b) {
    if (is_identity_series(a.type) && is_identity_series(b.type))
        return a.ser.s == b.ser.s && a.index == b.index;
    return equal_values(a, b, true);
}

int compare_values(const Value& a, const Value& b, bool case_sensitive) {
    uint8_t ta = a.type, tb = b.type;
    if (ta == T_INTEGER && tb == T_INTEGER) return cmp3(a.i, b.i);
    if ((ta == T_INTEGER || ta == T_DECIMAL) && (tb == T_INTEGER || tb == T_DECIMAL)) {
        long double x = ta == T_INTEGER ? (long double)a.i : (long double)a.d;
        long double y = tb == T_INTEGER ? (long double)b.i : (long double)b.d;
        return sign_of(x, y);  // a NaN compares as 0
    }
    if (ta == T_CHAR && tb == T_CHAR) return cmp3(uint8_t(a.i), uint8_t(b.i));
    if (is_word_type(ta) && is_word_type(tb)) return compare_names_nocase(a.word.sym, b.word.sym);
    if (ta == T_PAIR && tb == T_PAIR) {
        int c = cmp3(a.pair.x, b.pair.x);
        return c ? c : cmp3(a.pair.y, b.pair.y);
    }
    if (ta == T_TUPLE && tb == T_TUPLE) {
        int n = tuple_count(a) > tuple_count(b) ? tuple_count(a) : tuple_count(b);
        if (n > 10) n = 10;
        for (int i = 0; i < n; i++)
            if (a.bytes[i] != b.bytes[i]) return a.bytes[i] < b.bytes[i] ? -1 : 1;
        return 0;
    }
    if (ta == T_DATE && tb == T_DATE) return cmp3(date_instant(a), date_instant(b));
    if (ta == T_TIME && tb == T_TIME)
        return sign_of((long double)a.time.secs + (long double)a.time.nanos / 1e9L,
                       (long double)b.time.secs + (long double)b.time.nanos / 1e9L);
    if (ta == T_MONEY && tb == T_MONEY) return cmp3(a.i, b.i);
    if (ta == T_STRING && tb == T_STRING) {
        // Ordering looks at the whole text from the head of the series.
        const Series* s = a.ser.s;
        const Series* t = b.ser.s;
        int32_t n = s ? s->tail : 0, m = t ? t->tail : 0;
        int32_t k = n < m ? n : m;
        for (int32_t i = 0; i < k; i++) {
            uint8_t x = s->bytes[i], y = t->bytes[i];
            if (!case_sensitive) x = fold(x), y = fold(y);
            if (x != y) return x < y ? -1 : 1;
        }
        return cmp3(n, m);
    }
    return 0;
}

bool match_value(const Value& element, const Value& search, bool case_sensitive) {
    if (search.type == T_DATATYPE) return int64_t(element.type) == search.i;
    if (!case_sensitive) {
        if (element.type == T_CHAR && search.type == T_CHAR)
            return fold(uint8_t(element.i)) == fold(uint8_t(search.i));
        if (element.type == T_STRING && search.type == T_STRING) {
            int32_t n, m;
            const uint8_t* p = bytes_from_index(element, &n);
            const uint8_t* q = bytes_from_index(search, &m);
            if (n != m) return false;
            for (int32_t i = 0; i < n; i++)
                if (fold(p[i]) != fold(q[i])) return false;
            return true;
        }
    }
    return equal_values(element, search, false);
}

// ---- natives ---------------------------------------------------------------

static void n_equal(Value* r, Value* a, int) { *r = make_logic(equal_values(a[0], a[1], false)); }
static void n_not_equal(Value* r, Value* a, int) { *r = make_logic(!equal_values(a[0], a[1], false)); }
static void n_strict_equal(Value* r, Value* a, int) { *r = make_logic(equal_values(a[0], a[1], true)); }
static void n_strict_not_equal(Value* r, Value* a, int) { *r = make_logic(!equal_values(a[0], a[1], true)); }
static void n_same(Value* r, Value* a, int) { *r = make_logic(same_values(a[0], a[1])); }
static void n_lesser(Value* r, Value* a, int) {
    if (a[0].type == T_INTEGER && a[1].type == T_INTEGER) {  // the common case first
        *r = make_logic(a[0].i < a[1].i);
        return;
    }
    *r = make_logic(compare_values(a[0], a[1]) < 0);
}
static void n_greater(Value* r, Value* a, int) {
    if (a[0].type == T_INTEGER && a[1].type == T_INTEGER) {  // the common case first
        *r = make_logic(a[0].i > a[1].i);
        return;
    }
    *r = make_logic(compare_values(a[0], a[1]) > 0);
}
static void n_lesser_or_equal(Value* r, Value* a, int) {
    if (a[0].type == T_INTEGER && a[1].type == T_INTEGER) {  // the common case first
        *r = make_logic(a[0].i <= a[1].i);
        return;
    }
    *r = make_logic(compare_values(a[0], a[1]) <= 0);
}
static void n_greater_or_equal(Value* r, Value* a, int) {
    if (a[0].type == T_INTEGER && a[1].type == T_INTEGER) {  // the common case first
        *r = make_logic(a[0].i >= a[1].i);
        return;
    }
    *r = make_logic(compare_values(a[0], a[1]) >= 0);
}

// Element i (from the head) of a series as a Value: the cell of a block,
// a char of a byte series.
static inline Value element_at(const Value& s, int32_t i) {
    if (is_block_like(s.type)) return s.ser.s->values[i];
    return make_char(s.ser.s->bytes[i]);
}

// The extreme element scanned from the head of the series: [copy position].
// Ties keep the earliest element.
static void extreme_of(Value* r, const Value& s, int want_sign) {
    if (!(is_block_like(s.type) || is_text_like(s.type)) || !s.ser.s) {
        *r = make_none();
        return;
    }
    Value out = make_block(2);
    int32_t tail = s.ser.s->tail;
    if (tail > 0) {
        int32_t best = 0;
        for (int32_t i = 1; i < tail; i++)
            if (compare_values(element_at(s, i), element_at(s, best)) == want_sign) best = i;
        series_append_value(out.ser.s, element_at(s, best));
        series_append_value(out.ser.s, make_integer(best + 1));
    }
    *r = out;
}

static void n_minimum_of(Value* r, Value* a, int) { extreme_of(r, a[0], -1); }
static void n_maximum_of(Value* r, Value* a, int) { extreme_of(r, a[0], 1); }

static const NativeImpl compare_natives[] = {
    {"equal?", n_equal, NK_EQUAL},
    {"not-equal?", n_not_equal, NK_NOT_EQUAL},
    {"strict-equal?", n_strict_equal},
    {"strict-not-equal?", n_strict_not_equal},
    {"same?", n_same},
    {"lesser?", n_lesser, NK_LESSER},
    {"greater?", n_greater, NK_GREATER},
    {"lesser-or-equal?", n_lesser_or_equal, NK_LESSER_OR_EQUAL},
    {"greater-or-equal?", n_greater_or_equal, NK_GREATER_OR_EQUAL},
    {"minimum-of", n_minimum_of},
    {"maximum-of", n_maximum_of},
};
TV_REGISTER_NATIVES(compare_natives);

}  // namespace tv
