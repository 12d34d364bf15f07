// Contexts: ordered name/value slots with a parent link.
//
// The global environment, objects, function frames and `use` contexts are
// all contexts. Slots keep the order they were added in; adding never checks
// for an existing name, so duplicates may exist and lookup finds the later
// one. Names compare without regard to ASCII case: each slot keeps its
// spelling (shown by words-of and mold) and its canonical symbol (the key).
//
// Lookup: small contexts scan the canonical keys from the last slot back;
// once a context passes HASH_MIN slots it also keeps an open-addressing index
// from canonical symbol to the last slot holding it. The index is dropped
// and rebuilt lazily when slots are removed (function frames shrink back
// after a call), so the observable "later slot wins" rule always holds.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/value.h"

namespace tv {

struct Context {
    uint32_t count;
    uint32_t capacity;
    uint32_t* syms;    // spelling of each slot's name
    uint32_t* canons;  // canonical id of each slot's name
    Value* values;
    Context* parent;
    int32_t* hash;     // null, or hash_mask + 1 entries of slot index or -1
    uint32_t hash_mask;
    bool is_frame;     // a user function's frame
    bool is_system;    // frames of functions made by the boot scripts
    Context* caller;   // frames: the context current when the running call began
    const struct Series* body;  // frames: the body block bound to the frame
    uint64_t lookup_gen;  // tag of the lookups cached from here (see cached_find)
    bool observed;        // a cached lookup has passed through this context
};

// Process-wide environment.
extern Context* g_global;
extern Context* g_current;
extern int32_t* g_global_index;  // canonical symbol -> global slot, or -1
extern uint32_t g_global_index_size;

Context* context_new(Context* parent, uint32_t capacity = 16);
int32_t context_find_slow(const Context* c, uint32_t canon);
// Slot index of the name (canonical id) or -1; searches this context only.
inline int32_t context_find(const Context* c, uint32_t canon) {
    if (c == g_global) return canon < g_global_index_size ? g_global_index[canon] : -1;
    if (c && c->count <= 8) {
        for (int32_t i = int32_t(c->count) - 1; i >= 0; i--)
            if (c->canons[i] == canon) return i;
        return -1;
    }
    return context_find_slow(c, canon);
}
// Appends a slot; returns its index.
uint32_t context_add(Context* c, uint32_t sym, const Value& v);
// Overwrites the found slot or adds one.
uint32_t context_set(Context* c, uint32_t sym, const Value& v);
// The parent for a context made while `c` is current: `c` itself, unless
// more than a few call frames lie on its chain. Code that builds the next
// function or object inside a call of the last one (a list grown by its
// newest node's method, a function that defines its successor from text)
// would otherwise hang each new context under the last call's frame, and
// every unbound lookup would walk a chain as long as the program's history.
// Past that depth, which no written nesting reaches, the new context goes
// to the global context.
Context* nesting_parent(Context* c);
// Searches the context then its parents; fills *found with the context.
inline Value* chain_find(Context* c, uint32_t canon, Context** found = nullptr) {
    for (; c; c = c->parent) {
        int32_t i = context_find(c, canon);
        if (i >= 0) {
            if (found) *found = c;
            return c->values + i;
        }
    }
    return nullptr;
}
// Drops slots from n on (used to restore a function frame).
void context_truncate(Context* c, uint32_t n);
// Sets the slot count back to n, dropping or re-exposing slots.
void context_restore_count(Context* c, uint32_t n);

inline Value* context_value(Context* c, uint32_t slot) { return c->values + slot; }

inline Value* current_find(uint32_t canon) { return chain_find(g_current, canon); }

// Word cells remember their last lookup: the slot it found (in the cell's
// aux and index bytes) and a tag naming the context the lookup started
// from. Tags are handed out from one counter, so a tag matches only the
// context it was made for. When a context that a cached lookup passed
// through gains or loses slots, every tag in use goes stale at once (the
// floor moves past them) and lookups are made and cached anew.
extern uint64_t g_lookup_next, g_lookup_floor;
inline void lookups_changed(const Context* c) {
    if (c->observed) g_lookup_floor = g_lookup_next;
}
Value* find_and_cache(const Value& w, Context* start);
inline Value* cached_find(const Value& w, Context* start) {
    uint64_t tag = w.word.cache_tag;
    if (tag == start->lookup_gen && tag >= g_lookup_floor) {
        uint64_t head;
        std::memcpy(&head, &w, 8);
        return reinterpret_cast<Value*>(head >> 16);
    }
    return find_and_cache(w, start);
}

// Word resolution (bound: chain from the binding; unbound: chain from the
// current context). Returns null when nothing resolves.
inline Value* resolve_word(const Value& w) {
    return cached_find(w, w.word.binding ? w.word.binding : g_current);
}
// Assignment through a set-word during evaluation.
void set_word_value(const Value& w, const Value& v);
// Assignment by the `set` native (bound words may reach a parent context).
void set_native_assign(const Value& w, const Value& v);

}  // namespace tv
