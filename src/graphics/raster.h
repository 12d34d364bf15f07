// The pixel engine: user-space transform, clipping, the anti-aliased
// coverage rasteriser with its polygon filler and stroker, the ellipse,
// arc and curve generators, the aliased fallbacks, the bitmap font and the
// emboss filter. Everything draws into an ImageBuffer in memory.
//
// Bad geometry never raises: zero widths and radii, degenerate polygons,
// points or transforms that are not finite simply draw nothing, and huge
// coordinates are clipped to the image.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/image.h"

namespace tv {

struct Rgb {
    uint8_t r, g, b;
};

struct Point {
    double x, y;
};

enum LineCap { CAP_BUTT = 0, CAP_SQUARE = 1, CAP_ROUND = 2 };

struct DrawState {
    double tx = 0, ty = 0;  // translate
    double sx = 1, sy = 1;  // scale
    double rotate = 0;      // degrees
    bool clip = false;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // inclusive clip rectangle
    int cap = CAP_BUTT;
    bool anti_alias = true;
    bool pen_on = true;
    Rgb pen{255, 255, 255};
    bool pen2_on = false;  // second pen colour (the gaps of a dashed line)
    Rgb pen2{0, 0, 0};
    bool fill_on = false;
    Rgb fill{0, 0, 0};
    double width = 1;
    double pattern[8] = {};
    int pattern_count = 0;
    // Work (in rows) one draw call may still spend on dash pieces shorter
    // than a pixel: they cost as much as long ones and add next to nothing,
    // so a block of strokes dashed by zero lengths cannot run for seconds.
    int64_t* tiny_pieces_left = nullptr;
};

// False when the transform has a value that is not finite.
bool transform_ok(const DrawState& st);
// Sub-pixel form (anti-aliased primitives): integer user coordinates address
// pixel centres.
Point to_subpixel(const DrawState& st, double x, double y);
// Integer form, rounded half away from zero and clamped far outside any
// image (aliased primitives, text, image positions).
void to_pixel(const DrawState& st, double x, double y, int64_t* X, int64_t* Y);

// Aliased write of an opaque colour; ignored outside the image or the clip.
void set_pixel(ImageBuffer* img, const DrawState& st, int64_t x, int64_t y, Rgb c);

// Accumulated coverage of one shape over the pixels of its clipped
// bounding box; cells above 1 are clamped when blended.
struct CoverageBuffer {
    int32_t x0 = 0, y0 = 0, w = 1, h = 1;
    int32_t right = 0, bottom = 0;  // exclusive, clipped (may be below x0, y0)
    std::vector<float> cells;
    // Per row, the first and last column that received coverage (first >
    // last for an empty row), so blending skips the empty corners.
    std::vector<int32_t> first, last;
};
// Sizes the buffer for a box padded by p. False (nothing to draw) when the
// box is not finite or lies outside the image and clip.
bool coverage_init(CoverageBuffer* cb, const ImageBuffer* img, const DrawState& st, double minx,
                   double miny, double maxx, double maxy, double pad);
// Adds the non-zero winding coverage of the closed polygon (32 sub-scanlines
// a row, exact horizontal coverage).
void coverage_polygon(CoverageBuffer* cb, const Point* pts, int n);
// Adds a segment of width w with a cap (a dot when the ends meet).
void coverage_thick_segment(CoverageBuffer* cb, Point p0, Point p1, double w, int cap);
// Moves covered pixels toward the colour and toward opaque.
void coverage_blend(const CoverageBuffer& cb, ImageBuffer* img, const DrawState& st, Rgb c);

// Primitives on points already in pixel space (sub-pixel form).
void fill_polygon(ImageBuffer* img, const DrawState& st, const Point* pts, int n, Rgb c);
// Stroke with the state's cap, pattern, second pen and pen flag.
void stroke_polyline(ImageBuffer* img, const DrawState& st, const Point* pts, int n, double width,
                     Rgb c, bool closed);

// Primitives on user-space coordinates, using the state's pen, fill, width
// and anti-alias flag.
void draw_ellipse(ImageBuffer* img, const DrawState& st, double cx, double cy, double rx, double ry);
void draw_arc(ImageBuffer* img, const DrawState& st, double cx, double cy, double rx, double ry,
              double begin, double sweep, bool closed);

// Curve samples from control points (in any space: they are affine).
// Three or four points give a Bezier curve, other counts Catmull-Rom.
std::vector<Point> curve_points(const Point* pts, int n, bool closed);
// Quadratic pieces through the midpoints of the control polygon.
std::vector<Point> spline_points(const Point* pts, int n, bool closed);
// Curves and splines on pixel-space points: stroked open with the pen, or
// closed and also filled when fill is on.
void draw_curve(ImageBuffer* img, const DrawState& st, const Point* pts, int n, bool closed);
void draw_spline(ImageBuffer* img, const DrawState& st, const Point* pts, int n, bool closed);

// Aliased fallbacks, in pixel coordinates.
void aliased_line(ImageBuffer* img, const DrawState& st, int64_t x0, int64_t y0, int64_t x1,
                  int64_t y1, int64_t width, Rgb c);
void box_fill(ImageBuffer* img, const DrawState& st, const int64_t xs[4], const int64_t ys[4], Rgb c);

// Text in the 5x8 bitmap font at a user-space position, each font pixel a
// block of scale (1..8) pixels; a line feed starts a new line.
void bitmap_text(ImageBuffer* img, const DrawState& st, double x, double y, const char* text,
                 int64_t scale, Rgb c);
// Rows of one glyph (codes 32..126), bit 7 the leftmost column; null for
// other codes.
const uint8_t* font_glyph(int code);
constexpr int FONT_ADVANCE = 6;
constexpr int FONT_LINE_HEIGHT = 9;

// Emboss filter over the whole image (alpha unchanged).
void emboss(ImageBuffer* img);

}  // namespace tv
