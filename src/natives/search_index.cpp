// The hidden hash index of searched blocks (see search_index.h).
//
// Buckets chain entries in the order they were added, which is ascending
// position order, so the first candidate that matches is the scan's answer.
//
// An entry also keeps a copy of its key when it is short (a word's name,
// an integer, a char, up to KEY_BYTES of text): most candidates are then
// decided from the entry alone, without visiting the cell, its series
// record and its bytes, three cache misses apart in a large block. The copy
// stays right for as long as the index does, since any change to the cell
// or to the text drops the index.
#include "natives/search_index.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "natives/compare.h"
#include "natives/find.h"

namespace tv {

constexpr int KEY_BYTES = 14;
constexpr uint8_t NO_KEY = 0xff;  // key_len: the cell itself must be tested

struct IndexEntry {
    int32_t pos;   // -1: an empty bucket
    int32_t next;  // the chain's next entry (in more), -1 at the end
    uint32_t hash;
    int32_t last;  // bucket slots: the chain's last entry in more, -1 for none
    uint8_t key_type;  // the cell's type
    uint8_t key_len;   // text bytes held in key, or NO_KEY
    uint8_t key[KEY_BYTES];  // text bytes, or a word's canon / an integer / a char
};
static_assert(sizeof(IndexEntry) == 32);

// Each bucket holds its chain's first entry in place, so most searches
// read one entry; the rest of a chain lies in a second array.
struct SearchIndex {
    IndexEntry* slots;  // one per bucket
    IndexEntry* more;   // further entries of the chains
    int32_t count, capacity;  // entries, buckets (a power of two, at least count)
    int32_t more_count, more_capacity;
    uint32_t key_stamp;  // g_index_key_stamp when text keys were read
    int64_t scanned;     // cells scanned linearly since the last change
};

bool index_check_mode() {
    static const bool on = std::getenv("T2_SEARCH_CHECK") != nullptr;
    return on;
}

static inline uint32_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return uint32_t(x);
}

// Equal under the scan's test means equal hash: text hashes its bytes case
// folded, an integral decimal hashes as the integer it equals.
static uint32_t hash_of(const Value& v) {
    uint64_t t = uint64_t(v.type) << 56;
    switch (search_class(v.type)) {
        case 1: return mix(t ^ v.word.canon);
        case 2: {
            int32_t n = series_len(v);
            const uint8_t* p = n > 0 ? v.ser.s->bytes + v.index : nullptr;
            uint64_t h = 0xcbf29ce484222325ULL ^ t;
            for (int32_t i = 0; i < n; i++) h = (h ^ fold_byte(p[i])) * 0x100000001b3ULL;
            return mix(h);
        }
        case 4: {
            int64_t i;
            if (v.type == T_INTEGER) i = v.i;
            else if (std::isfinite(v.d) && v.d == std::trunc(v.d) && std::fabs(v.d) < 9223372036854775808.0) i = int64_t(v.d);
            else return mix(uint64_t(v.i) ^ 0x5bd1e995);
            return mix(uint64_t(i) ^ (uint64_t(T_INTEGER) << 56));
        }
        case 8: return mix(t ^ fold_byte(uint8_t(v.i)));
        case 16: return mix(t ^ (v.type == T_LOGIC ? uint64_t(v.i != 0) : v.type == T_MONEY ? uint64_t(v.i) : 0));
    }
    return 0;
}

// The entry's copy of the key of cell v (see the head of this file).
static void keep_key(IndexEntry& e, const Value& v) {
    e.key_type = v.type;
    e.key_len = NO_KEY;
    switch (search_class(v.type)) {
        case 1:
            std::memcpy(e.key, &v.word.canon, sizeof v.word.canon);
            e.key_len = 0;
            break;
        case 2: {
            int32_t n = series_len(v);
            if (n > KEY_BYTES) break;
            if (n > 0) std::memcpy(e.key, v.ser.s->bytes + v.index, size_t(n));
            e.key_len = uint8_t(n);
            break;
        }
        case 4:
            if (v.type != T_INTEGER) break;
            std::memcpy(e.key, &v.i, sizeof v.i);
            e.key_len = 0;
            break;
        case 8:
            e.key[0] = uint8_t(v.i);
            e.key_len = 0;
            break;
    }
}

// Appends an entry (key's copy, at pos with hash h) to its bucket's chain.
static void add_entry(SearchIndex* ix, int32_t pos, uint32_t h, const IndexEntry& key) {
    IndexEntry& slot = ix->slots[h & uint32_t(ix->capacity - 1)];
    IndexEntry* x = &slot;
    if (slot.pos >= 0) {
        if (ix->more_count == ix->more_capacity) {
            int32_t cap = ix->more_capacity ? ix->more_capacity * 2 : 64;
            auto* more = static_cast<IndexEntry*>(gc_alloc_atomic(sizeof(IndexEntry) * size_t(cap)));
            if (ix->more_count) std::memcpy(more, ix->more, sizeof(IndexEntry) * size_t(ix->more_count));
            ix->more = more;
            ix->more_capacity = cap;
        }
        int32_t e = ix->more_count++;
        if (slot.last < 0) slot.next = e;
        else ix->more[slot.last].next = e;
        slot.last = e;
        x = &ix->more[e];
    }
    std::memcpy(x, &key, sizeof *x);
    x->pos = pos;
    x->next = -1;
    x->hash = h;
    x->last = -1;
    ix->count++;
}

// Room for n entries. A larger table gets each old chain in order: all
// entries of a new bucket come from one old bucket, so chains stay in
// ascending position order.
static void reserve(SearchIndex* ix, int32_t n) {
    if (n <= ix->capacity && ix->slots) return;
    int32_t cap = 64;
    while (cap < n) cap *= 2;
    IndexEntry* old = ix->slots;
    IndexEntry* old_more = ix->more;
    int32_t old_cap = old ? ix->capacity : 0;
    ix->slots = static_cast<IndexEntry*>(gc_alloc_atomic(sizeof(IndexEntry) * size_t(cap)));
    std::memset(ix->slots, 0xff, sizeof(IndexEntry) * size_t(cap));
    ix->capacity = cap;
    ix->count = 0;
    ix->more = nullptr;
    ix->more_count = ix->more_capacity = 0;
    for (int32_t b = 0; b < old_cap; b++) {
        if (old[b].pos < 0) continue;
        for (const IndexEntry* x = &old[b];; x = &old_more[x->next]) {
            add_entry(ix, x->pos, x->hash, *x);
            if (x->next < 0) break;
        }
    }
}

// Adds cells [s->indexed, tail) of the covered classes.
static void extend(Series* s, SearchIndex* ix) {
    int32_t tail = s->tail;
    int32_t more = 0;
    for (int32_t i = s->indexed; i < tail; i++)
        if (search_class(s->values[i].type) & s->index_classes) more++;
    reserve(ix, ix->count + more);
    for (int32_t i = s->indexed; i < tail; i++) {
        const Value& v = s->values[i];
        uint8_t c = search_class(v.type);
        if (!(c & s->index_classes)) continue;
        if (c == 2 && v.ser.s) v.ser.s->is_index_key = 1;
        IndexEntry key;
        keep_key(key, v);
        add_entry(ix, i, hash_of(v), key);
    }
    s->indexed = tail;
}

static SearchIndex* fresh(Series* s) {
    SearchIndex* ix = gc_new<SearchIndex>();
    s->search = ix;
    s->indexed = 0;
    s->index_classes = 0;
    return ix;
}

// The block's index, rebuilt to cover the class of value; null when it is
// not worth building yet.
static SearchIndex* usable(Series* s, uint8_t cls) {
    SearchIndex* ix = s->search;
    if (!ix) return nullptr;
    if (s->indexed > s->tail ||
        ((s->index_classes & 2) && ix->key_stamp != g_index_key_stamp)) {
        s->search = nullptr;  // missed a change: start again
        s->indexed = 0;
        return nullptr;
    }
    if (!(s->index_classes & cls)) {
        if (!index_check_mode() && ix->scanned < 2 * int64_t(s->tail) + 64) return nullptr;
        uint8_t classes = uint8_t(s->index_classes | cls);
        ix = fresh(s);
        s->index_classes = classes;
        extend(s, ix);
        ix->key_stamp = g_index_key_stamp;
        return ix;
    }
    // Adding cells costs about what scanning them once does.
    if (s->tail - s->indexed > 8) {
        extend(s, ix);
        ix->key_stamp = g_index_key_stamp;
    }
    return ix;
}

// The scan's test of an entry's cell against value, from the entry's copy
// of the key: 1 or 0, or -1 when the copy cannot tell (no copy; an integer
// against a decimal). vb and vn are value's text, when it is text.
static inline int test_key(const IndexEntry& x, const Value& value, const uint8_t* vb, int32_t vn,
                           bool case_sensitive) {
    if (x.key_len == NO_KEY) return -1;
    uint8_t t = value.type;
    if (x.key_type != t) {
        // different types never match, but for integer against decimal
        bool a = x.key_type == T_INTEGER || x.key_type == T_DECIMAL, b = t == T_INTEGER || t == T_DECIMAL;
        return a && b ? -1 : 0;
    }
    switch (search_class(t)) {
        case 1: return std::memcmp(x.key, &value.word.canon, sizeof value.word.canon) == 0;
        case 2:
            if (x.key_len != vn) return 0;
            if (t == T_STRING && !case_sensitive) {
                for (int32_t i = 0; i < vn; i++)
                    if (fold_byte(x.key[i]) != fold_byte(vb[i])) return 0;
                return 1;
            }
            return vn == 0 || std::memcmp(x.key, vb, size_t(vn)) == 0;
        case 4: return std::memcmp(x.key, &value.i, sizeof value.i) == 0;
        case 8:
            return case_sensitive ? x.key[0] == uint8_t(value.i) : fold_byte(x.key[0]) == fold_byte(uint8_t(value.i));
    }
    return -1;
}

bool index_search(Series* s, const Value& value, int64_t from, int64_t end, int64_t step,
                  bool case_sensitive, int64_t* at) {
    uint8_t cls = search_class(value.type);
    if (!cls || s->kind != SK_VALUES) return false;
    if (!s->search && index_check_mode()) fresh(s);
    SearchIndex* ix = usable(s, cls);
    if (!ix) return false;
    const Value* cells = s->values;
    uint32_t h = hash_of(value);
    int32_t vn = cls == 2 ? series_len(value) : 0;
    const uint8_t* vb = vn > 0 ? value.ser.s->bytes + value.index : nullptr;
    int64_t indexed_end = end < s->indexed ? end : s->indexed;
    const IndexEntry* x = &ix->slots[h & uint32_t(ix->capacity - 1)];
    while (x->pos >= 0 && x->pos < indexed_end) {
        if (x->hash == h && x->pos >= from && (x->pos - from) % step == 0) {
            int known = test_key(*x, value, vb, vn, case_sensitive);
            if (known > 0 || (known < 0 && match_value(cells[x->pos], value, case_sensitive))) {
                *at = x->pos;
                return true;
            }
        }
        if (x->next < 0) break;
        x = &ix->more[x->next];
    }
    // cells appended since the index was last extended
    int64_t q = s->indexed > from ? s->indexed : from;
    if ((q - from) % step) q += step - (q - from) % step;
    for (; q < end; q += step)
        if (match_value(cells[q], value, case_sensitive)) {
            *at = q;
            return true;
        }
    *at = -1;
    return true;
}

void index_note_scan(Series* s, const Value& value, int64_t cells) {
    if (s->kind != SK_VALUES || !search_class(value.type)) return;
    if (!s->search) {
        if (s->tail < 32) return;  // short blocks scan faster than they hash
        fresh(s);
    }
    s->search->scanned += cells;
}

}  // namespace tv
