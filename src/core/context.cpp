// Context slots, the lookup index and the assignment rules.
#include "core/context.h"

#include <cstring>

#include "core/memory.h"
#include "core/symbol.h"

namespace tv {

// g_current is where unbound words start their search and where set_word_value begins; g_global
// receives names that no context on that chain holds.
Context* g_global = nullptr;
Context* g_current = nullptr;
int32_t* g_global_index = nullptr;
uint32_t g_global_index_size = 0;
// Both counters start at 1 and the floor only moves up, so a tag of 0 (a cell never cached, or a
// context never tagged) never passes cached_find.
uint64_t g_lookup_next = 1, g_lookup_floor = 1;

Value* find_and_cache(const Value& w, Context* start) {
    uint32_t canon = w.word.canon;
    for (Context* c = start; c; c = c->parent) {
        // Every context walked is marked, even one without the name, because a slot added there
        // later could shadow the one found; lookups_changed then makes the cached tags stale.
        c->observed = true;
        int32_t i = context_find(c, canon);
        if (i < 0) continue;
        Value* slot = c->values + i;
        // The cell stores the slot address above its low 16 bits, so an address using bit 48 or
        // higher is returned without being cached.
        if (reinterpret_cast<uintptr_t>(slot) >> 48) return slot;  // does not fit the cell
        // A context whose tag is below the floor gets a fresh one; tags are unique, so a cached
        // slot matches only a search started from this same context.
        if (start->lookup_gen < g_lookup_floor) start->lookup_gen = g_lookup_next++;
        // the cell is data the evaluator reads; only its cache bytes change
        Value& cell = const_cast<Value&>(w);
        uint64_t head;
        std::memcpy(&head, &cell, 8);
        // The low 16 bits of the cell stay as they were and the address fills bits 16 to 63;
        // cached_find gets it back with head >> 16.
        head = (head & 0xffff) | (uint64_t(reinterpret_cast<uintptr_t>(slot)) << 16);
        std::memcpy(static_cast<void*>(&cell), &head, 8);
        cell.word.cache_tag = start->lookup_gen;
        return slot;
    }
    return nullptr;
}

// The global context is indexed directly by canonical symbol: it is the
// largest context and the one most lookups end in.
static void global_index_put(uint32_t canon, int32_t slot) {
    // The index grows only when canon is past its end, doubling from 4096 until canon fits: canon
    // 5000 on an empty index gives 8192 entries.
    if (canon >= g_global_index_size) {
        uint32_t size = g_global_index_size ? g_global_index_size : 4096;
        while (size <= canon) size *= 2;
        int32_t* n = static_cast<int32_t*>(gc_alloc_atomic(sizeof(int32_t) * size));
        std::memset(n, 0xff, sizeof(int32_t) * size);
        if (g_global_index) std::memcpy(n, g_global_index, sizeof(int32_t) * g_global_index_size);
        g_global_index = n;
        g_global_index_size = size;
    }
    g_global_index[canon] = slot;
}

// context_find_slow scans contexts up to this many slots linearly; the inline context_find already
// scans those of 8 or fewer.
static constexpr uint32_t HASH_MIN = 12;

Context* nesting_parent(Context* c) {
    constexpr int max_frames = 16;
    int frames = 0;
    // Function frames are counted over the whole chain, c included; the seventeenth sends the new
    // context to g_global.
    for (Context* p = c; p; p = p->parent)
        if (p->is_frame && ++frames > max_frames) return g_global;
    return c;
}

Context* context_new(Context* parent, uint32_t capacity) {
    // One allocation instead of four: the cells follow the record, the
    // spellings and canonical ids follow the cells (the collector scans
    // those few words too, which costs less than a second allocation for
    // every object). Growing moves cells and names out.
    capacity = capacity < 4 ? 4 : capacity;
    // Rounds up to a multiple of 16: a record of 88 bytes puts the cells at offset 96.
    constexpr size_t head = (sizeof(Context) + 15) / 16 * 16;  // cells start 16-aligned
    size_t names_at = head + sizeof(Value) * capacity;
    Context* c = static_cast<Context*>(gc_alloc(names_at + sizeof(uint32_t) * 2 * capacity));
    c->capacity = capacity;
    c->values = reinterpret_cast<Value*>(reinterpret_cast<char*>(c) + head);
    c->syms = reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(c) + names_at);
    c->canons = c->syms + capacity;
    c->parent = parent;
    return c;
}

static inline uint32_t hash_of(uint32_t canon) { return canon * 2654435761u; }

static void hash_put(Context* c, uint32_t canon, int32_t slot) {
    // Linear probing stops at a -1 entry or at the entry already mapping this canon, which is
    // overwritten so the later slot wins.
    uint32_t i = hash_of(canon) & c->hash_mask;
    while (c->hash[i] >= 0 && c->canons[c->hash[i]] != canon) i = (i + 1) & c->hash_mask;
    c->hash[i] = slot;
}

static void hash_build(Context* c) {
    // The size is a power of two, at least 32 and at least count*2+2, so the table stays under
    // half full and probes reach a -1: 20 slots need 42 entries and get 64 (mask 63).
    uint32_t size = 32;
    while (size < c->count * 2 + 2) size *= 2;
    c->hash = static_cast<int32_t*>(gc_alloc_atomic(sizeof(int32_t) * size));
    std::memset(c->hash, 0xff, sizeof(int32_t) * size);
    c->hash_mask = size - 1;
    for (uint32_t i = 0; i < c->count; i++) hash_put(c, c->canons[i], int32_t(i));
}

int32_t context_find_slow(const Context* c, uint32_t canon) {
    if (!c) return -1;
    if (c->count <= HASH_MIN) {
        for (int32_t i = int32_t(c->count) - 1; i >= 0; i--)
            if (c->canons[i] == canon) return i;
        return -1;
    }
    // The index is built lazily on the first large lookup, and again after anything set hash to
    // null.
    if (!c->hash) hash_build(const_cast<Context*>(c));
    uint32_t i = hash_of(canon) & c->hash_mask;
    for (;;) {
        int32_t s = c->hash[i];
        if (s < 0) return -1;
        if (c->canons[s] == canon) return s;
        i = (i + 1) & c->hash_mask;
    }
}

uint32_t context_add(Context* c, uint32_t sym, const Value& v) {
    // This must run before the count changes: the new slot may shadow a name that cached lookups
    // found in a parent.
    lookups_changed(c);
    // When full, the three arrays move out of the record into separate allocations of double size;
    // only count entries are copied.
    if (c->count == c->capacity) {
        uint32_t cap = c->capacity * 2;
        uint32_t* ns = static_cast<uint32_t*>(gc_alloc_atomic(sizeof(uint32_t) * 2 * cap));
        uint32_t* nc = ns + cap;
        Value* nv = gc_new_array<Value>(cap);
        std::memcpy(ns, c->syms, sizeof(uint32_t) * c->count);
        std::memcpy(nc, c->canons, sizeof(uint32_t) * c->count);
        std::memcpy(nv, c->values, sizeof(Value) * c->count);
        c->syms = ns, c->canons = nc, c->values = nv, c->capacity = cap;
    }
    uint32_t slot = c->count++;
    c->syms[slot] = sym;
    c->canons[slot] = sym_canon(sym);
    c->values[slot] = v;
    c->values[slot].flags &= uint8_t(~VF_NEWLINE);
    if (c == g_global) global_index_put(c->canons[slot], int32_t(slot));
    if (c->hash) {
        // With 64 entries, the 32nd slot needs 66, so the table is dropped instead of being filled
        // past half.
        if (c->count * 2 + 2 > c->hash_mask + 1)
            c->hash = nullptr;  // rebuilt larger on next lookup
        else
            hash_put(c, c->canons[slot], int32_t(slot));
    }
    return slot;
}

uint32_t context_set(Context* c, uint32_t sym, const Value& v) {
    // Overwriting keeps slot addresses and the count, so cached lookups stay valid and no
    // lookups_changed is needed.
    int32_t i = context_find(c, sym_canon(sym));
    if (i >= 0) {
        c->values[i] = v;
        return uint32_t(i);
    }
    return context_add(c, sym, v);
}

void context_truncate(Context* c, uint32_t n) {
    if (n >= c->count) return;
    lookups_changed(c);
    if (c == g_global) {
        // Removed names are cleared first and kept slots re-entered in order, so a name whose
        // later duplicate was cut points back to its earlier slot.
        for (uint32_t i = n; i < c->count; i++) g_global_index[c->canons[i]] = -1;
        for (uint32_t i = 0; i < n; i++) g_global_index[c->canons[i]] = int32_t(i);
    }
    c->count = n;
    c->hash = nullptr;
}

void context_restore_count(Context* c, uint32_t n) {
    if (n < c->count) {
        context_truncate(c, n);
        return;
    }
    // slots dropped by a call that an error abandoned come back into view
    lookups_changed(c);
    // Only the count moves back up; slots below n reappear with whatever they hold now.
    c->count = n;
    c->hash = nullptr;
    if (c == g_global)
        for (uint32_t i = 0; i < n; i++) g_global_index[c->canons[i]] = int32_t(i);
}

void set_word_value(const Value& w, const Value& v) {
    // A bound word looks only in its binding context, not in its parents, and adds the name there
    // when it is missing.
    if (Context* b = w.word.binding) {
        int32_t i = context_find(b, w.word.canon);
        if (i >= 0) b->values[i] = v;
        else context_add(b, w.word.sym, v);
        return;
    }
    if (Value* slot = current_find(w.word.canon)) *slot = v;
    else context_add(g_global, w.word.sym, v);
}

void set_native_assign(const Value& w, const Value& v) {
    if (Context* b = w.word.binding) {
        // Unlike set_word_value, the search goes on into the binding's parents before adding to
        // the binding itself.
        if (Value* slot = chain_find(b, w.word.canon)) *slot = v;
        else context_add(b, w.word.sym, v);
        return;
    }
    set_word_value(w, v);
}

}  // namespace tv
