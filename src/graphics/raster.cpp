// The anti-aliased coverage rasteriser and the primitives built on it.
#include "graphics/raster.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <new>
#include <tuple>

namespace tv {

namespace {

// Each pixel row is sampled on this many horizontal lines, and each covered span on one adds its
// overlap divided by this count. The reach masks give every sub-scanline one bit of a uint32_t, so
// the count can be at most 32.
constexpr int SUBSCANLINES = 32;
constexpr double PI = 3.14159265358979323846;
// Pixel coordinates are clamped to this before they become integers, far
// beyond any image side, so no conversion overflows.
constexpr double COORD_LIMIT = double(int64_t(1) << 40);

// Neither comparison holds for a NaN, so a NaN comes back unchanged.
double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
// Rounds halves away from zero, then clamps to plus or minus 2^40 so the int64_t conversion always
// fits. For example, 3.5 becomes 4 and -2.5 becomes -3. A NaN is not clamped, so callers keep it
// out.
int64_t to_coord(double v) { return int64_t(clampd(std::round(v), -COORD_LIMIT, COORD_LIMIT)); }

// Rounds a value in 0..255 half away from zero, as std::round does, without
// a library call: the fraction of a double is exact.
uint8_t round_byte(double v) {
    // For v in 0..255 the truncation is a floor. For example, v = 127.5 gives t = 127 and a
    // fraction of 0.5, so the result is 128; v = 127.49 gives 127.
    int t = int(v);
    return uint8_t(v - t >= 0.5 ? t + 1 : t);
}

// True when no x or y is NaN or infinite. It is also true for n = 0.
bool finite_points(const Point* pts, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(pts[i].x) || !std::isfinite(pts[i].y)) return false;
    return true;
}

// Reads pts[0] before looping, so it needs n >= 1. Callers check this first.
void bounds(const Point* pts, int n, double* minx, double* miny, double* maxx, double* maxy) {
    *minx = *maxx = pts[0].x;
    *miny = *maxy = pts[0].y;
    for (int i = 1; i < n; i++) {
        *minx = std::min(*minx, pts[i].x), *maxx = std::max(*maxx, pts[i].x);
        *miny = std::min(*miny, pts[i].y), *maxy = std::max(*maxy, pts[i].y);
    }
}

// The clip rectangle is inclusive on all four sides, and it only counts when st.clip is set.
bool in_clip(const ImageBuffer* img, const DrawState& st, int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= img->width || y >= img->height) return false;
    return !st.clip || (x >= st.x1 && y >= st.y1 && x <= st.x2 && y <= st.y2);
}

// Vertices of a regular 48-gon.
void circle48(Point out[48], Point c, double r) {
    // Vertices come at 7.5-degree steps, starting at (c.x + r, c.y). Either winding direction
    // fills under the nonzero rule used by coverage_polygon.
    for (int i = 0; i < 48; i++) {
        double a = 2 * PI * i / 48;
        out[i] = {c.x + r * std::cos(a), c.y + r * std::sin(a)};
    }
}

}  // namespace

bool transform_ok(const DrawState& st) {
    return std::isfinite(st.tx) && std::isfinite(st.ty) && std::isfinite(st.sx) &&
           std::isfinite(st.sy) && std::isfinite(st.rotate);
}

Point to_subpixel(const DrawState& st, double x, double y) {
    double t = st.rotate * PI / 180;
    double c = std::cos(t), s = std::sin(t);
    // Scales, then rotates by st.rotate degrees, then translates. The extra 0.5 puts a
    // whole-number point at a pixel centre, because coverage cell m spans [m, m+1). For example, x
    // = 3 with no transform lands at 3.5, the middle of column 3.
    return {c * (x * st.sx) - s * (y * st.sy) + st.tx + 0.5, s * (x * st.sx) + c * (y * st.sy) + st.ty + 0.5};
}

void to_pixel(const DrawState& st, double x, double y, int64_t* X, int64_t* Y) {
    double t = st.rotate * PI / 180;
    double c = std::cos(t), s = std::sin(t);
    // The same transform as to_subpixel but without the half-pixel offset, since the result is
    // rounded to a whole pixel. A NaN result is sent to COORD_LIMIT, far off any image, because
    // to_coord would pass a NaN through its clamp.
    double px = c * (x * st.sx) - s * (y * st.sy) + st.tx;
    double py = s * (x * st.sx) + c * (y * st.sy) + st.ty;
    *X = std::isnan(px) ? int64_t(COORD_LIMIT) : to_coord(px);
    *Y = std::isnan(py) ? int64_t(COORD_LIMIT) : to_coord(py);
}

void set_pixel(ImageBuffer* img, const DrawState& st, int64_t x, int64_t y, Rgb c) {
    // Rejects any point outside the image or the clip, so the offset below is computed only for 0
    // <= x < width and 0 <= y < height.
    if (!in_clip(img, st, x, y)) return;
    uint8_t* p = img->pixels + (size_t(y) * size_t(img->width) + size_t(x)) * 4;
    // Byte 3 holds transparency (the PNG decoder stores 255 minus opacity), so 0 here means fully
    // opaque.
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 0;
}

// ---- coverage -------------------------------------------------------------------

bool coverage_init(CoverageBuffer* cb, const ImageBuffer* img, const DrawState& st, double minx,
                   double miny, double maxx, double maxy, double pad) {
    // A NaN or infinite bound returns false before any of the floor, ceil or comparisons below.
    if (!(std::isfinite(minx) && std::isfinite(miny) && std::isfinite(maxx) && std::isfinite(maxy)))
        return false;
    // The box grows by pad, is rounded outward to whole pixels, and is then cut to the image. For
    // example, minx = 2.3 with pad = 1 gives l = floor(1.3) = 1.
    double l = std::max(std::floor(minx - pad), 0.0), t = std::max(std::floor(miny - pad), 0.0);
    double r = std::min(std::ceil(maxx + pad), double(img->width));
    double b = std::min(std::ceil(maxy + pad), double(img->height));
    if (st.clip) {
        l = std::max(l, double(st.x1)), t = std::max(t, double(st.y1));
        // The clip is inclusive, so its right and bottom edges become exclusive bounds by adding
        // 1.
        r = std::min(r, double(st.x2) + 1), b = std::min(b, double(st.y2) + 1);
    }
    // Left and top are at least 0 and right and bottom at most the image
    // size, so a box that reaches the image is small enough to convert.
    if (!(r > l && b > t)) return false;
    cb->x0 = int32_t(l), cb->y0 = int32_t(t), cb->right = int32_t(r), cb->bottom = int32_t(b);
    cb->w = cb->right - cb->x0, cb->h = cb->bottom - cb->y0;
    cb->cells.assign(size_t(cb->w) * size_t(cb->h), 0.0f);
    // first = w and last = -1 mark a row that nothing has touched yet. coverage_polygon only
    // lowers first and raises last, and coverage_blend walks first..last, so an untouched row has
    // from > to and visits no pixel.
    cb->first.assign(size_t(cb->h), cb->w);
    cb->last.assign(size_t(cb->h), -1);
    return true;
}

namespace {
struct Edge {
    // The start point, the change to the end point, and the y range [lo, hi). dir is +1 when the
    // edge runs down (ya < yb) and -1 when it runs up, for the nonzero winding count.
    double xa, ya, dx, dy, lo, hi;
    int dir;
};
struct Crossing {
    double x;
    int dir;
};
// Working lists of coverage_polygon, kept between calls: a dashed stroke
// fills one small polygon per dash, and allocating them each time was most
// of its cost. Lists grown past SCRATCH_KEEP edges are let go after use.
struct PolygonScratch {
    // Being thread_local, each thread reuses its own lists, and nothing is shared between threads.
    std::vector<Edge> edges;
    std::vector<const Edge*> active;
    std::vector<Crossing> xs;
    std::vector<int32_t> full;
    std::vector<double> cross;
    std::vector<uint32_t> reach;
};
// The limit on kept capacity. edges is compared with it directly, and full, which is sized by the
// buffer width, with 16 times it.
constexpr size_t SCRATCH_KEEP = 4096;
thread_local PolygonScratch t_scratch;
struct ScratchTrim {
    // Runs on every exit from coverage_polygon after the trim object exists, including a bad_alloc
    // thrown by a resize. Assigning a fresh PolygonScratch releases the storage of all six lists.
    ~ScratchTrim() {
        if (t_scratch.edges.capacity() > SCRATCH_KEEP || t_scratch.full.capacity() > SCRATCH_KEEP * 16)
            t_scratch = PolygonScratch();
    }
};
}  // namespace

// Adds nonzero-winding coverage into cb without clearing it first, so several polygons on one
// buffer add up, as a segment and its round caps do. A cell can go above 1 where shapes overlap,
// and coverage_blend treats anything at or above 1 as full.
void coverage_polygon(CoverageBuffer* cb, const Point* pts, int n) {
    if (n < 3 || cb->cells.empty() || !finite_points(pts, n)) return;
    // Made before the remaining early returns, so oversized lists are trimmed whatever the exit.
    ScratchTrim trim;
    double minx, miny, maxx, maxy;
    bounds(pts, n, &minx, &miny, &maxx, &maxy);
    // Only rows inside both the polygon's whole-pixel y range and the buffer are scanned. An empty
    // range returns at once.
    double row_from = std::max(std::floor(miny), double(cb->y0));
    double row_to = std::min(double(cb->bottom), std::ceil(maxy));
    if (!(row_from < row_to)) return;
    // Edges in the order they are visited (last to first, then each vertex
    // to the next); a row considers only those reaching it, in that order,
    // which changes no crossing. Horizontal edges never cross.
    std::vector<Edge>& edges = t_scratch.edges;
    edges.clear();
    for (int k = 0; k < n; k++) {
        const Point& a = pts[k == 0 ? n - 1 : k - 1];
        const Point& b = pts[k];
        // An edge with dy == 0 would divide by zero in the crossing formula, and it never meets a
        // sample line anyway.
        if (a.y == b.y) continue;
        edges.push_back({a.x, a.y, b.x - a.x, b.y - a.y, std::min(a.y, b.y), std::max(a.y, b.y),
                         a.y < b.y ? 1 : -1});
    }
    std::vector<const Edge*>& active = t_scratch.active;
    active.clear();
    std::vector<Crossing>& xs = t_scratch.xs;
    // One slot per edge is enough, because every edge crosses a given sub-scanline at most once.
    xs.resize(edges.size() + 1);
    // Columns a span covers whole get exactly 1/32 from it; they are counted
    // per row (a difference array) and added once, as count / 32: the same
    // sum, added in another order (which can move a partly covered cell by
    // an ulp of a float). Only a span's end columns are added one by one.
    std::vector<int32_t>& full = t_scratch.full;
    // Zeroed once per call. The prefix loop at the end of each row zeroes every entry it reads,
    // and entries are only written inside full_lo..full_hi, so the array is back to zero before
    // the next row.
    full.assign(size_t(cb->w) + 1, 0);
    const double left = cb->x0, right = cb->right;
    // Per row, each active edge's crossing with every sub-scanline and the
    // sub-scanlines it reaches (a bit each): computed edge by edge, a loop
    // of independent divisions the compiler pairs up.
    std::vector<double>& cross = t_scratch.cross;
    cross.resize(edges.size() * SUBSCANLINES);
    std::vector<uint32_t>& reach = t_scratch.reach;
    reach.resize(edges.size());
    static_assert(SUBSCANLINES <= 32, "one bit per sub-scanline");
    double ys[SUBSCANLINES];
    for (int64_t i = int64_t(row_from); i < int64_t(row_to); i++) {
        active.clear();
        // An edge is active in row i if its y range overlaps [i, i+1).
        for (const Edge& e : edges)
            if (e.hi > double(i) && e.lo < double(i + 1)) active.push_back(&e);
        // Under the nonzero rule a span needs one crossing that leaves winding zero and one that
        // returns to it, so fewer than two edges cannot cover anything in this row.
        if (active.size() < 2) continue;
        // Samples lie at the middles of the 32 bands. For example, j = 0 is at i + 1/64 and j = 31
        // is at i + 63/64.
        for (int j = 0; j < SUBSCANLINES; j++) ys[j] = double(i) + (j + 0.5) / SUBSCANLINES;
        for (size_t a = 0; a < active.size(); a++) {
            const Edge* e = active[a];
            double* xr = cross.data() + a * SUBSCANLINES;
            const double xa = e->xa, ya = e->ya, dy = e->dy, dx = e->dx;
#if defined(__SSE2__)
            const __m128d va = _mm_set1_pd(xa), vy = _mm_set1_pd(ya), vdy = _mm_set1_pd(dy), vdx = _mm_set1_pd(dx);
            for (int j = 0; j < SUBSCANLINES; j += 2) {
                // Two sub-scanlines per step, which uses all 32 with no remainder. It applies the
                // same steps as the scalar loop: (y - ya) / dy, times dx, plus xa.
                __m128d t = _mm_div_pd(_mm_sub_pd(_mm_loadu_pd(ys + j), vy), vdy);
                _mm_storeu_pd(xr + j, _mm_add_pd(va, _mm_mul_pd(t, vdx)));
            }
#else
            for (int j = 0; j < SUBSCANLINES; j++) xr[j] = xa + (ys[j] - ya) / dy * dx;
#endif
            uint32_t bits = 0;
            // The half-open test lo <= y < hi counts a vertex shared by two consecutive edges
            // exactly once. At a peak or a valley both edges are counted or neither is, which
            // keeps the winding balanced.
            for (int j = 0; j < SUBSCANLINES; j++) bits |= uint32_t(e->lo <= ys[j] && ys[j] < e->hi) << j;
            reach[a] = bits;
        }
        float* row = cb->cells.data() + size_t(i - cb->y0) * size_t(cb->w);
        // full_lo and full_hi bound the difference entries written in this row. touched_lo and
        // touched_hi bound every column that got any coverage, and they update first and last.
        int64_t full_lo = INT64_MAX, full_hi = -1;
        int64_t touched_lo = INT64_MAX, touched_hi = -1;
        auto add = [&](int64_t m, double xa, double xb) {
            // The length of [xa, xb] inside column m, divided by 32. For example, m = 3, xa = 3.25
            // and xb = 10 give min(10, 4) - max(3.25, 3) = 0.75, which adds 0.75/32.
            double amount = std::min(xb, double(m + 1)) - std::max(xa, double(m));
            if (amount > 0) row[m - cb->x0] += float(amount / SUBSCANLINES);
        };
        for (int j = 0; j < SUBSCANLINES; j++) {
            size_t count = 0;
            for (size_t a = 0; a < active.size(); a++) {
                if (!(reach[a] >> j & 1)) continue;
                double x = cross[a * SUBSCANLINES + size_t(j)];
                // Sorted by x; an equal crossing goes after the existing ones.
                size_t at = count++;
                // An insertion sort on a short list. It shifts only entries that are strictly
                // greater, so crossings at the same x keep the order their edges are in.
                while (at > 0 && xs[at - 1].x > x) {
                    xs[at] = xs[at - 1];
                    at--;
                }
                xs[at] = {x, active[a]->dir};
            }
            int sum = 0;
            double start = 0;
            for (size_t k = 0; k < count; k++) {
                const Crossing& c = xs[k];
                int before = sum;
                sum += c.dir;
                // The winding sum leaving zero opens a span, and the sum returning to zero closes
                // it. Crossings in between that keep the sum nonzero do nothing.
                if (before == 0 && sum != 0) {
                    start = c.x;
                } else if (before != 0 && sum == 0) {
                    double xa = start, xb = c.x;
                    // A span of zero or negative width adds nothing.
                    if (!(xa < xb)) continue;
                    // Clamped near the buffer first (which changes neither
                    // bound's outcome), so a truncation is an exact floor.
                    double ca = clampd(xa, left - 1, right + 1), cbx = clampd(xb, left - 1, right + 1);
                    // After clamping, the values fit in int64_t, and truncation toward zero is
                    // fixed to a floor for fa and a ceiling for fb. For example, ca = -0.5
                    // truncates to 0, which is above ca, so fa becomes -1; cbx = 10.2 truncates to
                    // 10, so fb becomes 11.
                    double fa = double(int64_t(ca)), fb = double(int64_t(cbx));
                    fa -= fa > ca;
                    fb += fb < cbx;
                    // The columns whose [m, m+1) overlaps the span by more than a point, kept
                    // inside the buffer. For example, xa = 3.25 and xb = 10 give fa = 3 and fb =
                    // 10, so columns 3 through 9. Column 10 only touches the span at x = 10.
                    double m0 = std::max(fa, left), m1 = std::min(fb - 1, right - 1);
                    if (!(m0 <= m1)) continue;
                    int64_t a = int64_t(m0), b = int64_t(m1);
                    touched_lo = std::min(touched_lo, a);
                    touched_hi = std::max(touched_hi, b);
                    // A span inside one column gets its exact overlap only.
                    if (a == b) {
                        add(a, xa, xb);
                        continue;
                    }
                    add(a, xa, xb);
                    add(b, xa, xb);
                    // Columns strictly between the two ends are fully covered. For example, a = 3
                    // and b = 7 add 1 at index 4 and subtract 1 at index 7, so the prefix sum
                    // gives columns 4, 5 and 6 one full sub-scanline each.
                    if (b - a >= 2) {
                        full[size_t(a + 1 - cb->x0)]++;
                        full[size_t(b - cb->x0)]--;
                        full_lo = std::min(full_lo, a + 1);
                        full_hi = std::max(full_hi, b);
                    }
                }
            }
        }
        int32_t& first = cb->first[size_t(i - cb->y0)];
        int32_t& last = cb->last[size_t(i - cb->y0)];
        // Merged with the range from earlier polygons on this buffer. When nothing was touched,
        // touched_lo stays INT64_MAX and touched_hi stays -1, which leaves first and last as they
        // were.
        first = int32_t(std::min<int64_t>(first, touched_lo - cb->x0));
        last = int32_t(std::max<int64_t>(last, touched_hi - cb->x0));
        if (full_hi >= 0) {
            int32_t count = 0;
            // The running sum rebuilds each column's count of full sub-scanlines, and each entry
            // is zeroed once read. For example, a count of 32 adds exactly 1.0.
            for (int64_t m = full_lo; m <= full_hi; m++) {
                size_t k = size_t(m - cb->x0);
                count += full[k];
                full[k] = 0;
                if (count > 0) row[k] += float(count) * (1.0f / SUBSCANLINES);
            }
        }
    }
}

void coverage_thick_segment(CoverageBuffer* cb, Point p0, Point p1, double w, int cap) {
    // Widths below 0.01, NaN widths and non-finite ends draw nothing.
    if (!(w >= 0.01) || !finite_points(&p0, 1) || !finite_points(&p1, 1)) return;
    double dx = p1.x - p0.x, dy = p1.y - p0.y;
    double len = std::hypot(dx, dy);
    double h = w / 2;
    Point circle[48];
    // A segment of zero length becomes a dot. It is a 48-gon of radius w/2 for round caps, and for
    // any other cap a square of side w centred on the point.
    if (len < 1e-9) {
        if (cap == CAP_ROUND) {
            circle48(circle, p0, h);
            coverage_polygon(cb, circle, 48);
        } else {
            Point sq[4] = {{p0.x - h, p0.y - h}, {p0.x + h, p0.y - h}, {p0.x + h, p0.y + h}, {p0.x - h, p0.y + h}};
            coverage_polygon(cb, sq, 4);
        }
        return;
    }
    double ux = dx / len, uy = dy / len;
    Point a = p0, b = p1;
    if (cap == CAP_SQUARE) {
        // A square cap lengthens the segment by half the width at each end, before the rectangle
        // is built.
        a = {a.x - h * ux, a.y - h * uy};
        b = {b.x + h * ux, b.y + h * uy};
    }
    // The unit normal (-uy, ux) scaled to half the width. The four corners go around the rectangle
    // in order.
    double nx = -uy * h, ny = ux * h;
    Point quad[4] = {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
    coverage_polygon(cb, quad, 4);
    // Round caps are whole circles at both ends. Their overlap with the rectangle adds coverage
    // above 1, which coverage_blend treats as full.
    if (cap == CAP_ROUND) {
        circle48(circle, p0, h);
        coverage_polygon(cb, circle, 48);
        circle48(circle, p1, h);
        coverage_polygon(cb, circle, 48);
    }
}

void coverage_blend(const CoverageBuffer& cb, ImageBuffer* img, const DrawState& st, Rgb c) {
    if (cb.cells.empty()) return;
    // The cells that are inside the image and the clip.
    int64_t x_from = std::max<int64_t>(cb.x0, 0), y_from = std::max<int64_t>(cb.y0, 0);
    // cb covers x0..x0+w-1. The ends become inclusive and are cut to the image, then to the
    // inclusive clip.
    int64_t x_to = std::min<int64_t>(int64_t(cb.x0) + cb.w, img->width) - 1;
    int64_t y_to = std::min<int64_t>(int64_t(cb.y0) + cb.h, img->height) - 1;
    if (st.clip) {
        x_from = std::max<int64_t>(x_from, st.x1), y_from = std::max<int64_t>(y_from, st.y1);
        x_to = std::min<int64_t>(x_to, st.x2), y_to = std::min<int64_t>(y_to, st.y2);
    }
    for (int64_t y = y_from; y <= y_to; y++) {
        // Offset by -x0 so that row[x] is read with image x directly.
        const float* row = cb.cells.data() + size_t(y - cb.y0) * size_t(cb.w) - cb.x0;
        // Only the columns that some polygon touched in this row are visited.
        int64_t from = std::max<int64_t>(x_from, int64_t(cb.x0) + cb.first[size_t(y - cb.y0)]);
        int64_t to = std::min<int64_t>(x_to, int64_t(cb.x0) + cb.last[size_t(y - cb.y0)]);
        uint8_t* p = img->pixels + (size_t(y) * size_t(img->width) + size_t(from)) * 4;
        for (int64_t x = from; x <= to; x++, p += 4) {
            float v = row[x];
            // Zero, negative and NaN coverage leave the pixel unchanged.
            if (!(v > 0)) continue;
            if (v >= 1) {  // what the blend below gives at full coverage
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 0;
                continue;
            }
            // A linear blend of old and new colour by coverage g. The transparency byte is scaled
            // by 1 - g, so covered pixels move toward opaque. For example, g = 0.25 blending red 0
            // over red 200 gives 150.
            double g = v, k = 1 - g;
            p[0] = round_byte(k * p[0] + g * c.r);
            p[1] = round_byte(k * p[1] + g * c.g);
            p[2] = round_byte(k * p[2] + g * c.b);
            p[3] = round_byte(k * p[3]);
        }
    }
}

// ---- filled and stroked shapes -----------------------------------------------------

void fill_polygon(ImageBuffer* img, const DrawState& st, const Point* pts, int n, Rgb c) {
    // One or two points still set up a buffer, but only n > 2 adds coverage, so nothing is blended
    // for them.
    if (n < 1 || !finite_points(pts, n)) return;
    try {
        double minx, miny, maxx, maxy;
        bounds(pts, n, &minx, &miny, &maxx, &maxy);
        CoverageBuffer cb;
        // Nothing happens when the bounds are not finite or the box misses the image or the clip.
        if (!coverage_init(&cb, img, st, minx, miny, maxx, maxy, 0)) return;
        if (n > 2) coverage_polygon(&cb, pts, n);
        coverage_blend(cb, img, st, c);
    } catch (const std::bad_alloc&) {
        // out of memory: this shape is skipped
    }
}

void stroke_polyline(ImageBuffer* img, const DrawState& st, const Point* pts, int n, double width,
                     Rgb c, bool closed) {
    if (n < 1 || !finite_points(pts, n) || !std::isfinite(width)) return;
    // Dashes need a second pen, which paints the gaps. The dashes themselves are painted with c
    // only when pen_on is set, so a dashed stroke can show only its gaps.
    bool dashed = st.pattern_count > 0 && st.pen2_on;
    if (!dashed && !st.pen_on) return;
    try {
        double minx, miny, maxx, maxy;
        bounds(pts, n, &minx, &miny, &maxx, &maxy);
        // A square cap's corner reaches half the width times the square root of 2, about 0.707 of
        // the width, past an end point. 0.75 of the width covers that, and the extra 1 covers the
        // blurred edge pixel.
        double pad = 0.75 * width + 1;
        CoverageBuffer cb;
        if (!coverage_init(&cb, img, st, minx, miny, maxx, maxy, pad)) return;
        // A single point is drawn as one dot. A closed line adds the segment from the last point
        // back to the first.
        int segments = n == 1 ? 0 : closed ? n : n - 1;
        if (!dashed) {
            if (n == 1) coverage_thick_segment(&cb, pts[0], pts[0], width, st.cap);
            for (int i = 0; i < segments; i++)
                coverage_thick_segment(&cb, pts[i], pts[(i + 1) % n], width, st.cap);
            coverage_blend(cb, img, st, c);
            return;
        }
        // Copies cb's box and empty cells, so gaps and dashes gather into buffers of the same
        // shape.
        CoverageBuffer gap = cb;
        // At most 8 pattern entries are used. length_of turns a zero or negative length into 1e-6
        // so the walk always moves forward.
        int count = std::min(st.pattern_count, 8);
        auto length_of = [&](int k) { return st.pattern[k] > 0 ? st.pattern[k] : 1e-6; };
        // The pattern state carries across segments, so dashes continue around corners.
        int entry = 0;
        bool on = true;
        double remaining = length_of(0);
        // The pattern comes back to the same state after this length (two
        // passes when an odd count of entries leaves it toggled).
        double period = 0;
        // For example, entries 3, 2, 1 sum to 6. The odd count leaves the on/off state flipped
        // after one pass, so the period is 12.
        for (int k = 0; k < count; k++) period += length_of(k);
        if (count % 2) period *= 2;
        // A box beyond which pieces add no coverage, and a bound on the
        // pieces of one stroke, so tiny dashes on long lines cannot hang.
        double reach = width + 2;
        // Pieces wholly outside this box cannot reach the buffer. Only pieces that could show
        // count against the cap of 65536.
        double bx0 = cb.x0 - reach, by0 = cb.y0 - reach, bx1 = cb.right + reach, by1 = cb.bottom + reach;
        int64_t pieces_left = int64_t(1) << 16;
        for (int i = 0; i < segments && pieces_left > 0; i++) {
            Point a = pts[i], b = pts[(i + 1) % n];
            double len = std::hypot(b.x - a.x, b.y - a.y);
            if (!(len >= 1e-9) || !std::isfinite(len)) continue;
            double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
            // The part of the segment inside the box, as distances from a.
            double t0 = 0, t1 = len;
            // Slab clipping along x and then y shrinks [t0, t1] to the part of the segment inside
            // the box. A direction of 0 with the point outside its slab marks the whole segment as
            // outside.
            for (auto [p0, d, lo, hi] : {std::tuple{a.x, ux, bx0, bx1}, std::tuple{a.y, uy, by0, by1}}) {
                if (d == 0) {
                    if (p0 < lo || p0 > hi) t0 = len;
                    continue;
                }
                double ta = (lo - p0) / d, tb = (hi - p0) / d;
                t0 = std::max(t0, std::min(ta, tb));
                t1 = std::min(t1, std::max(ta, tb));
            }
            double pos = 0;
            // An empty intersection sends the whole segment through the fast skip.
            if (t0 > t1) t0 = len;
            // Skips whole periods up to one period before t0. A period brings entry, on and
            // remaining back to the same values, so skipping does not change the pattern. For
            // example, t0 = 100 and period = 12 give floor(100/12 - 1) = 7 periods, so pos becomes
            // 84.
            if (t0 - pos > 2 * period) pos += std::floor((t0 - pos) / period - 1) * period;
            while (pos < len - 1e-9 && pieces_left-- > 0) {
                // Beyond t1 plus one period, the rest of the segment is skipped in whole periods,
                // and only the remainder is walked.
                if (pos > t1 + period) {
                    // Past the box: only the pattern state matters from here.
                    double skip = std::floor((len - pos) / period) * period;
                    if (skip > 0) {
                        pos += skip;
                        continue;
                    }
                }
                // A piece ends at the next pattern boundary or at the segment's end, whichever
                // comes first. A dash can therefore span several segments.
                double piece = std::min(remaining, len - pos);
                // A piece whose area is a ten-thousandth of a pixel adds
                // nothing that shows (patterns of zero lengths make millions).
                bool shows = piece * width >= 1e-4;
                // A piece costs a fixed amount and a row of work for each row it spans.
                if (shows && piece < 1 && st.tiny_pieces_left &&
                    (*st.tiny_pieces_left -= 8 + int64_t(std::min<double>(cb.h, width + 2))) < 0) {
                    // tiny_pieces_left is a budget shared through the pointer. Once it runs out,
                    // the rest of this stroke is dropped, but the coverage already gathered is
                    // still blended.
                    pieces_left = 0;
                    break;
                }
                Point p0{a.x + ux * pos, a.y + uy * pos};
                Point p1{a.x + ux * (pos + piece), a.y + uy * (pos + piece)};
                // Dash pieces use butt caps, so neighbouring pieces meet without overlap. Pieces
                // too small to show still move the pattern on.
                if (shows) coverage_thick_segment(on ? &cb : &gap, p0, p1, width, CAP_BUTT);
                remaining -= piece;
                pos += piece;
                // The tolerance of 1e-9 absorbs rounding left after subtracting piece lengths.
                if (remaining <= 1e-9) {
                    entry = (entry + 1) % count;
                    on = !on;
                    remaining = length_of(entry);
                }
            }
        }
        // Gaps are blended before dashes, so where the two overlap the dash colour ends on top.
        coverage_blend(gap, img, st, st.pen2);
        if (st.pen_on) coverage_blend(cb, img, st, c);
    } catch (const std::bad_alloc&) {
    }
}

void draw_ellipse(ImageBuffer* img, const DrawState& st, double cx, double cy, double rx, double ry) {
    if (!transform_ok(st) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(rx) ||
        !std::isfinite(ry))
        return;
    // The smooth path builds a polygon around the transformed centre. The radii are scaled by the
    // absolute scale factors, and st.rotate moves only the centre, not the axes.
    if (st.anti_alias) {
        Point c = to_subpixel(st, cx, cy);
        double ax = std::fabs(rx * st.sx), ay = std::fabs(ry * st.sy);
        if (!std::isfinite(ax) || !std::isfinite(ay)) return;
        // About two vertices per pixel of the larger radius, kept between 32 and 720. For example,
        // radii 50 and 30 give 100 vertices.
        int n = int(clampd(std::trunc(2 * std::max(ax, ay)), 32, 720));
        std::vector<Point> pts;
        pts.resize(size_t(n));
        for (int i = 0; i < n; i++) {
            double a = 2 * PI * i / n;
            pts[size_t(i)] = {c.x + ax * std::cos(a), c.y + ay * std::sin(a)};
        }
        if (st.fill_on) fill_polygon(img, st, pts.data(), n, st.fill);
        DrawState plain = st;
        plain.pattern_count = 0;
        // The outline is always solid. It only draws when pen_on is set, and it uses the fill
        // colour when the ellipse is filled.
        stroke_polyline(img, plain, pts.data(), n, st.width, st.fill_on ? st.fill : st.pen, true);
        return;
    }
    int64_t X, Y;
    to_pixel(st, cx, cy, &X, &Y);
    double ax = std::trunc(std::fabs(st.sx) * rx), ay = std::trunc(std::fabs(st.sy) * ry);
    // The integer path uses truncated radii clamped to 0..2^40, so the offsets below fit in
    // int64_t.
    int64_t rxi = int64_t(clampd(ax, 0, COORD_LIMIT)), ryi = int64_t(clampd(ay, 0, COORD_LIMIT));
    // The half-width of the ellipse at offset d along one axis, truncated. For example, r_along =
    // 10, r_across = 5 and d = 6 give q = 0.6 and sqrt(0.64) = 0.8, so the result is 4. A radius
    // below 1 gives 0.
    auto half_at = [](int64_t d, int64_t r_along, int64_t r_across) -> int64_t {
        if (r_along < 1) return 0;
        double q = double(d) / double(r_along);
        return int64_t(std::trunc(double(r_across) * std::sqrt(std::max(0.0, 1 - q * q))));
    };
    // Only rows and columns that can reach the image are visited.
    int64_t dy_from = std::max(-ryi, -Y), dy_to = std::min(ryi, int64_t(img->height) - 1 - Y);
    // Each row from dy_from to dy_to, which keeps Y + dy inside the image, gets a solid span cut
    // to the image width.
    if (st.fill_on) {
        for (int64_t dy = dy_from; dy <= dy_to; dy++) {
            int64_t half = half_at(dy, ryi, rxi);
            int64_t from = std::max(X - half, int64_t(0)), to = std::min(X + half, int64_t(img->width) - 1);
            for (int64_t x = from; x <= to; x++) set_pixel(img, st, x, Y + dy, st.fill);
        }
    }
    if (!st.pen_on) return;
    // Placing outline points per row and again per column leaves no gaps where the edge is steep
    // or flat.
    for (int64_t dy = dy_from; dy <= dy_to; dy++) {
        int64_t half = half_at(dy, ryi, rxi);
        set_pixel(img, st, X - half, Y + dy, st.pen);
        set_pixel(img, st, X + half, Y + dy, st.pen);
    }
    // Limited so that X + dx stays inside the image.
    int64_t dx_from = std::max(-rxi, -X), dx_to = std::min(rxi, int64_t(img->width) - 1 - X);
    for (int64_t dx = dx_from; dx <= dx_to; dx++) {
        int64_t half = half_at(dx, rxi, ryi);
        set_pixel(img, st, X + dx, Y - half, st.pen);
        set_pixel(img, st, X + dx, Y + half, st.pen);
    }
}

void draw_arc(ImageBuffer* img, const DrawState& st, double cx, double cy, double rx, double ry,
              double begin, double sweep, bool closed) {
    if (!transform_ok(st) || !std::isfinite(begin) || !std::isfinite(sweep)) return;
    // One vertex per 2 degrees of sweep, kept between 8 and 720 steps, with n + 1 points from
    // begin to begin + sweep. For example, a 90-degree sweep gives 45 steps.
    int n = int(clampd(std::trunc(std::fabs(sweep) * 0.5), 8, 720));
    std::vector<Point> pts;
    pts.reserve(size_t(n) + 2);
    for (int i = 0; i <= n; i++) {
        double a = (double(i) / n * sweep + begin) * PI / 180;
        pts.push_back(to_subpixel(st, cx + rx * std::cos(a), cy + ry * std::sin(a)));
    }
    // A closed arc adds the centre, which makes a pie slice. The stroke then closes back to the
    // first point.
    if (closed) pts.push_back(to_subpixel(st, cx, cy));
    // Checked after the transform, so a non-finite centre, radius or transform result draws
    // nothing.
    if (!finite_points(pts.data(), int(pts.size()))) return;
    if (st.fill_on) fill_polygon(img, st, pts.data(), int(pts.size()), st.fill);
    stroke_polyline(img, st, pts.data(), int(pts.size()), st.width, st.pen, closed);
}

// ---- curves ---------------------------------------------------------------------------

std::vector<Point> curve_points(const Point* p, int n, bool closed) {
    std::vector<Point> out;
    if (n < 1) return out;
    // An open curve of 3 or 4 points is one quadratic or cubic Bezier, sampled at 25 values of t
    // from 0 to 1. It passes through only the first and last points.
    if (!closed && (n == 3 || n == 4)) {
        for (int k = 0; k <= 24; k++) {
            double t = k / 24.0, u = 1 - t;
            if (n == 3) {
                double a = u * u, b = 2 * u * t, c = t * t;
                out.push_back({a * p[0].x + b * p[1].x + c * p[2].x, a * p[0].y + b * p[1].y + c * p[2].y});
            } else {
                double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                out.push_back({a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x,
                               a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y});
            }
        }
        return out;
    }
    // Otherwise it is a Catmull-Rom curve through every point, with 24 samples per segment
    // starting at each segment's first point. A closed curve has n segments and an open one n - 1.
    int m = closed ? n : n - 1;
    out.reserve(size_t(m) * 24 + 1);
    for (int i = 0; i < m; i++) {
        Point q1 = p[i], q2 = p[(i + 1) % n], q0, q3;
        if (closed) {
            q0 = p[(i + n - 1) % n];
            q3 = p[(i + 2) % n];
        } else {
            // At open ends a point is mirrored across the end point, 2 * p0 - p1, as the missing
            // neighbour. Two open points therefore give a straight line.
            q0 = i == 0 ? Point{2 * p[0].x - p[1].x, 2 * p[0].y - p[1].y} : p[i - 1];
            q3 = i + 2 < n ? p[i + 2] : Point{2 * q2.x - q1.x, 2 * q2.y - q1.y};
        }
        for (int k = 0; k < 24; k++) {
            double t = k / 24.0, t2 = t * t, t3 = t2 * t;
            // At t = 0 this gives a1 and at t = 1 it gives a2, so consecutive segments meet
            // exactly at the given points.
            auto f = [&](double a0, double a1, double a2, double a3) {
                return 0.5 * (2 * a1 + (a2 - a0) * t + (2 * a0 - 5 * a1 + 4 * a2 - a3) * t2 +
                              (3 * a1 - a0 - 3 * a2 + a3) * t3);
            };
            out.push_back({f(q0.x, q1.x, q2.x, q3.x), f(q0.y, q1.y, q2.y, q3.y)});
        }
    }
    // The end point is added once, as the first sample for a closed curve and as the last given
    // point for an open one. A single open point gives a list of just that point.
    out.push_back(closed ? out[0] : p[n - 1]);
    return out;
}

std::vector<Point> spline_points(const Point* p, int n, bool closed) {
    std::vector<Point> out;
    if (n < 1) return out;
    // Each point is the middle control of a quadratic running from the midpoint with its previous
    // neighbour to the midpoint with its next one. The curve passes through those midpoints and
    // not through the points themselves.
    auto mid = [](Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    out.reserve(size_t(n) * 24 + 1);
    for (int i = 0; i < n; i++) {
        Point q = p[i], s, e;
        if (closed) {
            s = mid(p[(i + n - 1) % n], q);
            e = mid(q, p[(i + 1) % n]);
        } else {
            // Open ends use the end points themselves instead of midpoints, so the curve starts at
            // p[0] and ends at p[n-1].
            s = i == 0 ? p[0] : mid(p[i - 1], q);
            e = i == n - 1 ? p[n - 1] : mid(q, p[i + 1]);
        }
        for (int k = 0; k < 24; k++) {
            double t = k / 24.0, u = 1 - t;
            double a = u * u, b = 2 * u * t, c = t * t;
            out.push_back({a * s.x + b * q.x + c * e.x, a * s.y + b * q.y + c * e.y});
        }
    }
    // The last sample closes the list, as curve_points does.
    out.push_back(closed ? out[0] : p[n - 1]);
    return out;
}

namespace {
void draw_samples(ImageBuffer* img, const DrawState& st, const std::vector<Point>& pts, bool closed) {
    if (pts.empty()) return;
    // Only closed shapes are filled.
    if (closed && st.fill_on) fill_polygon(img, st, pts.data(), int(pts.size()), st.fill);
    // Stroked as open, because a closed list already ends with its first point.
    stroke_polyline(img, st, pts.data(), int(pts.size()), st.width, st.pen, false);
}
}  // namespace

void draw_curve(ImageBuffer* img, const DrawState& st, const Point* pts, int n, bool closed) {
    if (n < 1 || !finite_points(pts, n)) return;
    draw_samples(img, st, curve_points(pts, n, closed), closed);
}

void draw_spline(ImageBuffer* img, const DrawState& st, const Point* pts, int n, bool closed) {
    if (n < 1 || !finite_points(pts, n)) return;
    draw_samples(img, st, spline_points(pts, n, closed), closed);
}

// ---- aliased fallbacks ------------------------------------------------------------------

void aliased_line(ImageBuffer* img, const DrawState& st, int64_t x0, int64_t y0, int64_t x1,
                  int64_t y1, int64_t width, Rgb colour) {
    // Coordinates are clamped to plus or minus 2^40, so differences stay small, and minor_at's
    // products are done in __int128.
    auto clampc = [](int64_t v) { return std::clamp(v, -int64_t(COORD_LIMIT), int64_t(COORD_LIMIT)); };
    x0 = clampc(x0), y0 = clampc(y0), x1 = clampc(x1), y1 = clampc(y1);
    // The square's half-side: widths 1 and 2 give 0 and 1, and 5 gives 2, which is a 5 by 5
    // square. A width below 1 counts as 1, and the result is capped at 2^20.
    int64_t r = std::clamp<int64_t>(std::max<int64_t>(width, 1) >> 1, 0, 1 << 20);
    int64_t dx = x1 - x0, dy = y1 - y0;
    bool x_major = std::llabs(dx) >= std::llabs(dy);
    int64_t major = x_major ? std::llabs(dx) : std::llabs(dy);
    int64_t minor = x_major ? std::llabs(dy) : std::llabs(dx);
    int64_t s_major = (x_major ? dx : dy) < 0 ? -1 : 1, s_minor = (x_major ? dy : dx) < 0 ? -1 : 1;
    int64_t start_major = x_major ? x0 : y0, start_minor = x_major ? y0 : x0;
    // Bresenham: step k along the major axis moves the minor axis by the
    // nearest whole step (halves away from the start), and each step sets a
    // square of side 2r + 1. Walked per major coordinate of the image: the
    // steps whose squares reach it form one run of k, and since the minor
    // coordinate moves monotonically by at most one a step, their squares
    // cover one run of minor coordinates. So wide lines cost no more than
    // the pixels they touch.
    int64_t limit_major = (x_major ? img->width : img->height) - 1;
    int64_t limit_minor = (x_major ? img->height : img->width) - 1;
    auto minor_at = [&](int64_t k) {
        // This is round(k * minor / major) with halves going up, computed in integers. For
        // example, minor = 1, major = 2 and k = 1 give (2 + 2) / 4 = 1. A zero-length line stays
        // at its start.
        int64_t off = major == 0 ? 0 : int64_t((__int128(2) * k * minor + major) / (__int128(2) * major));
        return start_minor + s_minor * off;
    };
    // Only major coordinates inside the image are walked, so the work is bounded by the image size
    // and not by the line length.
    for (int64_t c = 0; c <= limit_major; c++) {
        // steps with |start_major + s_major * k - c| <= r
        int64_t ka = (c - r - start_major) * s_major, kb = (c + r - start_major) * s_major;
        // Multiplying by s_major, which is plus or minus 1, solves for k in either direction. The
        // range is then cut to the line's steps 0..major.
        int64_t k_from = std::max<int64_t>(0, std::min(ka, kb)), k_to = std::min<int64_t>(major, std::max(ka, kb));
        if (k_from > k_to) continue;
        // The minor coordinate is monotone in k, so the two end steps bound every step between
        // them.
        int64_t ma = minor_at(k_from), mb = minor_at(k_to);
        int64_t lo = std::max<int64_t>(std::min(ma, mb) - r, 0), hi = std::min<int64_t>(std::max(ma, mb) + r, limit_minor);
        for (int64_t m = lo; m <= hi; m++) {
            if (x_major) set_pixel(img, st, c, m, colour);
            else set_pixel(img, st, m, c, colour);
        }
    }
}

void box_fill(ImageBuffer* img, const DrawState& st, const int64_t xs[4], const int64_t ys[4], Rgb c) {
    // A scanline fill over the rows the four integer corners span, cut to the image.
    int64_t lo = std::min({ys[0], ys[1], ys[2], ys[3]}), hi = std::max({ys[0], ys[1], ys[2], ys[3]});
    int64_t from = std::max(lo, int64_t(0)), to = std::min(hi, int64_t(img->height) - 1);
    for (int64_t y = from; y <= to; y++) {
        int64_t cross[64];
        int count = 0;
        for (int e = 0; e < 4 && count < 64; e++) {
            double xa = double(xs[e]), ya = double(ys[e]);
            double xb = double(xs[(e + 1) % 4]), yb = double(ys[(e + 1) % 4]);
            double yy = double(y);
            // The half-open test counts a shared vertex once, so each row gets an even number of
            // crossings.
            if ((ya <= yy && yy < yb) || (yb <= yy && yy < ya))
                cross[count++] = to_coord(xa + (xb - xa) * (yy - ya) / (yb - ya));
        }
        std::sort(cross, cross + count);
        // Crossings are sorted and paired. Each pair fills its span including both ends, cut to
        // the image, and set_pixel applies the clip.
        for (int k = 0; k + 1 < count; k += 2) {
            int64_t a = std::max(cross[k], int64_t(0)), b = std::min(cross[k + 1], int64_t(img->width) - 1);
            for (int64_t x = a; x <= b; x++) set_pixel(img, st, x, y, c);
        }
    }
}

// ---- text and filters ------------------------------------------------------------------

void bitmap_text(ImageBuffer* img, const DrawState& st, double x, double y, const char* text,
                 int64_t scale, Rgb c) {
    if (!transform_ok(st) || !std::isfinite(x) || !std::isfinite(y) || !text) return;
    // The scale is held to 1..8. Only the start point is transformed, and glyphs are never rotated
    // or scaled by the transform.
    int64_t s = std::clamp<int64_t>(scale, 1, 8);
    int64_t X0, Y;
    to_pixel(st, x, y, &X0, &Y);
    int64_t X = X0;
    for (const char* p = text; *p; p++) {
        int code = uint8_t(*p);
        // A newline, code 10, moves down one scaled line and returns to the start x.
        if (code == 10) {
            Y += FONT_LINE_HEIGHT * s;
            X = X0;
            continue;
        }
        // A null glyph draws nothing, but the pen still advances.
        const uint8_t* g = font_glyph(code);
        // Glyphs wholly outside the image are only advanced over.
        if (g && X + 8 * s > 0 && Y + 8 * s > 0 && X < img->width && Y < img->height) {
            for (int r = 0; r < 8; r++)
                for (int col = 0; col < 8; col++) {
                    // Each glyph is 8 rows of one byte. The most significant bit is the leftmost
                    // column, and each set bit becomes an s by s block.
                    if (!(g[r] & (0x80 >> col))) continue;
                    for (int64_t by = 0; by < s; by++)
                        for (int64_t bx = 0; bx < s; bx++)
                            set_pixel(img, st, X + col * s + bx, Y + r * s + by, c);
                }
        }
        // The pen advances by the same scaled amount for every character except a newline, whether
        // or not it was drawn.
        X += FONT_ADVANCE * s;
    }
}

void emboss(ImageBuffer* img) {
    int64_t w = img->width, h = img->height;
    // Copies the colour bytes first, so every output reads unchanged neighbours. Byte 3,
    // transparency, is never changed.
    std::vector<uint8_t> src(size_t(w * h) * 3);
    for (int64_t i = 0; i < w * h; i++)
        for (int ch = 0; ch < 3; ch++) src[size_t(i * 3 + ch)] = img->pixels[i * 4 + ch];
    // The weights add up to zero and subtract the upper-left neighbours from the lower-right ones.
    // A flat region of any value therefore comes out at the 127 base.
    static const int kernel[3][3] = {{-1, -1, 0}, {-1, 0, 1}, {0, 1, 1}};
    for (int64_t y = 0; y < h; y++)
        for (int64_t x = 0; x < w; x++)
            for (int ch = 0; ch < 3; ch++) {
                int sum = 127;
                for (int ky = -1; ky <= 1; ky++)
                    for (int kx = -1; kx <= 1; kx++) {
                        int k = kernel[ky + 1][kx + 1];
                        if (!k) continue;
                        // Neighbours beyond the image repeat the nearest edge pixel.
                        int64_t yy = std::clamp(y + ky, int64_t(0), h - 1), xx = std::clamp(x + kx, int64_t(0), w - 1);
                        sum += k * src[size_t((yy * w + xx) * 3 + ch)];
                    }
                // Sums are clamped to 0..255. For example, a jump from 0 to 255 along the diagonal
                // gives 127 + 3 * 255, which clamps to 255.
                img->pixels[(y * w + x) * 4 + ch] = uint8_t(std::clamp(sum, 0, 255));
            }
}

}  // namespace tv
