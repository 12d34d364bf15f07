// Collector-backed allocation, with a stress mode (T2_GC_STRESS=N collects
// every N allocations) that flushes out records hidden from the collector.
#include "core/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/handles.h"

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

// The map is parsed by hand: sscanf on every line cost more than the rest
// of the heap set-up.
static const char* read_hex(const char* p, const char* end, unsigned long* out) {
    unsigned long v = 0;
    const char* start = p;
    for (; p < end; p++) {
        unsigned c = static_cast<unsigned char>(*p), d;
        if (c - '0' < 10) d = c - '0';
        else if ((c | 32) - 'a' < 6) d = (c | 32) - 'a' + 10;
        else break;
        v = v << 4 | d;
    }
    *out = v;
    return p > start ? p : nullptr;
}

static const char* skip_field(const char* p, const char* end) {
    while (p < end && *p != ' ') p++;
    while (p < end && *p == ' ') p++;
    return p;
}

// One line of the map, "lo-hi perms offset dev inode [path]", without its
// line feed: true with the range when it is a large private anonymous
// read-write mapping.
static bool large_anonymous(const char* p, const char* end, unsigned long* lo, unsigned long* hi) {
    if (!(p = read_hex(p, end, lo)) || p >= end || *p != '-') return false;
    if (!(p = read_hex(p + 1, end, hi)) || p >= end || *p != ' ') return false;
    const char* perms = p + 1;
    if (end - perms < 2 || perms[0] != 'r' || perms[1] != 'w') return false;
    p = skip_field(perms, end);  // perms
    p = skip_field(p, end);      // offset
    p = skip_field(p, end);      // device
    if (p >= end || *p < '0' || *p > '9') return false;
    bool zero_inode = true;
    for (; p < end && *p >= '0' && *p <= '9'; p++) zero_inode = zero_inode && *p == '0';
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    return zero_inode && p == end && *hi - *lo >= (size_t(8) << 20) && *hi - *lo <= (size_t(64) << 30);
}

// Calls f(lo, hi) for each large private anonymous read-write mapping.
template <class F>
static void each_large_anonymous_mapping(F f) {
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[8192];
    size_t have = 0;
    bool skipping = false;  // inside a line longer than the buffer
    for (;;) {
        ssize_t n = read(fd, buf + have, sizeof buf - have);
        if (n <= 0) break;
        const char* line = buf;
        const char* end = buf + have + size_t(n);
        while (const char* nl = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)))) {
            unsigned long lo, hi;
            if (!skipping && large_anonymous(line, nl, &lo, &hi)) f(lo, hi);
            skipping = false;
            line = nl + 1;
        }
        have = size_t(end - line);
        if (have == sizeof buf) {
            skipping = true;
            have = 0;
        } else {
            std::memmove(buf, line, have);
        }
    }
    unsigned long lo, hi;
    if (have && !skipping && large_anonymous(buf, buf + have, &lo, &hi)) f(lo, hi);
    close(fd);
}

// Asks for huge pages on the large anonymous mappings. The mapping holding
// probe (when given) also gets its head, below its first huge-page
// boundary, mapped in one call: that part still faults a small page at a
// time, and under virtualisation a fault costs far more than zeroing the
// page, which made most of start-up's time (a no-op before Linux 5.14).
static void advise_huge_pages(const void* probe = nullptr) {
#ifdef TV_NO_HUGE_PAGES
    return;  // the sanitizer's shadow mappings would fill in 2 MiB steps
#endif
    auto at = reinterpret_cast<unsigned long>(probe);
    each_large_anonymous_mapping([at](unsigned long lo, unsigned long hi) {
        madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
        if (at < lo || at >= hi) return;
        unsigned long huge = 2ul << 20, end = (lo + huge - 1) & ~(huge - 1);
        madvise(reinterpret_cast<void*>(lo), (end < hi ? end : hi) - lo, kPopulateWrite);
    });
}

// Only growth large enough to hold a huge page is worth reading the map for.
static GC_word g_advised_heap_size = 0;
static bool g_heap_starting = false;  // the first expansion's advice waits

static void GC_CALLBACK on_heap_resize(GC_word size) {
    if (size < g_advised_heap_size + (GC_word(8) << 20)) return;
    g_advised_heap_size = size;
    if (!g_heap_starting) advise_huge_pages();
}

void memory_init() {
    // One marking thread: helper markers spend more processor time than they
    // save on the heaps scripts build, and starting them costs every start
    // about a millisecond. GC_MARKERS in the environment still decides.
    if (!std::getenv("GC_MARKERS")) GC_set_markers_count(1);
    // The collector's start-up collection finds an empty heap: skipping it
    // saves a tenth of a millisecond at every start.
    GC_set_dont_precollect(1);
    GC_INIT();
    handles_init();
    // A runaway script gets "no-memory" once the heap reaches three quarters
    // of the machine's memory, instead of meeting the kernel's OOM killer.
    // GC_MAXIMUM_HEAP_SIZE in the environment sets another ceiling.
    if (!std::getenv("GC_MAXIMUM_HEAP_SIZE")) {
        long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0) GC_set_max_heap_size(size_t(pages) / 4 * 3 * size_t(page));
    }
    // Start with some room: early collections on a tiny heap dominate the
    // cost of building large data. Not more: until the first collection
    // garbage fills it, so a loop making short-lived objects peaks at about
    // this plus the process's own size (16 MiB gave 22 MB; 6 MiB gives 11 MB
    // for about 5% more work in such loops).
    GC_set_on_heap_resize(on_heap_resize);
    g_heap_starting = true;
    GC_expand_hp(size_t(6) << 20);
    g_heap_starting = false;
    advise_huge_pages(GC_MALLOC_ATOMIC(16));  // the first expansion's advice, read once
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
