// Collector-backed allocation, with a stress mode (T2_GC_STRESS=N collects
// every N allocations) that flushes out records hidden from the collector.
#include "core/memory.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/error.h"

namespace tv {

static long g_stress_every = 0;
static long g_stress_count = 0;

void memory_init() {
    GC_INIT();
    // A runaway script gets "no-memory" once the heap reaches three quarters
    // of the machine's memory, instead of meeting the kernel's OOM killer.
    // GC_MAXIMUM_HEAP_SIZE in the environment sets another ceiling.
    if (!std::getenv("GC_MAXIMUM_HEAP_SIZE")) {
        long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0) GC_set_max_heap_size(size_t(pages) / 4 * 3 * size_t(page));
    }
    // Start with a roomy heap: early collections on a tiny heap dominate the
    // cost of building large data.
    GC_expand_hp(size_t(64) << 20);
    if (const char* s = std::getenv("T2_GC_STRESS"); s && *s) {
        g_stress_every = std::strtol(s, nullptr, 10);
        if (g_stress_every <= 0) g_stress_every = 1000;
    }
}

static inline void stress_tick() {
    if (g_stress_every && ++g_stress_count >= g_stress_every) {
        g_stress_count = 0;
        GC_gcollect();
    }
}

void* gc_alloc(size_t n) {
    stress_tick();
    void* p = GC_MALLOC(n ? n : 1);
    if (!p) raise_no_memory();
    return p;
}

void* gc_alloc_atomic(size_t n) {
    stress_tick();
    void* p = GC_MALLOC_ATOMIC(n ? n : 1);
    if (!p) raise_no_memory();
    return p;
}

void* gc_realloc(void* p, size_t n) {
    stress_tick();
    void* q = GC_REALLOC(p, n ? n : 1);
    if (!q) raise_no_memory();
    return q;
}

void gc_collect_now() { GC_gcollect(); }

}  // namespace tv
