/* Fills the benchmark polygons anti-aliased with Cairo (non-zero winding)
   and prints the best of five runs
   (processor time). Built and run by bench/image/run. */
#include <cairo.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "polygons.h"

/* Process CPU time in seconds as one double: 2 s and 500000000 ns give 2.5. */
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int main(void) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, BENCH_SIZE, BENCH_SIZE);
    /* Starts high so the first round's time always replaces it. */
    double best = 1e9;
    for (int round = 0; round < 5; round++) {
        /* Resetting the shared seed makes every round draw the same polygons in the same order, so
           rounds are comparable and the checksum is stable. */
        bench_seed = 0x9E3779B97F4A7C15ull;
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0, 0, 0);
        /* Painting black clears the previous round's drawing before the clock starts. */
        cairo_paint(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        double t0 = now();
        for (int p = 0; p < BENCH_POLYGONS; p++) {
            double xs[BENCH_VERTICES], ys[BENCH_VERTICES];
            uint8_t rgb[3];
            bench_polygon(xs, ys, rgb);
            cairo_move_to(cr, xs[0], ys[0]);
            for (int i = 1; i < BENCH_VERTICES; i++) cairo_line_to(cr, xs[i], ys[i]);
            cairo_close_path(cr);
            cairo_set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
            cairo_fill(cr);
        }
        /* Flushing inside the timed span counts any drawing the surface still has pending. */
        cairo_surface_flush(s);
        double t = now() - t0;
        if (t < best) best = t;
        cairo_destroy(cr);
    }
    unsigned sum = 0;
    const unsigned char* d = cairo_image_surface_get_data(s);
    /* Rolling hash over the last round's ARGB bytes, sum = sum * 31 + byte, wrapping at 32 bits:
       from 0, bytes 1 then 2 give 33. */
    for (int i = 0; i < BENCH_SIZE * BENCH_SIZE * 4; i++) sum = sum * 31 + d[i];
    printf("%.4f %08x\n", best, sum);
    cairo_surface_destroy(s);
    return 0;
}
