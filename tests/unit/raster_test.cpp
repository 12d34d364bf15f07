// The rasteriser: exact coverage where the arithmetic is exact, the fill
// rule, caps, clipping at the image border and the clip rectangle, and
// geometry that must draw nothing (degenerate, not finite) or must not hang
// (huge coordinates, tiny dashes).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "graphics/raster.h"

using namespace tv;

namespace {

// An RGBA canvas with 4 bytes per pixel. Colour bytes start at zero and alpha starts at the given
// value. buf points into px, so a Canvas must not be copied and px must not be resized.
struct Canvas {
    ImageBuffer buf;
    std::vector<uint8_t> px;
    Canvas(int w, int h, uint8_t alpha = 0) : px(size_t(w) * size_t(h) * 4, 0) {
        for (size_t i = 3; i < px.size(); i += 4) px[i] = alpha;
        buf = {w, h, px.data()};
    }
    // Pixels are stored row-major, so pixel (x, y) starts at byte (y * width + x) * 4.
    const uint8_t* at(int x, int y) const { return px.data() + (size_t(y) * size_t(buf.width) + size_t(x)) * 4; }
    int red(int x, int y) const { return at(x, y)[0]; }
    // Counts pixels with any nonzero colour channel, ignoring alpha.
    int painted() const {
        int n = 0;
        for (size_t i = 0; i < px.size(); i += 4) n += px[i] || px[i + 1] || px[i + 2];
        return n;
    }
};

const Rgb WHITE{255, 255, 255};
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Maps a point through a default DrawState. As the dot case below shows, sp(5, 5) lands on pixel
// centre 5.5.
Point sp(double x, double y) { return to_subpixel(DrawState{}, x, y); }

TEST(Raster, OnePixelLineHasHalfCoveredEnds) {
    Canvas c(12, 12);
    DrawState st;
    Point line[2] = {sp(0, 5), sp(9, 5)};
    // A width-1 stroke from 0.5 to 9.5 along the centre of row 5 fully covers pixels 1 to 8. It
    // covers half of pixels 0 and 9, and touches no pixel in rows 4 or 6.
    stroke_polyline(&c.buf, st, line, 2, 1, WHITE, false);
    for (int x = 1; x <= 8; x++) EXPECT_EQ(c.red(x, 5), 255) << x;
    EXPECT_EQ(c.red(0, 5), 128);  // 127.5 rounds away from zero
    EXPECT_EQ(c.red(9, 5), 128);
    // Alpha stays 0 at the half-covered end pixel, since coverage never moves alpha away from 0 on
    // this canvas.
    EXPECT_EQ(c.at(0, 5)[3], 0);
    for (int x = 0; x < 12; x++) EXPECT_EQ(c.red(x, 4) + c.red(x, 6), 0) << x;
    EXPECT_EQ(c.painted(), 10);
}

TEST(Raster, BlendMovesTowardColourAndOpaque) {
    // With half coverage, red moves from 100 halfway to 200, giving 150. Alpha moves from 255
    // halfway to 0, so 127.5 rounds to 128.
    Canvas c(4, 1, 255);  // fully transparent
    c.px[0] = 100;
    CoverageBuffer cb;
    ASSERT_TRUE(coverage_init(&cb, &c.buf, DrawState{}, 0, 0, 4, 1, 0));
    Point half[4] = {{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}};
    coverage_polygon(&cb, half, 4);
    EXPECT_FLOAT_EQ(cb.cells[0], 0.5f);
    coverage_blend(cb, &c.buf, DrawState{}, Rgb{200, 0, 0});
    EXPECT_EQ(c.at(0, 0)[0], 150);
    EXPECT_EQ(c.at(0, 0)[3], 128);
    EXPECT_EQ(c.at(1, 0)[3], 255);  // no coverage, untouched
}

TEST(Raster, NonZeroWindingFillsOverlapsOnce) {
    Canvas c(10, 10);
    CoverageBuffer cb;
    ASSERT_TRUE(coverage_init(&cb, &c.buf, DrawState{}, 0, 0, 10, 10, 0));
    // The same square twice round, then a pentagram (its centre winds twice).
    Point twice[8] = {{1, 1}, {5, 1}, {5, 5}, {1, 5}, {1, 1}, {5, 1}, {5, 5}, {1, 5}};
    // The square wound twice has winding number 2 at (2, 2). Coverage there stays 1.0 rather than
    // 2, and (6, 6), outside the square, stays 0.
    coverage_polygon(&cb, twice, 8);
    EXPECT_FLOAT_EQ(cb.cells[2 * 10 + 2], 1.0f);
    EXPECT_FLOAT_EQ(cb.cells[6 * 10 + 6], 0.0f);
    CoverageBuffer star;
    Canvas big(100, 100);
    ASSERT_TRUE(coverage_init(&star, &big.buf, DrawState{}, 0, 0, 100, 100, 0));
    Point pts[5];
    for (int i = 0; i < 5; i++) {
        // Stepping 144 degrees from the top visits every second vertex of a regular pentagon with
        // radius 40. This forms a pentagram whose centre still gets full coverage.
        double a = -M_PI / 2 + i * 4 * M_PI / 5;
        pts[i] = {50 + 40 * std::cos(a), 50 + 40 * std::sin(a)};
    }
    coverage_polygon(&star, pts, 5);
    EXPECT_FLOAT_EQ(star.cells[50 * 100 + 50], 1.0f);
}

TEST(Raster, DegenerateShapesDrawNothing) {
    Canvas c(10, 10);
    DrawState st;
    Point line3[3] = {{1, 1}, {5, 5}, {9, 9}};
    Point two[2] = {{1, 1}, {8, 3}};
    Point flat[4] = {{1, 4}, {8, 4}, {8, 4}, {1, 4}};
    Point spike[4] = {{2, 2}, {2, 8}, {2, 2}, {2, 8}};
    // None of these shapes can draw: collinear points, two points, a zero-height quad, a
    // back-and-forth spike, a zero point count, a width below the minimum, and a stroke with no
    // points.
    fill_polygon(&c.buf, st, line3, 3, WHITE);
    fill_polygon(&c.buf, st, two, 2, WHITE);
    fill_polygon(&c.buf, st, flat, 4, WHITE);
    fill_polygon(&c.buf, st, spike, 4, WHITE);
    fill_polygon(&c.buf, st, two, 0, WHITE);
    stroke_polyline(&c.buf, st, two, 2, 0.009, WHITE, false);  // below the smallest width
    stroke_polyline(&c.buf, st, two, 0, 3, WHITE, true);
    EXPECT_EQ(c.painted(), 0);
}

TEST(Raster, SpansStopAtTheImageBorder) {
    Canvas c(6, 4);
    DrawState st;
    // Half a column hangs off the left edge: nothing wraps into the row above.
    Point left[4] = {{-0.5, 1}, {0.5, 1}, {0.5, 3}, {-0.5, 3}};
    // The polygon spans x -0.5 to 0.5 over rows 1 to 2, so pixels (0, 1) and (0, 2) get half
    // coverage each. That makes 2 painted pixels, and nothing spills into column 5 of the row
    // above.
    fill_polygon(&c.buf, st, left, 4, WHITE);
    EXPECT_EQ(c.red(0, 1), 128);
    EXPECT_EQ(c.red(5, 0) + c.red(5, 1) + c.red(5, 2), 0);
    EXPECT_EQ(c.painted(), 2);
    // A shape larger than the image covers every pixel exactly once.
    Canvas d(6, 4);
    Point all[4] = {{-3, -3}, {9, -3}, {9, 7}, {-3, 7}};
    // Each pixel inside the image gets coverage 1 exactly once, so red is 9 and not 18.
    fill_polygon(&d.buf, st, all, 4, Rgb{9, 9, 9});
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) EXPECT_EQ(d.red(x, y), 9);
}

TEST(Raster, HugeCoordinatesAreClippedQuickly) {
    auto start = std::chrono::steady_clock::now();
    Canvas c(50, 40);
    DrawState st;
    // A square of ±1e12 and a triangle of ±1e300 must be clipped to the 50x40 image without
    // walking their full extent.
    Point huge[4] = {{-1e12, -1e12}, {1e12, -1e12}, {1e12, 1e12}, {-1e12, 1e12}};
    fill_polygon(&c.buf, st, huge, 4, WHITE);
    EXPECT_EQ(c.painted(), 50 * 40);
    Canvas d(50, 40);
    Point wild[3] = {{-1e300, 5}, {1e300, 20}, {3, 1e300}};
    fill_polygon(&d.buf, st, wild, 3, WHITE);
    stroke_polyline(&d.buf, st, wild, 3, 4, WHITE, true);
    Canvas e(50, 40);
    // Both lines far overrun the image, and the second runs between the int64 extremes. Row 7 must
    // still be fully lit by the first line.
    aliased_line(&e.buf, st, -4000000000000, 7, 4000000000000, 7, 1, WHITE);
    aliased_line(&e.buf, st, INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX, 3, WHITE);
    for (int x = 0; x < 50; x++) EXPECT_EQ(e.red(x, 7), 255);
    draw_ellipse(&e.buf, DrawState{.anti_alias = false, .fill_on = true}, 25, 20, 1e15, 1e15);
    // A filled ellipse with radius 1e15 and text placed at ±1e18 must also return promptly. The
    // whole sequence must finish within 2 seconds.
    bitmap_text(&e.buf, st, 1e18, -1e18, "far away", 8, WHITE);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(secs, 2.0);
}

TEST(Raster, TransformsAndPointsThatAreNotFiniteDrawNothing) {
    Canvas c(20, 20);
    // Each state breaks one transform field: a NaN rotation, an infinite scale, or an infinite
    // translation. transform_ok must reject it, and both the anti-aliased and aliased paths must
    // draw nothing.
    for (DrawState st : {DrawState{.rotate = NaN}, DrawState{.sx = INF}, DrawState{.ty = -INF}}) {
        st.fill_on = true;
        EXPECT_FALSE(transform_ok(st));
        draw_ellipse(&c.buf, st, 10, 10, 5, 5);
        draw_arc(&c.buf, st, 10, 10, 5, 5, 0, 90, true);
        bitmap_text(&c.buf, st, 2, 2, "A", 1, WHITE);
        st.anti_alias = false;
        draw_ellipse(&c.buf, st, 10, 10, 5, 5);
    }
    DrawState st;
    Point bad[3] = {{1, 1}, {NaN, 10}, {10, 1}};
    fill_polygon(&c.buf, st, bad, 3, WHITE);
    stroke_polyline(&c.buf, st, bad, 3, 2, WHITE, true);
    draw_curve(&c.buf, st, bad, 3, false);
    // A single point with a NaN width must draw nothing too.
    stroke_polyline(&c.buf, st, bad, 1, NaN, WHITE, false);
    EXPECT_EQ(c.painted(), 0);
    EXPECT_TRUE(transform_ok(DrawState{}));
}

TEST(Raster, ClosedSquareCornersNotchedWithButtRoundWithRoundCaps) {
    Point sq[4] = {sp(4, 4), sp(15, 4), sp(15, 15), sp(4, 15)};
    Canvas butt(20, 20), round(20, 20);
    DrawState st;
    // The square's corners sit on pixel centres 4.5 and 15.5, and a width-4 stroke reaches 2
    // either side. With butt caps, corner pixel (3, 3) lies before both segments start.
    stroke_polyline(&butt.buf, st, sq, 4, 4, WHITE, true);
    st.cap = CAP_ROUND;
    stroke_polyline(&round.buf, st, sq, 4, 4, WHITE, true);
    // The outer corner pixel lies beyond both segments' ends; overlapping
    // extended ends add up but never darken past the colour.
    EXPECT_EQ(butt.red(3, 3), 0);
    EXPECT_GT(round.red(3, 3), 100);
    EXPECT_EQ(butt.red(8, 3), 255);  // along the top edge
    // Pixel (4, 2) is cut in half by the butt end at x 4.5 and in half by the stroke edge at y
    // 2.5, so its coverage is 0.25. That gives 255 * 0.25 = 63.75, which rounds to 64.
    EXPECT_EQ(butt.red(4, 2), 64);   // a quarter: the end and the edge both cut it
    st.cap = CAP_SQUARE;
    Canvas square(20, 20);
    stroke_polyline(&square.buf, st, sq, 4, 4, WHITE, true);
    EXPECT_EQ(square.red(3, 3), 255);
    // With square caps, the top and left segments each extend to 2.5 and each cover a quarter of
    // pixel (2, 2). The two quarters add up to 0.5, giving 128.
    EXPECT_EQ(square.red(2, 2), 128);
}

TEST(Raster, DotsTakeTheCapShape) {
    Canvas sq(10, 10), rd(10, 10);
    DrawState st;
    Point dot = sp(5, 5);
    stroke_polyline(&sq.buf, st, &dot, 1, 4, WHITE, false);
    st.cap = CAP_ROUND;
    stroke_polyline(&rd.buf, st, &dot, 1, 4, WHITE, false);
    // A square of side 4 centred on the pixel centre: 3.5 to 7.5.
    EXPECT_EQ(sq.red(4, 4), 255);
    EXPECT_EQ(sq.red(3, 5), 128);
    // Pixel (3, 3) is half inside on each axis, so its coverage is 0.25, which gives 64. Pixel (3,
    // 5) is half inside on one axis, giving 128.
    EXPECT_EQ(sq.red(3, 3), 64);
    EXPECT_EQ(sq.red(2, 5), 0);
    EXPECT_LT(rd.red(3, 3), 30);  // the circle barely reaches the corner pixel
    EXPECT_EQ(rd.red(5, 5), 255);
}

TEST(Raster, DashesAlternateWithTheSecondPen) {
    Canvas c(20, 3);
    DrawState st;
    // The pattern is 2 on and 3 off. With the second pen on, the 3-pixel gaps are drawn in pen2,
    // giving WWGGG repeated every 5 pixels.
    st.pattern[0] = 2, st.pattern[1] = 3, st.pattern_count = 2;
    st.pen2_on = true, st.pen2 = Rgb{0, 0, 90};
    Point line[2] = {{0, 1.5}, {20, 1.5}};
    stroke_polyline(&c.buf, st, line, 2, 1, WHITE, false);
    const char* want = "WWGGGWWGGGWWGGGWWGGG";
    for (int x = 0; x < 20; x++) {
        char got = c.red(x, 1) == 255 ? 'W' : c.at(x, 1)[2] == 90 ? 'G' : '?';
        EXPECT_EQ(got, want[x]) << x;
    }
    // With the pen off only the gaps are drawn; without the second pen the
    // pattern is not used.
    Canvas off(20, 3);
    // With the main pen off, the dashes are left undrawn, but pen2 still fills the gaps starting
    // at x 2.
    st.pen_on = false;
    stroke_polyline(&off.buf, st, line, 2, 1, WHITE, false);
    EXPECT_EQ(off.red(0, 1), 0);
    EXPECT_EQ(off.at(2, 1)[2], 90);
    Canvas solid(20, 3);
    st.pen_on = true, st.pen2_on = false;
    stroke_polyline(&solid.buf, st, line, 2, 1, WHITE, false);
    EXPECT_EQ(solid.red(3, 1), 255);
}

TEST(Raster, TinyDashesOnLongLinesFinish) {
    auto start = std::chrono::steady_clock::now();
    Canvas c(30, 30);
    DrawState st;
    // The pattern holds a zero length, a negative length and 1e-6, while the segments are 2e7
    // long. The stroke must still finish within 5 seconds.
    st.pattern[0] = 0, st.pattern[1] = -1, st.pattern[2] = 1e-6, st.pattern_count = 3;
    st.pen2_on = true;
    Point line[3] = {{-1e7, 10}, {1e7, 10}, {15, -1e9}};
    stroke_polyline(&c.buf, st, line, 3, 2, WHITE, true);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(secs, 5.0);
}

TEST(Raster, ClipRectangleBoundsEveryWrite) {
    Canvas c(10, 10);
    DrawState st;
    // The clip bounds are inclusive, 2 to 5 across and 3 to 6 down. The line on row 8 and the
    // pixel at (0, 0) fall outside, so only the filled 4x4 block is lit.
    st.clip = true, st.x1 = 2, st.y1 = 3, st.x2 = 5, st.y2 = 6;
    Point all[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    fill_polygon(&c.buf, st, all, 4, WHITE);
    aliased_line(&c.buf, st, 0, 8, 9, 8, 1, WHITE);
    set_pixel(&c.buf, st, 0, 0, WHITE);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++)
            EXPECT_EQ(c.red(x, y), (x >= 2 && x <= 5 && y >= 3 && y <= 6) ? 255 : 0) << x << "," << y;
}

TEST(Raster, CurvesPassThroughTheirPoints) {
    Point p[5] = {{0, 0}, {10, 5}, {20, -5}, {30, 10}, {35, 0}};
    // Each piece is sampled at 24 steps. Five open points give 4 pieces and 97 samples, and every
    // 24th sample lands on an input point. Closing the curve adds a fifth piece back to the start,
    // giving 121 samples.
    std::vector<Point> open = curve_points(p, 5, false);
    ASSERT_EQ(open.size(), 4u * 24 + 1);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(open[size_t(i) * 24].x, p[i].x, 1e-9);
        EXPECT_NEAR(open[size_t(i) * 24].y, p[i].y, 1e-9);
    }
    EXPECT_EQ(open.back().x, 35);
    std::vector<Point> closed = curve_points(p, 5, true);
    ASSERT_EQ(closed.size(), 5u * 24 + 1);
    EXPECT_EQ(closed.back().x, closed.front().x);
    // With four points, one piece of 25 samples is produced. Its control x values 0, 10, 20, 30
    // are evenly spaced, so the middle sample has x 15.
    std::vector<Point> cubic = curve_points(p, 4, false);
    ASSERT_EQ(cubic.size(), 25u);
    EXPECT_NEAR(cubic[12].x, 15, 1e-9);  // the middle of a symmetric cubic
    EXPECT_EQ(cubic.back().y, 10);
    // One open point yields just itself, and one closed point yields a full 25-sample piece. Two
    // points also yield 25 samples, while no points yield nothing.
    EXPECT_EQ(curve_points(p, 1, false).size(), 1u);
    EXPECT_EQ(curve_points(p, 1, true).size(), 25u);
    EXPECT_EQ(curve_points(p, 2, false).size(), 25u);
    EXPECT_TRUE(curve_points(p, 0, true).empty());
    // The first spline piece runs straight from (0, 0) to the midpoint (5, 2.5) of the first two
    // points, so every sample on it has y = x / 2.
    std::vector<Point> spline = spline_points(p, 3, false);
    ASSERT_EQ(spline.size(), 3u * 24 + 1);
    EXPECT_EQ(spline[0].x, 0);
    // The first piece is half a straight segment, to the first midpoint.
    EXPECT_NEAR(spline[12].y, spline[12].x / 2, 1e-9);
    EXPECT_NEAR(spline[24].x, 5, 1e-9);
    EXPECT_NEAR(spline[24].y, 2.5, 1e-9);
}

TEST(Raster, AliasedEllipseOutlineHasNoGaps) {
    Canvas c(41, 31);
    DrawState st;
    st.anti_alias = false;
    // The ellipse is centred at (20, 15) with radii 18 and 6. Its top point is (20, 9), its left
    // end is (2, 15), and every column from 2 to 38 must hold a lit pixel in the top half.
    draw_ellipse(&c.buf, st, 20, 15, 18, 6);
    for (int x = 2; x <= 38; x++) {
        int top = 0;
        for (int y = 0; y <= 15; y++) top += c.red(x, y) ? 1 : 0;
        EXPECT_GE(top, 1) << x;
    }
    EXPECT_EQ(c.red(20, 9), 255);
    EXPECT_EQ(c.red(20, 15), 0);  // outline only
    EXPECT_EQ(c.red(2, 15), 255);
    st.fill_on = true, st.pen_on = false, st.fill = Rgb{7, 7, 7};
    Canvas f(41, 31);
    draw_ellipse(&f.buf, st, 20, 15, 18, 6);
    EXPECT_EQ(f.red(20, 15), 7);
    // The filled ellipse reaches column 38, which is 20 + 18, and stops before column 39.
    EXPECT_EQ(f.red(38, 15), 7);
    EXPECT_EQ(f.red(39, 15), 0);
}

TEST(Raster, BresenhamSquaresAndBoxFill) {
    Canvas c(12, 12);
    DrawState st;
    // A width-2 aliased line stamps a 3x3 square at each step. The squares at the ends, around (1,
    // 1) and (10, 4), light (0, 0) and (11, 5).
    aliased_line(&c.buf, st, 1, 1, 10, 4, 2, WHITE);  // width 2: 3x3 squares
    EXPECT_EQ(c.red(0, 0), 255);
    EXPECT_EQ(c.red(11, 5), 255);
    EXPECT_EQ(c.red(0, 3), 0);
    Canvas b(12, 12);
    int64_t xs[4] = {2, 9, 9, 2}, ys[4] = {3, 3, 8, 8};
    box_fill(&b.buf, st, xs, ys, WHITE);
    EXPECT_EQ(b.red(2, 3), 255);
    EXPECT_EQ(b.red(9, 7), 255);
    EXPECT_EQ(b.red(10, 5), 0);
    // The box spans columns 2 to 9 and rows 3 to 7, giving 8 * 5 = 40 pixels. Column 9 is lit, but
    // columns 10 and beyond are not.
    EXPECT_EQ(b.painted(), 8 * 5);  // the bottom row is an edge end, not filled
}

TEST(Raster, TextScaleIsClampedToEightPixelBlocks) {
    Canvas a(120, 80), b(120, 80);
    DrawState st;
    // A scale of 20 is clamped to 8-pixel blocks, so drawing at 20 and at 8 gives identical
    // pixels.
    bitmap_text(&a.buf, st, 1, 2, "T!\ni", 20, WHITE);
    bitmap_text(&b.buf, st, 1, 2, "T!\ni", 8, WHITE);
    EXPECT_EQ(a.px, b.px);
    EXPECT_EQ(a.red(1, 2), 255);    // top-left of T's bar
    EXPECT_EQ(a.red(40, 2), 255);   // T's bar is five blocks wide
    EXPECT_EQ(a.red(41, 2), 0);
    // The advance is 6 blocks, or 48 pixels, and the line height is 9 blocks, or 72 pixels. The
    // marks checked here sit 2 blocks into '!' and into the 'i' on the next line.
    EXPECT_EQ(a.red(1 + 48 + 16, 2), 255);  // '!' after a 6-block advance
    EXPECT_EQ(a.red(1 + 16, 2 + 72), 255);  // the dot of 'i' on the second line
    Canvas plain(20, 10);
    bitmap_text(&plain.buf, st, 0, 0, "_", 1, WHITE);
    EXPECT_EQ(plain.red(0, 7), 255);  // the underscore sits on the descender row
    // Code points 31 and 127 have no glyph and return null.
    EXPECT_EQ(font_glyph(31), nullptr);
    EXPECT_EQ(font_glyph(127), nullptr);
}

TEST(Raster, EmbossOfAUniformImageIsMidGrey) {
    Canvas c(5, 4, 33);
    for (size_t i = 0; i < c.px.size(); i += 4) c.px[i] = 200, c.px[i + 1] = 10, c.px[i + 2] = 0;
    emboss(&c.buf);
    for (size_t i = 0; i < c.px.size(); i += 4) {
        // On a uniform image the kernel's differences cancel, leaving 127 in every pixel. Alpha 33
        // passes through unchanged.
        EXPECT_EQ(c.px[i], 127);
        EXPECT_EQ(c.px[i + 3], 33);
    }
    Canvas edge(3, 1);
    edge.px[8] = 255;  // a bright pixel on the right: the kernel leans toward it
    emboss(&edge.buf);
    // The middle pixel's right neighbour is the bright pixel, so the sum is 127 + 255, which is
    // clamped to 255. Pixel 0 has only a dark neighbour inside the image, so it stays at 127.
    EXPECT_EQ(edge.px[4], 255);  // 127 + 255, clamped
    EXPECT_EQ(edge.px[0], 127);
}

}  // namespace
