// Pixel work behind DRAW and face pictures that scripts reach only
// indirectly: wide aliased lines against their definition (a square at
// every Bresenham step), and source-over compositing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "graphics/draw.h"

using namespace tv;

namespace {

// Owns a zeroed RGBA buffer, four bytes per pixel in row-major order, and points buf at it. px
// must not be resized afterwards, or buf would point at freed storage.
struct Canvas {
    ImageBuffer buf;
    std::vector<uint8_t> px;
    Canvas(int w, int h) : px(size_t(w) * size_t(h) * 4, 0) { buf = {w, h, px.data()}; }
    // Returns the first byte of pixel (x, y); on a 30-wide canvas, (2, 1) starts at byte (30 + 2)
    // * 4 = 128.
    uint8_t* at(int x, int y) { return px.data() + (size_t(y) * size_t(buf.width) + size_t(x)) * 4; }
};

// The definition: Bresenham steps (minor offsets rounded, halves away from
// the start), each setting the square of side 2r + 1 around it.
void reference_line(Canvas* c, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t width) {
    // Widths 0 and 1 both give r = 0, a single pixel; widths 4 and 5 both give r = 2, a 5 by 5
    // square.
    int64_t r = std::max<int64_t>(width, 1) >> 1;
    int64_t dx = x1 - x0, dy = y1 - y0;
    bool xm = std::llabs(dx) >= std::llabs(dy);
    int64_t major = xm ? std::llabs(dx) : std::llabs(dy), minor = xm ? std::llabs(dy) : std::llabs(dx);
    int64_t smj = (xm ? dx : dy) < 0 ? -1 : 1, smn = (xm ? dy : dx) < 0 ? -1 : 1;
    for (int64_t k = 0; k <= major; k++) {
        // The minor offset is k * minor / major rounded, with halves going up. For major 4 and
        // minor 2, k = 1 gives (4 + 4) / 8 = 1.
        int64_t off = major == 0 ? 0 : (2 * k * minor + major) / (2 * major);
        int64_t x = xm ? x0 + smj * k : x0 + smn * off, y = xm ? y0 + smn * off : y0 + smj * k;
        // Pixels outside the canvas are skipped, and only the red byte is set, which is all the
        // comparison reads.
        for (int64_t yy = y - r; yy <= y + r; yy++)
            for (int64_t xx = x - r; xx <= x + r; xx++)
                if (xx >= 0 && yy >= 0 && xx < c->buf.width && yy < c->buf.height) c->at(int(xx), int(yy))[0] = 255;
    }
}

TEST(Draw, AliasedLinesMatchTheirDefinition) {
    // A fixed seed makes the 400 cases repeatable. Endpoints range from -15 to 44 in x and -15 to
    // 34 in y, so many lines start or end off the 30 by 20 canvas; widths run from 0 to 8.
    std::srand(7);
    DrawState st;
    for (int n = 0; n < 400; n++) {
        int64_t x0 = std::rand() % 60 - 15, y0 = std::rand() % 50 - 15;
        int64_t x1 = std::rand() % 60 - 15, y1 = std::rand() % 50 - 15;
        int64_t w = std::rand() % 9;
        Canvas got(30, 20), want(30, 20);
        aliased_line(&got.buf, st, x0, y0, x1, y1, w, Rgb{255, 0, 0});
        reference_line(&want, x0, y0, x1, y1, w);
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 30; x++)
                ASSERT_EQ(got.at(x, y)[0], want.at(x, y)[0])
                    << x0 << "," << y0 << " to " << x1 << "," << y1 << " width " << w << " at " << x << "," << y;
    }
}

TEST(Draw, WideAliasedLinesCostOnlyTheirPixels) {
    // The endpoints lie two billion pixels away and the widths are in the millions. Walking every
    // step, or every pixel of every square, would take far longer than the one second allowed, yet
    // the squares must still reach both far corners.
    auto start = std::chrono::steady_clock::now();
    Canvas c(64, 48);
    DrawState st;
    aliased_line(&c.buf, st, -2000000000, 20, 2000000000, 25, 4000000, Rgb{255, 0, 0});
    aliased_line(&c.buf, st, 5, -2000000000, 9, 2000000000, 3000001, Rgb{255, 0, 0});
    EXPECT_EQ(c.at(0, 0)[0], 255);
    EXPECT_EQ(c.at(63, 47)[0], 255);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(secs, 1.0);
}

TEST(Draw, CompositingIsSourceOver) {
    // The fourth byte counts transparency: 0 is opaque and 255 fully transparent, as the first two
    // cases show.
    struct Case {
        uint8_t src[4], dst[4], out[4];
    } cases[] = {
        {{200, 100, 50, 0}, {1, 2, 3, 0}, {200, 100, 50, 0}},          // opaque source replaces
        {{200, 100, 50, 255}, {1, 2, 3, 77}, {1, 2, 3, 77}},           // transparent source leaves
        {{255, 0, 0, 127}, {0, 0, 255, 0}, {128, 0, 127, 0}},          // half over opaque stays opaque
        {{255, 0, 0, 127}, {0, 0, 0, 255}, {255, 0, 0, 127}},          // over nothing: the source
        {{255, 0, 0, 127}, {0, 0, 255, 127}, {170, 0, 85, 63}},        // half over half
    };
    for (const Case& k : cases) {
        Canvas s(1, 1), d(1, 1);
        std::copy(k.src, k.src + 4, s.at(0, 0));
        std::copy(k.dst, k.dst + 4, d.at(0, 0));
        // Blends the whole source into the destination rectangle at x, y with the given width and
        // height.
        blend_scaled(&d.buf, &s.buf, 0, 0, 1, 1);
        for (int ch = 0; ch < 4; ch++) EXPECT_EQ(d.at(0, 0)[ch], k.out[ch]) << "channel " << ch;
    }
}

TEST(Draw, StretchedBlendIsNearestNeighbourAndClipped) {
    // The two-pixel source is stretched to 4 by 2 at (1, -1). Each source pixel covers two
    // columns, the row at y = -1 is clipped, and row 1 is never touched.
    Canvas s(2, 1), d(5, 2);
    s.at(0, 0)[0] = 10, s.at(1, 0)[0] = 20;
    blend_scaled(&d.buf, &s.buf, 1, -1, 4, 2);  // the first row falls outside
    int want[5] = {0, 10, 10, 20, 20};
    for (int x = 0; x < 5; x++) EXPECT_EQ(d.at(x, 0)[0], want[x]);
    for (int x = 0; x < 5; x++) EXPECT_EQ(d.at(x, 1)[0], 0);
}

}  // namespace
