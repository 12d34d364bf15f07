/* The polygons both fill benchmarks draw: 10 000 star-shaped polygons of 20
   vertices, radius 5 to 60 pixels, anywhere on a 1000x1000 image, from a
   fixed seed. Plain C so the Cairo program shares it. */
#include <math.h>
#include <stdint.h>

enum { BENCH_SIZE = 1000, BENCH_POLYGONS = 10000, BENCH_VERTICES = 20 };

static uint64_t bench_seed = 0x9E3779B97F4A7C15ull;
static double bench_random(void) { /* xorshift64, in [0, 1) */
    bench_seed ^= bench_seed << 13;
    bench_seed ^= bench_seed >> 7;
    bench_seed ^= bench_seed << 17;
    return (double)(bench_seed >> 11) / 9007199254740992.0;
}

/* Fills xs, ys with the next polygon and rgb with its colour. */
static void bench_polygon(double* xs, double* ys, uint8_t rgb[3]) {
    double cx = bench_random() * BENCH_SIZE, cy = bench_random() * BENCH_SIZE;
    double r = 5 + bench_random() * 55;
    for (int i = 0; i < BENCH_VERTICES; i++) {
        double a = 2 * M_PI * i / BENCH_VERTICES, k = 0.4 + 0.6 * bench_random();
        xs[i] = cx + r * k * cos(a);
        ys[i] = cy + r * k * sin(a);
    }
    for (int i = 0; i < 3; i++) rgb[i] = (uint8_t)(bench_random() * 256);
}
