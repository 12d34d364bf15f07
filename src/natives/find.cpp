// find and select, and the byte-search helpers they share with PARSE.
//
// Every search is one pass over candidate positions: forward from the
// target's index (or backward for /last and /reverse, which give the same
// answer as a forward scan keeping the last hit), testing each position in
// place. Plain text runs use memmem or a KMP scan over case-folded bytes,
// so a search never restarts from the head of the text.
#include "natives/find.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/native.h"
#include "core/context.h"
#include "natives/compare.h"
#include "natives/search_index.h"

namespace tv {

Value make_bitset() {
    Series* s = series_new(SK_BYTES, 32);
    std::memset(s->bytes, 0, 33);
    s->tail = 32;
    return make_series_value(T_BITSET, s);
}

static inline bool is_letter(uint8_t c) { return (c | 32) >= 'a' && (c | 32) <= 'z'; }

int64_t search_bytes(const uint8_t* text, int64_t from, int64_t end, const uint8_t* pat, int64_t n,
                     bool case_sensitive) {
    if (from < 0) from = 0;
    if (n <= 0) return from <= end ? from : -1;
    if (end - from < n) return -1;
    if (!case_sensitive) {
        bool letters = false;
        for (int64_t i = 0; i < n && !letters; i++) letters = is_letter(pat[i]);
        case_sensitive = !letters;  // folding changes nothing
    }
    if (case_sensitive) {
        const void* hit = memmem(text + from, size_t(end - from), pat, size_t(n));
        return hit ? static_cast<const uint8_t*>(hit) - text : -1;
    }
    if (n == 1) {
        uint8_t lo = fold_byte(pat[0]), up = uint8_t(lo - 32);
        for (int64_t q = from; q < end; q++)
            if (text[q] == lo || text[q] == up) return q;
        return -1;
    }
    // Knuth-Morris-Pratt over folded bytes: linear, no rescanning.
    std::vector<uint8_t> p(static_cast<size_t>(n), 0);
    for (int64_t i = 0; i < n; i++) p[size_t(i)] = fold_byte(pat[i]);
    std::vector<int64_t> fail(size_t(n), 0);
    for (int64_t i = 1, k = 0; i < n; i++) {
        while (k > 0 && p[size_t(i)] != p[size_t(k)]) k = fail[size_t(k - 1)];
        if (p[size_t(i)] == p[size_t(k)]) k++;
        fail[size_t(i)] = k;
    }
    for (int64_t q = from, k = 0; q < end; q++) {
        uint8_t c = fold_byte(text[q]);
        while (k > 0 && c != p[size_t(k)]) k = fail[size_t(k - 1)];
        if (c == p[size_t(k)] && ++k == n) return q - n + 1;
    }
    return -1;
}

static inline bool run_equal(const uint8_t* a, const uint8_t* b, int64_t n, bool case_sensitive) {
    if (case_sensitive) return std::memcmp(a, b, size_t(n)) == 0;
    for (int64_t i = 0; i < n; i++)
        if (fold_byte(a[i]) != fold_byte(b[i])) return false;
    return true;
}

int64_t search_bytes_back(const uint8_t* text, int64_t lo, int64_t hi, const uint8_t* pat, int64_t n,
                          bool case_sensitive) {
    if (lo < 0) lo = 0;
    for (int64_t q = hi; q >= lo; q--)
        if (n <= 0 || run_equal(text + q, pat, n, case_sensitive)) return q;
    return -1;
}

int64_t part_range_count(const Value& target, const Value& range) {
    int64_t n;
    if (range.type == T_INTEGER) n = range.i;
    else if (range.type == T_DECIMAL) n = range.d != range.d ? 0 : int64_t(range.d);
    else if (is_string_type(range.type) || range.type == T_BINARY || range.type == T_BLOCK ||
             range.type == T_PAREN)
        n = range.ser.s == target.ser.s ? int64_t(range.index) - target.index : series_len(range);
    else
        return -1;
    return n < 0 ? 0 : n;
}

namespace {

struct FindOpts {
    int64_t limit = -1;  // /part count, -1 when absent
    bool case_sensitive = false, wild = false, match = false, tail = false, last = false, reverse = false;
    uint8_t many = '*', one = '?';
    bool has_one = true;
    int64_t step = 1;  // /skip record size
};

struct Hit {
    int64_t at, after;
};

inline bool slot_on(const Value* a, int count, int i) { return i < count && ref_used(a, i); }

// Wildcard match of pat at q with backtracking over the latest many-wildcard.
// Returns the end of the matched text, or -1.
int64_t wild_match(const uint8_t* t, int64_t q, int64_t end, const uint8_t* pat, int64_t n,
                   const FindOpts& o) {
    int64_t pi = 0, ti = q, star_p = -1, star_t = 0;
    for (;;) {
        if (pi == n) return ti;
        if (ti == end) {
            while (pi < n && pat[pi] == o.many) pi++;
            return pi == n ? ti : -1;
        }
        uint8_t c = pat[pi];
        if (c == o.many) {
            star_p = pi++;
            star_t = ti;
            continue;
        }
        bool same = o.case_sensitive ? c == t[ti] : fold_byte(c) == fold_byte(t[ti]);
        if ((o.has_one && c == o.one) || same) {
            pi++, ti++;
            continue;
        }
        if (star_p < 0) return -1;
        ti = ++star_t;
        pi = star_p + 1;
    }
}

// Candidate starts for a match of fixed length m: [lo, hi], walked backward
// when back is set. False when there is no candidate at all.
bool candidates(const FindOpts& o, int64_t p, int64_t end, int64_t m, int64_t* lo, int64_t* hi, bool* back) {
    if (o.reverse) {
        *hi = p - m;
        *lo = o.match ? *hi : 0;
        *back = true;
    } else {
        *lo = p;
        *hi = o.match ? p : end - m;
        if (o.match && p > end - m) return false;
        *back = o.last;
    }
    return *hi >= *lo && *lo >= 0;
}

// Walk candidate starts [lo, hi] (backward when back), keeping to the
// record grid anchor + k * step that /skip asks for.
template <class F>
int64_t scan(int64_t lo, int64_t hi, bool back, int64_t anchor, int64_t step, F&& ok) {
    if (step > 1) {
        auto floor_div = [](int64_t d, int64_t s) { return d >= 0 ? d / s : -((-d + s - 1) / s); };
        lo = anchor + (floor_div(lo - anchor - 1, step) + 1) * step;
        hi = anchor + floor_div(hi - anchor, step) * step;
    }
    if (back) {
        for (int64_t q = hi; q >= lo; q -= step)
            if (ok(q)) return q;
    } else {
        for (int64_t q = lo; q <= hi; q += step)
            if (ok(q)) return q;
    }
    return -1;
}

bool find_core(const Value& target, const Value& value, const FindOpts& o, Hit* h) {
    uint8_t tt = target.type;
    Series* s = target.ser.s;
    bool text = is_string_type(tt), bin = tt == T_BINARY, blk = tt == T_BLOCK || tt == T_PAREN;
    if (!s || !(text || bin || blk)) return false;
    int64_t tail = s->tail;
    int64_t p = target.index < 0 ? 0 : (target.index > tail ? tail : target.index);
    int64_t end = tail;
    if (!o.reverse && o.limit >= 0 && p + o.limit < end) end = p + o.limit;
    int64_t lo, hi, q = -1, m = 1;
    bool back;
    auto walk = [&](int64_t from, int64_t to, bool backward, auto&& ok) {
        return scan(from, to, backward, p, o.step, ok);
    };

    if (text || bin) {
        const uint8_t* b = s->bytes;
        // Bytes of a binary are data, not letters: they match exactly. (A
        // binary searched for bytes used to find nothing, which no script
        // can have wanted.)
        bool exact = o.case_sensitive || bin;
        if (value.type == T_BITSET && (tt == T_STRING || bin)) {
            const Series* bits = value.ser.s;
            if (candidates(o, p, end, 1, &lo, &hi, &back))
                q = walk(lo, hi, back, [&](int64_t k) { return bitset_has(bits, b[k]); });
        } else if (bin && value.type != T_BINARY && value.type != T_CHAR && value.type != T_INTEGER) {
            return false;
        } else if (value.type == T_STRING || (value.type == T_BINARY && (bin || o.reverse))) {
            const uint8_t* pat = value.ser.s ? value.ser.s->bytes + value.index : nullptr;
            int64_t n = series_len(value);
            if (o.wild && !o.reverse && value.type == T_STRING) {
                // Variable-length matches: try every start up to the limit.
                // After a failure at one start, a pattern opening with the
                // many-wildcard fails at every later start too.
                bool leading_many = n > 0 && pat[0] == o.many;
                int64_t top = o.match ? p : end;
                int64_t stop = -1;
                auto ok = [&](int64_t k) {
                    stop = wild_match(b, k, end, pat, n, o);
                    return stop >= 0;
                };
                if (o.last) {
                    q = walk(p, top, true, ok);
                } else {
                    q = walk(p, leading_many ? p : top, false, ok);
                }
                if (q < 0) return false;
                h->at = q;
                h->after = stop;
                return true;
            }
            m = n;
            if (!candidates(o, p, end, m, &lo, &hi, &back)) return false;
            if (o.step > 1)
                q = walk(lo, hi, back, [&](int64_t k) { return n == 0 || run_equal(b + k, pat, n, exact); });
            else
                q = back ? search_bytes_back(b, lo, hi, pat, n, exact) : search_bytes(b, lo, hi + n, pat, n, exact);
        } else if (candidates(o, p, end, 1, &lo, &hi, &back)) {
            if (bin && value.type == T_INTEGER) {
                q = walk(lo, hi, back, [&](int64_t k) { return b[k] == value.i; });
            } else if (value.type == T_CHAR) {
                uint8_t c = uint8_t(value.i), f = fold_byte(c);
                if (exact)
                    q = walk(lo, hi, back, [&](int64_t k) { return b[k] == c; });
                else
                    q = walk(lo, hi, back, [&](int64_t k) { return fold_byte(b[k]) == f; });
            } else {
                q = walk(lo, hi, back,
                         [&](int64_t k) { return match_value(make_char(b[k]), value, o.case_sensitive); });
            }
        }
    } else {
        const Value* tv = s->values;
        if (value.type == T_BLOCK) {
            const Value* vv = value.ser.s ? value.ser.s->values + value.index : nullptr;
            m = series_len(value);
            if (candidates(o, p, end, m, &lo, &hi, &back))
                q = walk(lo, hi, back, [&](int64_t k) {
                    for (int64_t j = 0; j < m; j++)
                        if (!match_value(tv[k + j], vv[j], o.case_sensitive)) return false;
                    return true;
                });
        } else if (candidates(o, p, end, 1, &lo, &hi, &back)) {
            auto test = [&](int64_t k) { return match_value(tv[k], value, o.case_sensitive); };
            int64_t at;
            if (!back && !o.match && index_search(s, value, lo, hi + 1, o.step, o.case_sensitive, &at)) {
                q = at;
                if (index_check_mode() && walk(lo, hi, false, test) != q) {
                    std::fprintf(stderr, "search index disagrees with the scan at %lld\n", (long long)q);
                    std::abort();
                }
            } else {
                q = walk(lo, hi, back, test);
                if (!back) index_note_scan(s, value, ((q < 0 ? hi + 1 : q) - lo) / o.step + 1);
            }
        }
    }
    if (q < 0) return false;
    h->at = q;
    h->after = q + m;
    return true;
}

// The refinements find and select share sit at the same slots:
// series value /part range /only /case /any /with wild /skip size ...
FindOpts read_common(const Value* a, int count) {
    FindOpts o;
    if (slot_on(a, count, 2)) o.limit = part_range_count(a[0], a[3]);
    o.case_sensitive = slot_on(a, count, 5);
    o.wild = slot_on(a, count, 6) || slot_on(a, count, 7);
    // /skip size: only the starts of size-element records are candidates.
    if (slot_on(a, count, 9) && a[10].type == T_INTEGER && a[10].i > 1)
        o.step = a[10].i < (int64_t(1) << 32) ? a[10].i : (int64_t(1) << 32);  // past any series length
    if (slot_on(a, count, 7)) {
        const Value& w = a[8];
        int32_t n = w.type == T_STRING ? series_len(w) : 0;
        if (n > 0) {
            const uint8_t* t = w.ser.s->bytes + w.index;
            o.many = t[0];
            o.has_one = n > 1;
            o.one = n > 1 ? t[1] : 0;
        }
    }
    return o;
}

Value at_position(const Value& series, int64_t pos) {
    Value r = series;
    r.flags &= uint8_t(~VF_NEWLINE);
    r.index = int32_t(pos);
    return r;
}

}  // namespace

// find series value /part range /only /case /any /with wild /skip size
//      /match /tail /last /reverse
static void n_find(Value* r, Value* a, int count) {
    FindOpts o = read_common(a, count);
    o.match = slot_on(a, count, 11);
    o.tail = slot_on(a, count, 12) || o.match;
    o.last = slot_on(a, count, 13);
    o.reverse = slot_on(a, count, 14);
    Hit h;
    if (!find_core(a[0], a[1], o, &h)) {
        *r = make_none();
        return;
    }
    *r = at_position(a[0], o.tail ? h.after : h.at);
}

// select series value /part range /only /case /any /with wild /skip size
static void n_select(Value* r, Value* a, int count) {
    const Value& s = a[0];
    *r = make_none();
    if (s.type == T_OBJECT) {
        if (is_word_type(a[1].type) && s.obj.ctx) {
            int32_t i = context_find(s.obj.ctx, a[1].word.canon);
            if (i >= 0) *r = s.obj.ctx->values[i];
        }
        return;
    }
    if (s.type != T_STRING && s.type != T_BLOCK && s.type != T_PAREN) return;  // binaries select nothing
    FindOpts o = read_common(a, count);
    o.tail = true;
    Hit h;
    if (!find_core(s, a[1], o, &h) || h.after >= s.ser.s->tail) return;
    if (s.type == T_STRING) *r = make_char(s.ser.s->bytes[h.after]);
    else {
        *r = s.ser.s->values[h.after];
        r->flags &= uint8_t(~VF_NEWLINE);
    }
}

static const NativeImpl find_natives[] = {
    {"find", n_find},
    {"select", n_select},
};
TV_REGISTER_NATIVES(find_natives);

}  // namespace tv
