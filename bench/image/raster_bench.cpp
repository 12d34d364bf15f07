// Fills the benchmark polygons anti-aliased with our rasteriser and prints
// the best of five runs
// (processor time). Built and run by bench/image/run.
#include <ctime>
#include <cstdio>
#include <vector>

#include "graphics/raster.h"
#include "polygons.h"

// Processor time: the machines are shared, and wall time would measure the
// neighbours.
static double cpu_now() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

int main() {
    std::vector<uint8_t> px(size_t(BENCH_SIZE) * BENCH_SIZE * 4);
    tv::ImageBuffer img{BENCH_SIZE, BENCH_SIZE, px.data()};
    double best = 1e9;
    unsigned sum = 0;
    for (int round = 0; round < 5; round++) {
        bench_seed = 0x9E3779B97F4A7C15ull;
        std::fill(px.begin(), px.end(), 0);
        double t0 = cpu_now();
        tv::DrawState st;
        for (int p = 0; p < BENCH_POLYGONS; p++) {
            double xs[BENCH_VERTICES], ys[BENCH_VERTICES];
            uint8_t rgb[3];
            bench_polygon(xs, ys, rgb);
            tv::Point pts[BENCH_VERTICES];
            for (int i = 0; i < BENCH_VERTICES; i++) pts[i] = {xs[i], ys[i]};
            tv::fill_polygon(&img, st, pts, BENCH_VERTICES, tv::Rgb{rgb[0], rgb[1], rgb[2]});
        }
        double t = cpu_now() - t0;
        best = std::min(best, t);
        sum = 0;
        for (uint8_t b : px) sum = sum * 31 + b;
    }
    std::printf("%.4f %08x\n", best, sum);
}
