// The DRAW dialect, the effect words of a face and face-to-image rendering:
// what the face painter and the graphics natives share. Everything works on
// ImageBuffers in memory.
#pragma once
#include <cstdint>

#include "core/value.h"
#include "graphics/raster.h"

namespace tv {

// ---- DRAW -------------------------------------------------------------------------------

// Runs a command block (from its index) on an image, with a fresh drawing
// state. Words in the block are never evaluated, so a run cannot start
// another run.
void draw_run(ImageBuffer* img, const Value& commands);

// ---- effects ----------------------------------------------------------------------------

// True when the effect block holds a word of the pixel pipeline.
bool effect_has_pipeline(const Value& effect);
// A transformed copy of the image (never the image itself), or none when
// the effect is not a block or holds no pipeline word.
Value effect_pipeline(const ImageBuffer* img, const Value& effect);
// The pair after the first `crop` that a pair follows.
bool effect_crop(const Value& effect, int64_t* x, int64_t* y);
// The draw block of an effect block or effect object, or none.
Value effect_draw_block(const Value& effect);

// What the face painter takes from an effect block beside the pipeline.
struct ScreenEffects {
    bool fit = false, tile = false, emboss = false;
    bool gradient = false;  // both colours given
    Rgb gradient_from{0, 0, 0}, gradient_to{0, 0, 0};
    bool arrow = false;
    Rgb arrow_color{0, 0, 0};
    double arrow_ratio = 0.7;
    double arrow_angle = 0;  // degrees
    Value draw;              // block or none
};
ScreenEffects effect_scan(const Value& effect);

// Row y of a gradient over `rows` rows: (from * (255 - t) + to * t) / 255
// with t = y * 255 / (rows - 1).
Rgb gradient_row(Rgb from, Rgb to, int64_t y, int64_t rows);
// Paints every row of the image (within the state's clip), as though the
// image's first row were row `top` of a gradient of `rows` rows.
void paint_gradient(ImageBuffer* img, const DrawState& st, Rgb from, Rgb to, int64_t top, int64_t rows);
// The seven corners of the arrow for a w x h area, in pixels.
void arrow_polygon(int64_t w, int64_t h, double ratio, double angle, int64_t xs[7], int64_t ys[7]);
// Fills and outlines (one pixel) the arrow into the image.
void paint_arrow(ImageBuffer* img, Rgb c, double ratio, double angle);
// Aliased fill of a polygon in pixel coordinates (scanlines through row
// centres, even-odd rule).
void fill_polygon_aliased(ImageBuffer* img, const DrawState& st, const int64_t* xs, const int64_t* ys,
                          int n, Rgb c);

// Composites a source image over a target at (x, y) stretched to w x h,
// nearest neighbour: opaque source pixels replace the target's, transparent
// ones leave it, others are laid over it by their opacity.
void blend_scaled(ImageBuffer* dst, const ImageBuffer* src, int64_t x, int64_t y, int64_t w, int64_t h);
// The same, changing only the target pixels inside the rectangle from
// (cx1, cy1) up to (cx2, cy2), exclusive; which source pixel lands where
// does not depend on the rectangle.
void blend_scaled_clipped(ImageBuffer* dst, const ImageBuffer* src, int64_t x, int64_t y, int64_t w, int64_t h,
                          int64_t cx1, int64_t cy1, int64_t cx2, int64_t cy2);
// Repeats the image across the target at its own size from (0, 0),
// composited as by blend_scaled.
void blend_tiled(ImageBuffer* dst, const ImageBuffer* src);
// Repeats the image at its own size from (x, y) across the rectangle
// (x, y, w, h), within the clip as for blend_scaled_clipped.
void blend_tiled_clipped(ImageBuffer* dst, const ImageBuffer* src, int64_t x, int64_t y, int64_t w, int64_t h,
                         int64_t cx1, int64_t cy1, int64_t cx2, int64_t cy2);

// ---- faces ------------------------------------------------------------------------------

// The image of a face and its pane tree; none when the value is not an
// object. Raises out-of-range for a face too large to render.
Value face_render(const Value& face);

}  // namespace tv
