// The handle table and the queued finalisers.
#include "core/handles.h"

#include <gc/gc.h>

#include <cstdlib>

#include "core/error.h"

namespace tv {

volatile bool g_finalisers_due = false;
int g_callback_depth = 0;

namespace {

// Slots hold the rooted records; the table itself comes from the collector
// (scanned), and this static pointer to it is a root. Generations and the
// free list hold no pointers and live in plain memory.
void** g_slots = nullptr;
uint32_t* g_generation = nullptr;
uint32_t* g_free = nullptr;
uint32_t g_capacity = 0, g_used = 0, g_free_count = 0;

void grow() {
    uint32_t cap = g_capacity ? g_capacity * 2 : 64;
    if (cap > (1u << 30)) raise_no_memory();
    void** slots = static_cast<void**>(GC_MALLOC(sizeof(void*) * cap));
    auto* gen = static_cast<uint32_t*>(std::realloc(g_generation, sizeof(uint32_t) * cap));
    auto* free_list = static_cast<uint32_t*>(std::realloc(g_free, sizeof(uint32_t) * cap));
    if (!slots || !gen || !free_list) {
        if (gen) g_generation = gen;
        if (free_list) g_free = free_list;
        raise_no_memory();
    }
    for (uint32_t i = 0; i < g_capacity; i++) slots[i] = g_slots[i];
    for (uint32_t i = g_capacity; i < cap; i++) gen[i] = 1;
    g_slots = slots;
    g_generation = gen;
    g_free = free_list;
    g_capacity = cap;
}

// A handle is the slot's generation over its index + 1.
Handle make_handle(uint32_t index) { return (Handle(g_generation[index]) << 32) | (index + 1); }

bool slot_of(Handle h, uint32_t* index) {
    uint32_t low = uint32_t(h);
    if (low == 0 || low > g_capacity) return false;
    *index = low - 1;
    return g_generation[*index] == uint32_t(h >> 32) && g_slots[*index];
}

void call_finaliser(void* record, void* fn) {
    Finaliser f;
    static_assert(sizeof f == sizeof fn);
    __builtin_memcpy(&f, &fn, sizeof f);
    f(record);
}

void on_finalisers_queued() { g_finalisers_due = true; }

}  // namespace

Handle handle_new(void* record) {
    if (!record) return 0;
    uint32_t index;
    if (g_free_count) {
        index = g_free[--g_free_count];
    } else {
        if (g_used == g_capacity) grow();
        index = g_used++;
    }
    g_slots[index] = record;
    return make_handle(index);
}

void* handle_get(Handle h) {
    uint32_t index;
    return slot_of(h, &index) ? g_slots[index] : nullptr;
}

void handle_free(Handle h) {
    uint32_t index;
    if (!slot_of(h, &index)) return;
    g_slots[index] = nullptr;
    g_generation[index]++;  // the old handle no longer finds the slot
    g_free[g_free_count++] = index;
}

void register_finaliser(void* record, Finaliser fn) {
    void* data;
    __builtin_memcpy(&data, &fn, sizeof data);
    // No ordering: a record's finaliser may run although other queued
    // records point to it; finalisers release OS resources, not records.
    GC_register_finalizer_no_order(record, fn ? call_finaliser : nullptr, fn ? data : nullptr, nullptr, nullptr);
}

void run_finalisers() {
    if (g_callback_depth > 0) return;  // the loop runs them after the callback
    g_finalisers_due = false;
    GC_invoke_finalizers();
}

void handles_init() {
    GC_set_finalize_on_demand(1);
    GC_set_finalizer_notifier(on_finalisers_queued);
}

}  // namespace tv
