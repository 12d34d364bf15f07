// Collector-backed allocation, with a stress mode (T2_GC_STRESS=N collects
// every N allocations) that flushes out records hidden from the collector.
#include "core/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <cstring>

#include "core/error.h"

namespace tv {

static long g_stress_every = 0;
static long g_stress_count = 0;

// The collector's heap is touched page by page as data grows; with small
// pages a script building tens of megabytes spends as long in page faults as
// in its own work. Whenever the heap grows, its large anonymous mappings are
// asked for huge pages (where the kernel offers them on request), before
// the new space is first written.
#if defined(__SANITIZE_ADDRESS__)
#define TV_NO_HUGE_PAGES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_NO_HUGE_PAGES 1
#endif
#endif

#ifndef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = 23;
#else
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#endif

// Calls f(lo, hi) for each large private anonymous read-write mapping.
template <class F>
static void each_large_anonymous_mapping(F f) {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long lo, hi, offset, inode;
        char perms[8], dev[16];
        int path_at = 0;
        if (std::sscanf(line, "%lx-%lx %7s %lx %15s %lu %n", &lo, &hi, perms, &offset, dev, &inode, &path_at) < 6)
            continue;
        bool anonymous = inode == 0 && (path_at == 0 || line[path_at] == '\0' || line[path_at] == '\n');
        if (anonymous && perms[0] == 'r' && perms[1] == 'w' && hi - lo >= (size_t(8) << 20) &&
            hi - lo <= (size_t(64) << 30))
            f(lo, hi);
    }
    std::fclose(maps);
}

static void advise_huge_pages() {
#ifdef TV_NO_HUGE_PAGES
    return;  // the sanitizer's shadow mappings would fill in 2 MiB steps
#endif
    each_large_anonymous_mapping(
        [](unsigned long lo, unsigned long hi) { madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE); });
}

// The start of the first heap mapping, below its first huge-page boundary,
// still faults a small page at a time, and under virtualisation a fault
// costs far more than zeroing the page: start-up spent most of its time
// there. That head is mapped in one call instead (a no-op before Linux
// 5.14); past it, one fault maps a whole huge page.
static void populate_first_heap_head() {
#ifdef TV_NO_HUGE_PAGES
    return;
#endif
    auto probe = reinterpret_cast<unsigned long>(GC_MALLOC_ATOMIC(16));
    each_large_anonymous_mapping([probe](unsigned long lo, unsigned long hi) {
        if (probe < lo || probe >= hi) return;
        unsigned long huge = 2ul << 20, end = (lo + huge - 1) & ~(huge - 1);
        madvise(reinterpret_cast<void*>(lo), (end < hi ? end : hi) - lo, kPopulateWrite);
    });
}

// Only growth large enough to hold a huge page is worth reading the map for.
static GC_word g_advised_heap_size = 0;

static void GC_CALLBACK on_heap_resize(GC_word size) {
    if (size < g_advised_heap_size + (GC_word(8) << 20)) return;
    g_advised_heap_size = size;
    advise_huge_pages();
}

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
    GC_set_on_heap_resize(on_heap_resize);
    GC_expand_hp(size_t(64) << 20);
    populate_first_heap_head();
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
