// sort: ordering a block or paren in place.
//
// The order is the one a pairwise exchange sort would give (each element
// ends up no greater than the ones after it), but it is reached with a
// bottom-up merge sort over record numbers: O(n log n) on every input,
// sorted and reversed ones included, and safe with comparators that are
// not consistent orders (a merge never reads outside its runs). Records
// are sorted out of place and written back at the end, so an error raised
// by a comparator leaves the block untouched. Line-break flags belong to
// positions, not to values, and stay where they are.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/native.h"
#include "core/error.h"
#include "core/memory.h"
#include "eval/eval.h"
#include "natives/compare.h"
#include "natives/find.h"

namespace tv {

namespace {

struct SortOpts {
    bool case_sensitive = false, all = false, reverse = false;
    Value comparator;  // a function or native, or none
    bool aborted = false;  // a comparator left a pending break or return
};

inline int sign3(int64_t x, int64_t y) { return x < y ? -1 : (x > y ? 1 : 0); }

inline bool is_text_like(uint8_t t) { return is_string_type(t) || t == T_BINARY; }

int compare_texts(const Value& a, const Value& b, bool case_sensitive) {
    int32_t n = series_len(a), m = series_len(b);
    const uint8_t* p = n ? a.ser.s->bytes + a.index : nullptr;
    const uint8_t* q = m ? b.ser.s->bytes + b.index : nullptr;
    int32_t k = n < m ? n : m;
    for (int32_t i = 0; i < k; i++) {
        uint8_t x = p[i], y = q[i];
        if (!case_sensitive) x = fold_byte(x), y = fold_byte(y);
        if (x != y) return x < y ? -1 : 1;
    }
    return sign3(n, m);
}

int default_compare(const Value& a, const Value& b, const SortOpts& o) {
    if (o.all && a.type != b.type) return sign3(a.type, b.type);
    if (a.type == b.type && is_text_like(a.type)) return compare_texts(a, b, o.case_sensitive);
    return compare_values(a, b, true);
}

int call_comparator(const Value& a, const Value& b, SortOpts& o) {
    if (o.aborted) return 0;
    Value args[2] = {a, b};
    Value r = call_with_args(o.comparator, args, 2);
    if (g_exit_state != EXIT_NONE) {
        o.aborted = true;
        return 0;
    }
    switch (r.type) {
        case T_INTEGER: return sign3(r.i, 0);
        case T_DECIMAL: return r.d > 0 ? 1 : (r.d < 0 ? -1 : 0);
        case T_LOGIC: return r.i ? 1 : -1;
        default: return 0;
    }
}

// Bottom-up merge sort of record numbers. before(x, y) says record y must
// come before record x.
template <class Before>
void merge_sort(std::vector<int32_t>& idx, Before&& y_first) {
    size_t n = idx.size();
    std::vector<int32_t> tmp(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) tmp[k++] = y_first(idx[i], idx[j]) ? idx[j++] : idx[i++];
            while (i < mid) tmp[k++] = idx[i++];
            while (j < hi) tmp[k++] = idx[j++];
        }
        idx.swap(tmp);
    }
}

}  // namespace

// sort series /case /skip size /compare comparator /part length /all /reverse
static void n_sort(Value* r, Value* a, int count) {
    auto on = [&](int i) { return i < count && ref_used(a, i); };
    const Value& target = a[0];
    *r = target;
    if ((target.type != T_BLOCK && target.type != T_PAREN) || !target.ser.s) return;
    Series* s = target.ser.s;
    int64_t tail = s->tail;
    int64_t p = target.index < 0 ? 0 : target.index;
    if (p >= tail) return;
    int64_t end = tail;
    if (on(6)) {
        int64_t n = part_range_count(target, a[7]);
        if (n >= 0 && p + n < end) end = p + n;
    }
    int64_t size = 1;
    if (on(2) && a[3].type == T_INTEGER && a[3].i > 1) size = std::min<int64_t>(a[3].i, end - p + 1);
    SortOpts o;
    o.case_sensitive = on(1);
    o.all = on(8);
    o.reverse = on(9);
    o.comparator = make_none();
    int64_t key = 0;  // which element of a record decides
    if (on(4)) {
        const Value& c = a[5];
        if (c.type == T_FUNCTION || c.type == T_NATIVE) o.comparator = c;
        else if (c.type == T_INTEGER && c.i >= 1 && c.i <= size) key = c.i - 1;
    }
    int64_t records = (end - p) / size;
    if (records < 2) return;

    int64_t n_vals = records * size;
    if (o.comparator.type == T_NONE && size == 1) {
        // Integers alone: sort their numbers and write them back in place;
        // equal integers are indistinguishable and the line-break flags stay
        // with their positions, so no copy of the cells is needed.
        Value* cells = s->values + p;
        bool all_integers = true;
        for (int64_t i = 0; all_integers && i < n_vals; i++) all_integers = cells[i].type == T_INTEGER;
        if (all_integers) {
            std::vector<int64_t> keys(static_cast<size_t>(n_vals));
            for (int64_t i = 0; i < n_vals; i++) keys[size_t(i)] = cells[i].i;
            if (o.reverse) std::sort(keys.begin(), keys.end(), std::greater<int64_t>());
            else std::sort(keys.begin(), keys.end());
            series_changed(s, p);
            for (int64_t i = 0; i < n_vals; i++) cells[i].i = keys[size_t(i)];
            return;
        }
    }

    // Work on a copy; Values must stay visible to the collector.
    Value* vals = gc_new_array<Value>(size_t(n_vals));
    std::memcpy(vals, s->values + p, sizeof(Value) * size_t(n_vals));
    std::vector<int32_t> idx(static_cast<size_t>(records));
    for (int64_t i = 0; i < records; i++) idx[size_t(i)] = int32_t(i);

    auto cmp = [&](int32_t x, int32_t y) {
        const Value& u = vals[x * size + key];
        const Value& v = vals[y * size + key];
        return o.comparator.type != T_NONE ? call_comparator(u, v, o) : default_compare(u, v, o);
    };
    // y goes first when x is greater (smaller with /reverse): the
    // exchange rule of the pairwise sort.
    if (o.reverse) merge_sort(idx, [&](int32_t x, int32_t y) { return cmp(x, y) < 0; });
    else merge_sort(idx, [&](int32_t x, int32_t y) { return cmp(x, y) > 0; });
    if (o.aborted) return;

    // A comparator may have changed the block: write back only what fits.
    s = target.ser.s;
    series_changed(s, p);
    int64_t limit = std::min<int64_t>(p + n_vals, s->tail);
    for (int64_t rec = 0; rec < records; rec++) {
        for (int64_t j = 0; j < size; j++) {
            int64_t dst = p + rec * size + j;
            if (dst >= limit) return;
            Value v = vals[int64_t(idx[size_t(rec)]) * size + j];
            v.flags = uint8_t((v.flags & ~VF_NEWLINE) | (s->values[dst].flags & VF_NEWLINE));
            s->values[dst] = v;
        }
    }
}

static const NativeImpl sort_natives[] = {
    {"sort", n_sort},
};
TV_REGISTER_NATIVES(sort_natives);

}  // namespace tv
