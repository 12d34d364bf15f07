// unique, the set natives (union, intersect, difference, exclude), the
// charset native and the replace native.
//
// /case makes the set natives compare strings and chars exactly.
// Block sets test membership with a hash index whose hash agrees with the
// element test (two elements that test equal always hash alike), so the
// natives stay linear on large blocks. Searching by a datatype, which
// matches every element of that type, is answered from a per-type count.
#include <cstring>
#include <vector>

#include "core/native.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/symbol.h"
#include "natives/compare.h"
#include "natives/find.h"

namespace tv {

namespace {

inline uint64_t mix(uint64_t h, uint64_t x) {
    h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

inline uint64_t hash_bytes(uint64_t h, const uint8_t* p, int32_t n, bool fold) {
    for (int32_t i = 0; i < n; i++) h = (h ^ (fold ? fold_byte(p[i]) : p[i])) * 0x100000001b3ull;
    return h;
}

// Final avalanche so that values differing only in high bits (small
// integers as doubles) spread over the low bucket bits.
inline uint64_t finish(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

// Hash consistent with equal_values (non-strict), and with match_value's
// case folding of chars and string!s when fold is set.
uint64_t hash_value(const Value& v, bool fold) {
    uint64_t h = 0xcbf29ce484222325ull;
    switch (v.type) {
        case T_INTEGER:
        case T_DECIMAL: {
            // An integer equals a decimal only when the decimal holds it
            // exactly, so both hash through the same double.
            double d = v.type == T_INTEGER ? double(v.i) : v.d;
            if (d == 0) d = 0;  // -0.0 equals 0.0
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return mix(h, bits);
        }
        case T_CHAR:
            return mix(h ^ T_CHAR, fold ? fold_byte(uint8_t(v.i)) : uint8_t(v.i));
        case T_LOGIC:
            return mix(h ^ T_LOGIC, v.i != 0);
        case T_NONE:
        case T_UNSET:
            return mix(h, v.type);
        case T_MONEY:
        case T_DATATYPE:
            return mix(mix(h, v.type), uint64_t(v.i));
        case T_PAIR:
            return mix(mix(mix(h, v.type), uint64_t(v.pair.x)), uint64_t(v.pair.y));
        case T_TUPLE: {
            int n = tuple_count(v) > 10 ? 10 : tuple_count(v);
            return hash_bytes(mix(h, T_TUPLE + 256 * n), v.bytes, n, false);
        }
        case T_TIME:
            return mix(mix(h, T_TIME), uint64_t(v.time.secs) * 1000000007ull + uint64_t(v.time.nanos));
        case T_DATE:
            // the instant as equality sees it, wrapping in 64 bits like it
            return mix(mix(h, T_DATE), uint64_t(v.date.day) * 86400 + uint64_t(v.date.secs) -
                                           uint64_t(int64_t(date_zone(v)) * 60));
        case T_ERROR:
            return mix(h, T_ERROR);
        default:
            break;
    }
    if (is_word_type(v.type)) return mix(mix(h, v.type), v.word.canon);
    if (is_string_type(v.type) || v.type == T_BINARY) {
        int32_t n = series_len(v);
        return hash_bytes(mix(h, v.type), n ? v.ser.s->bytes + v.index : nullptr, n,
                          fold && v.type == T_STRING);
    }
    if (is_block_like(v.type)) return mix(mix(h, v.type), uint64_t(series_len(v)));
    return mix(mix(h, v.type), reinterpret_cast<uintptr_t>(v.ptr.p));
}

// A growing collection of Values with a membership test:
//   match mode (set natives): some e with match_value(e, x, case_sensitive);
//   equal mode (unique):      some e with equal_values(e, x, false).
struct ValueSet {
    bool match_mode, case_sensitive;
    GcVector<Value> items;
    std::vector<int32_t> heads, next;
    std::vector<int32_t> type_counts = std::vector<int32_t>(256, 0);

    ValueSet(bool m, bool cs, size_t expect) : match_mode(m), case_sensitive(cs) { rehash(expect * 2 + 16); }

    // Folding only where the test folds: match mode without /case.
    uint64_t bucket_of(const Value& v) const {
        return finish(hash_value(v, match_mode && !case_sensitive)) & (heads.size() - 1);
    }
    void rehash(size_t buckets) {
        size_t n = 16;
        while (n < buckets) n *= 2;
        heads.assign(n, -1);
        next.assign(items.size(), -1);
        for (size_t i = 0; i < items.size(); i++) link(int32_t(i));
    }
    void link(int32_t i) {
        size_t b = bucket_of(items[size_t(i)]);
        next[size_t(i)] = heads[b];
        heads[b] = i;
    }
    void add(const Value& v) {
        Value c = v;
        c.flags &= uint8_t(~VF_NEWLINE);
        items.push_back(c);
        next.push_back(-1);
        type_counts[v.type]++;
        if (items.size() * 2 > heads.size()) rehash(heads.size() * 2);
        else link(int32_t(items.size() - 1));
    }
    bool contains(const Value& x) const {
        if (match_mode && x.type == T_DATATYPE)
            return x.i >= 0 && x.i < 256 && type_counts[size_t(x.i)] > 0;
        for (int32_t i = heads[bucket_of(x)]; i >= 0; i = next[size_t(i)]) {
            const Value& e = items[size_t(i)];
            if (match_mode ? match_value(e, x, case_sensitive) : equal_values(e, x, false)) return true;
        }
        return false;
    }
};

// Elements of a block from the head of its series (set natives ignore the
// index).
struct Elems {
    const Value* v;
    int32_t n;
};
Elems whole(const Value& b) {
    if (!b.ser.s) return {nullptr, 0};
    return {b.ser.s->values, b.ser.s->tail};
}

ValueSet set_of(const Elems& e, bool case_sensitive) {
    ValueSet s(true, case_sensitive, size_t(e.n));
    for (int32_t i = 0; i < e.n; i++) s.add(e.v[i]);
    return s;
}

Value block_of(const GcVector<Value>& items) {
    Value out = make_block(int(items.size()) + 1);
    for (const Value& v : items) series_append_value(out.ser.s, v);
    return out;
}

enum SetOp { OP_UNION, OP_INTERSECT, OP_DIFFERENCE, OP_EXCLUDE };

Value bitset_op(const Value& x, const Value& y, SetOp op) {
    Value out = make_bitset();
    for (int i = 0; i < 32; i++) {
        uint8_t a = x.ser.s && i < x.ser.s->tail ? x.ser.s->bytes[i] : 0;
        uint8_t b = y.ser.s && i < y.ser.s->tail ? y.ser.s->bytes[i] : 0;
        uint8_t r = 0;
        switch (op) {
            case OP_UNION: r = a | b; break;
            case OP_INTERSECT: r = a & b; break;
            case OP_DIFFERENCE: r = a ^ b; break;
            case OP_EXCLUDE: r = uint8_t(a & ~b); break;
        }
        out.ser.s->bytes[i] = r;
    }
    return out;
}

void set_native(Value* r, Value* a, int count, SetOp op) {
    const Value &x = a[0], &y = a[1];
    if (x.type == T_BITSET && y.type == T_BITSET) {
        *r = bitset_op(x, y, op);
        return;
    }
    if (x.type != T_BLOCK || y.type != T_BLOCK) {
        *r = x;
        return;
    }
    // /case makes strings and chars compare exactly; /skip is not used.
    bool cs = count > 2 && ref_used(a, 2);
    Elems ex = whole(x), ey = whole(y);
    ValueSet result(true, cs, size_t(ex.n + ey.n));
    switch (op) {
        case OP_UNION:
            for (int32_t i = 0; i < ex.n; i++)
                if (!result.contains(ex.v[i])) result.add(ex.v[i]);
            for (int32_t i = 0; i < ey.n; i++)
                if (!result.contains(ey.v[i])) result.add(ey.v[i]);
            break;
        case OP_INTERSECT:
        case OP_EXCLUDE: {
            ValueSet sy = set_of(ey, cs);
            bool keep_members = op == OP_INTERSECT;
            for (int32_t i = 0; i < ex.n; i++)
                if (sy.contains(ex.v[i]) == keep_members) result.add(ex.v[i]);
            break;
        }
        case OP_DIFFERENCE: {
            ValueSet sx = set_of(ex, cs), sy = set_of(ey, cs);
            for (int32_t i = 0; i < ex.n; i++)
                if (!sy.contains(ex.v[i]) && !result.contains(ex.v[i])) result.add(ex.v[i]);
            for (int32_t i = 0; i < ey.n; i++)
                if (!sx.contains(ey.v[i]) && !result.contains(ey.v[i])) result.add(ey.v[i]);
            break;
        }
    }
    *r = block_of(result.items);
}

}  // namespace

static void n_union(Value* r, Value* a, int count) { set_native(r, a, count, OP_UNION); }
static void n_intersect(Value* r, Value* a, int count) { set_native(r, a, count, OP_INTERSECT); }
static void n_difference(Value* r, Value* a, int count) { set_native(r, a, count, OP_DIFFERENCE); }
static void n_exclude(Value* r, Value* a, int count) { set_native(r, a, count, OP_EXCLUDE); }

// unique set /case /skip size: first occurrences, by non-strict equality.
static void n_unique(Value* r, Value* a, int) {
    const Value& x = a[0];
    if (x.type != T_BLOCK || !x.ser.s) {
        *r = x;
        return;
    }
    int32_t n = series_len(x);
    const Value* v = x.ser.s->values + (n ? x.index : 0);
    ValueSet seen(false, true, size_t(n));
    for (int32_t i = 0; i < n; i++)
        if (!seen.contains(v[i])) seen.add(v[i]);
    *r = block_of(seen.items);
}

// charset chars: a bitset from chars, strings, binaries, bitsets and
// word ranges such as [a - z].
static void n_charset(Value* r, Value* a, int) {
    Value out = make_bitset();
    Series* bits = out.ser.s;
    const Value& spec = a[0];
    if (spec.type == T_BLOCK && spec.ser.s) {
        static const uint32_t dash = intern("-");
        const Series* s = spec.ser.s;
        for (int32_t i = spec.index < 0 ? 0 : spec.index; i < s->tail; i++) {
            const Value& e = s->values[i];
            switch (e.type) {
                case T_CHAR:
                    bitset_add(bits, uint8_t(e.i));
                    break;
                case T_STRING: {
                    int32_t n = series_len(e);
                    for (int32_t k = 0; k < n; k++) {
                        uint8_t c = e.ser.s->bytes[e.index + k];
                        if (c < 128) bitset_add(bits, c);
                    }
                    break;
                }
                case T_BINARY:
                    for (int32_t k = 0; e.ser.s && k < e.ser.s->tail; k++) bitset_add(bits, e.ser.s->bytes[k]);
                    break;
                case T_BITSET:
                    for (int k = 0; k < 256; k++)
                        if (bitset_has(e.ser.s, uint8_t(k))) bitset_add(bits, uint8_t(k));
                    break;
                case T_WORD:
                    if (i + 2 < s->tail && s->values[i + 1].type == T_WORD &&
                        s->values[i + 1].word.sym == dash && s->values[i + 2].type == T_WORD) {
                        uint8_t lo = uint8_t(sym_name(e.word.sym)[0]);
                        uint8_t hi = uint8_t(sym_name(s->values[i + 2].word.sym)[0]);
                        for (int c = lo; c <= hi; c++) bitset_add(bits, uint8_t(c));
                        i += 2;
                    }
                    break;
                default:
                    break;
            }
        }
    }
    *r = out;
}

// replace series search replace: a new block where a match of search that
// still has two elements after it becomes the replacement, skipping three.
static void n_replace(Value* r, Value* a, int) {
    const Value& b = a[0];
    if (b.type != T_BLOCK) {
        *r = b;
        return;
    }
    Value out = make_block();
    const Series* s = b.ser.s;
    int32_t n = s ? s->tail : 0;
    for (int32_t i = 0; i < n;) {
        if (i + 2 < n && equal_values(s->values[i], a[1], false)) {
            series_append_value(out.ser.s, a[2]);
            i += 3;
        } else {
            series_append_value(out.ser.s, s->values[i], s->values[i].flags & VF_NEWLINE);
            i++;
        }
    }
    *r = out;
}

static const NativeImpl set_natives[] = {
    {"union", n_union},     {"intersect", n_intersect}, {"difference", n_difference},
    {"exclude", n_exclude}, {"unique", n_unique},       {"charset", n_charset},
    {"replace", n_replace},
};
TV_REGISTER_NATIVES(set_natives);

}  // namespace tv
