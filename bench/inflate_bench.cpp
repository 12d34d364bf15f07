// Our DEFLATE decoder against zlib's own inflate on the same stream.
//
// Not part of the CMake build. From the project root:
//   g++ -O2 -std=c++20 -DGC_THREADS -Isrc bench/inflate_bench.cpp src/codec/inflate.cpp \
//       src/core/memory.cpp -lz -lgc -o /tmp/inflate_bench && /tmp/inflate_bench [MB] [file]
//
// Without a file it makes MB megabytes (default 50) of word-salad text from
// a fixed seed; with a file it repeats that file's bytes up to MB megabytes.
// The text is compressed once by zlib at level 6. zlib decodes into a buffer
// of the exact final size; ours grows its buffer from 1024 bytes by
// doubling, as `decompress` does. Each side runs five times; the best times
// and their ratio are printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "codec/inflate.h"
#include "core/memory.h"

static std::string make_text(size_t size) {
    static const char* words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with",
        "be", "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which",
        "but", "have", "an", "had", "they", "you", "were", "their", "one", "all", "we",
        "can", "her", "has", "there", "been", "if", "more", "when", "will", "would", "who",
        "so", "no", "interpreter", "block", "series", "value", "context", "evaluation",
        "function", "native", "compression", "window", "paragraph", "structure", "memory"};
    const size_t nwords = sizeof words / sizeof words[0];
    std::string s;
    s.reserve(size + 64);
    uint64_t x = 88172645463325252ull;
    int col = 0;
    while (s.size() < size) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Skewed choice: low indexes (common words) come up more often.
        size_t w = size_t((x % nwords) * ((x >> 20) % nwords) / nwords);
        s += words[w];
        col += int(std::strlen(words[w])) + 1;
        if ((x >> 40) % 17 == 0) s += ',';
        if (col > 70) {
            s += ".\n";
            col = 0;
        } else {
            s += ' ';
        }
    }
    s.resize(size);
    return s;
}

static double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main(int argc, char** argv) {
    tv::memory_init();
    size_t mb = argc > 1 ? size_t(std::atol(argv[1])) : 50;
    size_t size = mb << 20;
    std::string text;
    if (argc > 2) {
        FILE* f = std::fopen(argv[2], "rb");
        if (!f) return std::perror(argv[2]), 1;
        std::string seed;
        char buf[65536];
        size_t k;
        while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) seed.append(buf, k);
        std::fclose(f);
        if (seed.empty()) return 1;
        while (text.size() < size) text += seed;
        text.resize(size);
    } else {
        text = make_text(size);
    }

    uLongf clen = compressBound(uLong(size));
    std::vector<uint8_t> comp(clen);
    if (compress2(comp.data(), &clen, reinterpret_cast<const Bytef*>(text.data()), uLong(size), 6) != Z_OK)
        return 1;
    comp.resize(clen);
    std::printf("text %zu bytes, zlib level 6 stream %zu bytes (%.1f%%)\n", size, size_t(clen),
                100.0 * double(clen) / double(size));

    std::vector<uint8_t> zout(size);
    double best_z = 1e9, best_ours = 1e9;
    for (int round = 0; round < 5; round++) {
        double t0 = now();
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = comp.data() + 2;
        z.avail_in = uInt(comp.size() - 2);
        z.next_out = zout.data();
        z.avail_out = uInt(zout.size());
        int rc = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        double t1 = now();
        if (rc != Z_STREAM_END || std::memcmp(zout.data(), text.data(), size) != 0) {
            std::puts("zlib inflate failed");
            return 1;
        }
        best_z = std::min(best_z, t1 - t0);

        t0 = now();
        tv::InflateOutput o;
        tv::InflateStatus st = tv::inflate_raw(comp.data() + 2, comp.size() - 2, &o);
        t1 = now();
        if (st != tv::INFLATE_OK || o.len != size || std::memcmp(o.data, text.data(), size) != 0) {
            std::puts("our inflate failed");
            return 1;
        }
        best_ours = std::min(best_ours, t1 - t0);
    }
    std::printf("zlib inflate %.1f ms (%.0f MB/s)\n", best_z * 1e3, double(size) / best_z / 1e6);
    std::printf("our inflate  %.1f ms (%.0f MB/s)\n", best_ours * 1e3, double(size) / best_ours / 1e6);
    std::printf("ratio ours/zlib %.2f\n", best_ours / best_z);
    return 0;
}
