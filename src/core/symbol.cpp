// Name pool: exact-spelling interning with a canonical (lower-case) id each.
#include "core/symbol.h"

#include <cstring>
#include <string>
#include <vector>

namespace tv {

namespace {
struct Entry {
    const char* text;  // NUL-terminated, never freed
    uint64_t head;     // the first eight bytes (fewer: zero-padded)
    uint32_t len;
    uint32_t canon;
    uint32_t hash;
};
std::vector<Entry> g_entries;
// Open addressing over the entries: 0 is an empty place, else id + 1. At
// most half full. Scanning a script interns every word it meets.
std::vector<uint32_t> g_table;
size_t g_mask = 0;

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

inline uint64_t load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The n (< 8) bytes at p as one number, reading no byte past them.
inline uint64_t tail_bytes(const char* p, size_t n) {
    uint64_t w = 0;
    if (n & 4) {
        uint32_t x;
        std::memcpy(&x, p, 4);
        w = x;
        p += 4;
    }
    if (n & 2) {
        uint16_t x;
        std::memcpy(&x, p, 2);
        w = w << 16 | x;
        p += 2;
    }
    if (n & 1) w = w << 8 | uint8_t(*p);
    return w;
}

inline bool same_bytes(const char* a, const char* b, size_t n) {
    for (; n >= 8; a += 8, b += 8, n -= 8)
        if (load8(a) != load8(b)) return false;
    return tail_bytes(a, n) == tail_bytes(b, n);
}

// A name as looked up: its first eight bytes, which settle the comparison
// of most names, and a hash taken eight bytes a step and mixed at the end so
// that the low bits, which pick the place in the table, depend on every byte.
struct Key {
    const char* p;
    size_t n;
    uint64_t head;
    uint32_t hash;
};

constexpr uint64_t MIX = 0xBF58476D1CE4E5B9ull;

inline Key make_key(std::string_view t) {
    const char* p = t.data();
    size_t n = t.size();
    uint64_t head = n >= 8 ? load8(p) : tail_bytes(p, n);
    uint64_t h = (0x9E3779B97F4A7C15ull ^ n ^ head) * MIX;
    h ^= h >> 31;
    size_t i = 8;
    for (; i + 8 <= n; i += 8) {
        h = (h ^ load8(p + i)) * MIX;
        h ^= h >> 31;
    }
    if (n > i) h = (h ^ tail_bytes(p + i, n - i)) * MIX;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return {p, n, head, uint32_t(h)};
}

inline bool matches(const Entry& e, const Key& k) {
    return e.hash == k.hash && e.len == k.n && e.head == k.head &&
           (k.n <= 8 || same_bytes(e.text + 8, k.p + 8, k.n - 8));
}

// Names live for the whole run: they are carved out of large blocks, each
// of which starts with a link to the one before, so all stay reachable from
// one static pointer (leak checkers at exit see them as held).
char* name_copy(const Key& k) {
    static char* last_block = nullptr;
    static char* block = nullptr;
    static size_t left = 0;
    size_t need = k.n + 1;
    if (need > left) {
        size_t size = (need > 8192 ? need : 16384) + sizeof(char*);
        char* fresh = new char[size];
        std::memcpy(fresh, &last_block, sizeof(char*));
        last_block = fresh;
        block = fresh + sizeof(char*);
        left = size - sizeof(char*);
    }
    char* copy = block;
    block += need;
    left -= need;
    if (k.n) std::memcpy(copy, k.p, k.n);  // p may be null when empty
    copy[k.n] = 0;
    return copy;
}

void table_put(std::vector<uint32_t>& table, size_t mask, uint32_t hash, uint32_t id) {
    size_t i = hash & mask;
    while (table[i]) i = (i + 1) & mask;
    table[i] = id + 1;
}

void table_grow() {
    size_t size = g_table.empty() ? 8192 : g_table.size() * 2;
    std::vector<uint32_t> table(size, 0);
    for (uint32_t id = 0; id < g_entries.size(); id++) table_put(table, size - 1, g_entries[id].hash, id);
    g_table.swap(table);
    g_mask = size - 1;
}

uint32_t add_entry(const Key& k, uint32_t canon) {
    uint32_t id = uint32_t(g_entries.size());
    g_entries.push_back({name_copy(k), k.head, uint32_t(k.n), canon, k.hash});
    if ((g_entries.size() + 1) * 2 > g_table.size()) table_grow();
    else table_put(g_table, g_mask, k.hash, id);
    return id;
}

// A name not yet in the pool; a spelling with capitals first interns its
// lower-case form, the canonical id.
__attribute__((noinline)) uint32_t intern_new(const Key& k, uint32_t* canon_out) {
    bool has_upper = false;
    for (size_t i = 0; i < k.n; i++)
        if (k.p[i] >= 'A' && k.p[i] <= 'Z') {
            has_upper = true;
            break;
        }
    uint32_t canon = UINT32_MAX;
    if (has_upper) {
        std::string low(k.p, k.n);
        for (char& c : low) c = lower(c);
        canon = intern(low);
    }
    uint32_t id = add_entry(k, canon);
    if (!has_upper) g_entries[id].canon = id;
    *canon_out = g_entries[id].canon;
    return id;
}
}  // namespace

uint32_t intern(std::string_view text) {
    uint32_t canon;
    return intern(text, &canon);
}

uint32_t intern(std::string_view text, uint32_t* canon_out) {
    Key k = make_key(text);
    if (!g_table.empty()) {
        for (size_t i = k.hash & g_mask;; i = (i + 1) & g_mask) {
            uint32_t slot = g_table[i];
            if (!slot) break;
            const Entry& e = g_entries[slot - 1];
            if (matches(e, k)) {
                *canon_out = e.canon;
                return slot - 1;
            }
        }
    }
    return intern_new(k, canon_out);
}

void symbols_init() {
    if (!g_entries.empty()) return;
    g_entries.reserve(4096);
#define TV_X(id, text) intern(text);
    TV_SYMBOL_LIST(TV_X)
#undef TV_X
}

const char* sym_name(uint32_t id) { return id < g_entries.size() ? g_entries[id].text : "?"; }
uint32_t sym_canon(uint32_t id) { return id < g_entries.size() ? g_entries[id].canon : id; }
size_t sym_length(uint32_t id) { return id < g_entries.size() ? g_entries[id].len : 1; }

bool names_equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace tv
