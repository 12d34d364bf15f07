// The effect words of a face: the pixel pipeline that transforms a copy of
// the face's image, the crop lookup, and the painter-side words (fit, tile,
// emboss, gradient, arrow, draw) with the pixel work they need.
//
// Each consumer walks the whole effect block and skips the words of the
// others, so one block may mix them. Arguments of the wrong type never
// raise: they are skipped or read as defaults.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/context.h"
#include "core/series.h"
#include "core/symbol.h"
#include "graphics/draw.h"
#include "natives/convert.h"

namespace tv {

namespace {

// Converts arrow angles from degrees in arrow_polygon.
constexpr double PI = 3.14159265358979323846;

// The order matters. The words up to colorize are the pixel pipeline, because FX_PIPELINE_LAST
// names colorize and effect_has_pipeline tests `fx <= FX_PIPELINE_LAST`. A word inserted before
// colorize would count as pipeline.
#define TV_EFFECT_WORDS(X)                                                                      \
    X(FLIP, "flip") X(ROTATE, "rotate") X(INVERT, "invert") X(BLUR, "blur")                    \
    X(SHARPEN, "sharpen") X(LUMA, "luma") X(MULTIPLY, "multiply") X(GRAYSCALE, "grayscale")    \
    X(KEY, "key") X(COLORIZE, "colorize") X(CROP, "crop") X(FIT, "fit") X(TILE, "tile")        \
    X(TILE_VIEW, "tile-view") X(EMBOSS, "emboss") X(GRADIENT, "gradient") X(ARROW, "arrow")    \
    X(DRAW, "draw")

// FX_NONE, one past the last word, lies above FX_PIPELINE_LAST, so values that are not effects
// never count as pipeline.
enum Effect {
#define TV_X(id, text) FX_##id,
    TV_EFFECT_WORDS(TV_X)
#undef TV_X
    FX_COUNT,
    FX_NONE = FX_COUNT
};
constexpr int FX_PIPELINE_LAST = FX_COLORIZE;

// The canonical ids are filled in on the first call and looked up linearly afterwards. Non-words
// and unknown words give FX_NONE.
Effect effect_of(const Value& v) {
    static uint32_t canons[FX_COUNT] = {};
    if (!canons[0]) {
        static const char* texts[] = {
#define TV_X(id, text) text,
            TV_EFFECT_WORDS(TV_X)
#undef TV_X
        };
        for (int i = 0; i < FX_COUNT; i++) canons[i] = sym_canon(intern(texts[i]));
    }
    if (v.type != T_WORD) return FX_NONE;
    for (int i = 0; i < FX_COUNT; i++)
        if (canons[i] == v.word.canon) return Effect(i);
    return FX_NONE;
}

bool is_number(const Value& v) { return v.type == T_INTEGER || v.type == T_DECIMAL; }

// Non-numbers and NaN give 0. Decimals truncate toward zero and are held within ±9e18.
int64_t int_of(const Value& v) {
    if (v.type == T_INTEGER) return v.i;
    if (v.type == T_DECIMAL && !std::isnan(v.d)) return int64_t(std::clamp(std::trunc(v.d), -9.0e18, 9.0e18));
    return 0;
}

Rgb rgb_of(const Value& v) { return {v.bytes[0], v.bytes[1], v.bytes[2]}; }

// The elements of a block from its index.
const Value* elems(const Value& b, int32_t* n) {
    *n = 0;
    if (b.type != T_BLOCK || !b.ser.s) return nullptr;
    int32_t from = std::max(b.index, 0);
    *n = std::max(b.ser.s->tail - from, 0);
    return b.ser.s->values + from;
}

// Skips the arguments of `arrow` ([colour] [number] [rotate number]), which
// other consumers must not read as effects of their own.
int32_t skip_arrow_args(const Value* e, int32_t n, int32_t i) {
    if (i < n && e[i].type == T_TUPLE) i++;
    if (i < n && is_number(e[i])) i++;
    if (i + 1 < n && effect_of(e[i]) == FX_ROTATE && is_number(e[i + 1])) i += 2;
    return i;
}

ImageBuffer* new_buffer(int64_t w, int64_t h) {
    Value v = new_image(w, h);
    return v.img.buf;
}

// A new buffer of the same size holding the same pixel bytes; the source is untouched.
ImageBuffer* copy_buffer(const ImageBuffer* src) {
    ImageBuffer* b = new_buffer(src->width, src->height);
    std::memcpy(b->pixels, src->pixels, size_t(src->width) * size_t(src->height) * 4);
    return b;
}

// Left-right mirror: each row is reversed as whole 4-byte pixels, so channels stay together.
void mirror_columns(ImageBuffer* img) {
    int64_t w = img->width;
    for (int64_t y = 0; y < img->height; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(img->pixels) + y * w;
        std::reverse(row, row + w);
    }
}

// Top-bottom mirror: row j swaps with row height-1-j through a one-row buffer. The middle row of
// an odd height stays in place.
void mirror_rows(ImageBuffer* img) {
    size_t stride = size_t(img->width) * 4;
    std::vector<uint8_t> tmp(stride);
    for (int64_t j = 0; j < img->height / 2; j++) {
        uint8_t* a = img->pixels + size_t(j) * stride;
        uint8_t* b = img->pixels + size_t(img->height - 1 - j) * stride;
        std::memcpy(tmp.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, tmp.data(), stride);
    }
}

// One clockwise quarter turn: old (x, y) goes to (old height - 1 - y, x).
ImageBuffer* quarter_turn(const ImageBuffer* src) {
    int64_t w = src->width, h = src->height;
    ImageBuffer* out = new_buffer(h, w);
    const uint32_t* s = reinterpret_cast<const uint32_t*>(src->pixels);
    uint32_t* d = reinterpret_cast<uint32_t*>(out->pixels);
    for (int64_t y = 0; y < h; y++)
        for (int64_t x = 0; x < w; x++) d[x * h + (h - 1 - y)] = s[y * w + x];
    return out;
}

// A half turn keeps every pixel, the centre one of an odd-sided image too.
void half_turn(ImageBuffer* img) {
    uint32_t* p = reinterpret_cast<uint32_t*>(img->pixels);
    std::reverse(p, p + size_t(img->width) * size_t(img->height));
}

// 3x3 convolution of red, green and blue, edges clamped; alpha unchanged.
void convolve(ImageBuffer* img, const int k[3][3], int divisor) {
    int64_t w = img->width, h = img->height;
    std::vector<uint8_t> src(img->pixels, img->pixels + size_t(w) * size_t(h) * 4);
    for (int64_t y = 0; y < h; y++) {
        const uint8_t* rows[3];
        for (int d = -1; d <= 1; d++) rows[d + 1] = src.data() + size_t(std::clamp(y + d, int64_t(0), h - 1)) * size_t(w) * 4;
        for (int64_t x = 0; x < w; x++) {
            int64_t cols[3] = {std::max(x - 1, int64_t(0)) * 4, x * 4, std::min(x + 1, w - 1) * 4};
            uint8_t* out = img->pixels + (size_t(y) * size_t(w) + size_t(x)) * 4;
            for (int ch = 0; ch < 3; ch++) {
                int sum = 0;
                for (int r = 0; r < 3; r++)
                    for (int c = 0; c < 3; c++) sum += k[r][c] * rows[r][cols[c] + ch];
                out[ch] = uint8_t(std::clamp(sum / divisor, 0, 255));
            }
        }
    }
}

// Calls f with a pointer to each pixel's four bytes, in memory order.
template <class F> void each_pixel(ImageBuffer* img, F f) {
    uint8_t* p = img->pixels;
    for (size_t i = 0, n = size_t(img->width) * size_t(img->height); i < n; i++, p += 4) f(p);
}

}  // namespace

// ---- the pipeline ----------------------------------------------------------------------------

bool effect_has_pipeline(const Value& effect) {
    int32_t n;
    const Value* e = elems(effect, &n);
    for (int32_t i = 0; i < n; i++) {
        Effect fx = effect_of(e[i]);
        if (fx == FX_ARROW) i = skip_arrow_args(e, n, i + 1) - 1;
        else if (fx <= FX_PIPELINE_LAST) return true;
    }
    return false;
}

// Works on a copy and applies each pipeline word in block order, each reading at most the value
// right after it. Words outside the pipeline and non-words are stepped over one at a time, so
// crop's pair and similar arguments are just skipped.
Value effect_pipeline(const ImageBuffer* img, const Value& effect) {
    if (!img || !img->pixels || !effect_has_pipeline(effect)) return make_none();
    int32_t n;
    const Value* e = elems(effect, &n);
    ImageBuffer* cur = copy_buffer(img);
    for (int32_t i = 0; i < n;) {
        Effect fx = effect_of(e[i++]);
        const Value* next = i < n ? &e[i] : nullptr;
        switch (fx) {
            // With a pair, a nonzero x mirrors left-right and a nonzero y mirrors top-bottom.
            // Without one, only left-right applies and nothing is consumed.
            case FX_FLIP:
                if (next && next->type == T_PAIR) {
                    i++;
                    if (next->pair.x != 0) mirror_columns(cur);
                    if (next->pair.y != 0 && cur->height > 1) mirror_rows(cur);
                } else {
                    mirror_columns(cur);
                }
                break;
            case FX_ROTATE: {
                int64_t v = next ? int_of(*next) : 0;
                if (next) i++;
                // Snaps to the nearest quarter turn, with halfway rounding up. For example 44
                // gives 0, 45 gives 1, and -100 becomes 260, so (260 + 45) / 90 = 3. Three
                // quarters are done as a half turn followed by one quarter turn. A non-number that
                // is consumed reads as 0.
                int64_t q = ((((v % 360) + 360) % 360 + 45) / 90) % 4;
                if (q == 2) half_turn(cur);
                else if (q == 1) cur = quarter_turn(cur);
                else if (q == 3) {
                    half_turn(cur);
                    cur = quarter_turn(cur);
                }
                break;
            }
            case FX_INVERT: each_pixel(cur, [](uint8_t* p) { p[0] = 255 - p[0], p[1] = 255 - p[1], p[2] = 255 - p[2]; }); break;
            case FX_BLUR: {
                // Averages each pixel with its four direct neighbours: the weights sum to 5,
                // matching the divisor.
                static const int k[3][3] = {{0, 1, 0}, {1, 1, 1}, {0, 1, 0}};
                convolve(cur, k, 5);
                break;
            }
            case FX_SHARPEN: {
                // The weights sum to 4, the divisor, so flat areas stay the same. A centre of 100
                // among neighbours of 80 becomes (800 - 320) / 4 = 120.
                static const int k[3][3] = {{0, -1, 0}, {-1, 8, -1}, {0, -1, 0}};
                convolve(cur, k, 4);
                break;
            }
            case FX_LUMA: {
                // Any next value is consumed; a non-number adds 0. The shift is clamped to ±255
                // and each channel to 0..255.
                int d = int(std::clamp<int64_t>(next ? int_of(*next) : 0, -255, 255));
                if (next) i++;
                each_pixel(cur, [d](uint8_t* p) {
                    for (int ch = 0; ch < 3; ch++) p[ch] = uint8_t(std::clamp(p[ch] + d, 0, 255));
                });
                break;
            }
            // The next value is consumed even when it is not a tuple, and then nothing changes.
            // Each channel factor is over 128: p = 100 with f = 64 gives 6400 >> 7 = 50, and any
            // product above 32767 saturates to 255.
            case FX_MULTIPLY:
                if (next) {
                    i++;
                    if (next->type != T_TUPLE) break;
                    Rgb f = rgb_of(*next);
                    int fs[3] = {f.r, f.g, f.b};
                    each_pixel(cur, [&fs](uint8_t* p) {
                        for (int ch = 0; ch < 3; ch++) {
                            int v = p[ch] * fs[ch];
                            p[ch] = uint8_t(v > 32767 ? 255 : v >> 7);
                        }
                    });
                }
                break;
            case FX_GRAYSCALE:
                // Weights 30, 59 and 11 sum to 100, so white stays 255.
                each_pixel(cur, [](uint8_t* p) { p[0] = p[1] = p[2] = uint8_t((30 * p[0] + 59 * p[1] + 11 * p[2]) / 100); });
                break;
            // Only a tuple is consumed. Pixels that match it exactly get alpha 255, which the
            // blend functions below treat as fully transparent and skip.
            case FX_KEY:
                if (next && next->type == T_TUPLE) {
                    i++;
                    Rgb k = rgb_of(*next);
                    each_pixel(cur, [k](uint8_t* p) {
                        if (p[0] == k.r && p[1] == k.g && p[2] == k.b) p[3] = 255;
                    });
                }
                break;
            // Mixes each channel toward the tint by a/255. The optional number is clamped to
            // 0..255 and defaults to 128: pure red tint on black gives red 128 * 255 / 255 = 128.
            case FX_COLORIZE:
                if (next && next->type == T_TUPLE) {
                    i++;
                    Rgb t = rgb_of(*next);
                    int a = 128;
                    if (i < n && is_number(e[i])) a = int(std::clamp<int64_t>(int_of(e[i++]), 0, 255));
                    int ts[3] = {t.r, t.g, t.b};
                    each_pixel(cur, [&ts, a](uint8_t* p) {
                        for (int ch = 0; ch < 3; ch++) p[ch] = uint8_t((ts[ch] * a + p[ch] * (255 - a)) / 255);
                    });
                }
                break;
            case FX_ARROW: i = skip_arrow_args(e, n, i); break;
            default: break;
        }
    }
    // The new image takes the working buffer.
    Value v = make_value(T_IMAGE);
    v.img.buf = cur;
    return v;
}

// The first `crop` directly followed by a pair wins; a crop without a pair is passed over.
bool effect_crop(const Value& effect, int64_t* x, int64_t* y) {
    int32_t n;
    const Value* e = elems(effect, &n);
    for (int32_t i = 0; i + 1 < n; i++)
        if (effect_of(e[i]) == FX_CROP && e[i + 1].type == T_PAIR) {
            *x = e[i + 1].pair.x, *y = e[i + 1].pair.y;
            return true;
        }
    return false;
}

// An object gives its `draw` field when that is a block. In a block, the first `draw` followed by
// a block, or by a word naming a block, wins. Such a word is looked up in its own binding first,
// then in the global context. A `draw` followed by anything else keeps the search going.
Value effect_draw_block(const Value& effect) {
    if (effect.type == T_OBJECT && effect.obj.ctx) {
        int32_t k = context_find(effect.obj.ctx, sym_canon(intern("draw")));
        if (k >= 0 && effect.obj.ctx->values[k].type == T_BLOCK) return effect.obj.ctx->values[k];
        return make_none();
    }
    int32_t n;
    const Value* e = elems(effect, &n);
    for (int32_t i = 0; i + 1 < n; i++) {
        if (effect_of(e[i]) != FX_DRAW) continue;
        const Value& v = e[i + 1];
        if (v.type == T_BLOCK) return v;
        if (v.type == T_WORD || v.type == T_GET_WORD || v.type == T_LIT_WORD) {
            const Value* slot = nullptr;
            if (v.word.binding) {
                int32_t k = context_find(v.word.binding, v.word.canon);
                if (k >= 0) slot = &v.word.binding->values[k];
            }
            if (!slot || slot->type != T_BLOCK) {
                int32_t k = context_find(g_global, v.word.canon);
                slot = k >= 0 ? &g_global->values[k] : nullptr;
            }
            if (slot && slot->type == T_BLOCK) return *slot;
        }
    }
    return make_none();
}

// Covers only the painter's words; pipeline words and their arguments fall through the default
// case.
ScreenEffects effect_scan(const Value& effect) {
    ScreenEffects fx;
    fx.draw = effect_draw_block(effect);
    int32_t n;
    const Value* e = elems(effect, &n);
    for (int32_t i = 0; i < n;) {
        switch (effect_of(e[i++])) {
            case FX_FIT: fx.fit = true; break;
            case FX_TILE:
            case FX_TILE_VIEW: fx.tile = true; break;
            case FX_EMBOSS: fx.emboss = true; break;
            case FX_GRADIENT:
                // The gradient needs two colours in a row. Otherwise nothing further is consumed,
                // and the flag stays false.
                if (i < n && e[i].type == T_PAIR) i++;
                if (i + 1 < n && e[i].type == T_TUPLE && e[i + 1].type == T_TUPLE) {
                    fx.gradient = true;
                    fx.gradient_from = rgb_of(e[i]), fx.gradient_to = rgb_of(e[i + 1]);
                    i += 2;
                }
                break;
            case FX_ARROW:
                fx.arrow = true;
                if (i < n && e[i].type == T_TUPLE) fx.arrow_color = rgb_of(e[i++]);
                if (i < n && is_number(e[i])) {
                    double r = e[i].type == T_INTEGER ? double(e[i].i) : e[i].d;
                    // Ratios above 1 are read as percentages: 70 gives 0.7, while 0.5 stays 0.5.
                    fx.arrow_ratio = r > 1 ? r / 100 : r;
                    i++;
                }
                if (i + 1 < n && effect_of(e[i]) == FX_ROTATE && is_number(e[i + 1])) {
                    fx.arrow_angle = e[i + 1].type == T_INTEGER ? double(e[i + 1].i) : e[i + 1].d;
                    i += 2;
                }
                break;
            default: break;
        }
    }
    return fx;
}

// ---- painter-side pixel work ------------------------------------------------------------------

Rgb gradient_row(Rgb a, Rgb b, int64_t y, int64_t rows) {
    // t runs from 0 on row 0 to 255 on the last row. With rows = 3 and y = 1, t = 127, so mixing 0
    // and 255 gives 127. With a single row, t is 0 and the first colour is used, and rows outside
    // the range clamp to the end colours.
    int64_t t = rows > 1 ? std::clamp<int64_t>(y * 255 / (rows - 1), 0, 255) : 0;
    auto mix = [t](int p, int q) { return uint8_t((p * (255 - t) + q * t) / 255); };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

// Each row takes its colour from top + y, so a part of an image can continue a gradient that spans
// a taller area. Alpha is written as 0, and the clip's x2/y2 are inclusive.
void paint_gradient(ImageBuffer* img, const DrawState& st, Rgb a, Rgb b, int64_t top, int64_t rows) {
    int64_t x0 = 0, y0 = 0, x1 = img->width - 1, y1 = img->height - 1;
    if (st.clip) {
        x0 = std::max<int64_t>(x0, st.x1), y0 = std::max<int64_t>(y0, st.y1);
        x1 = std::min<int64_t>(x1, st.x2), y1 = std::min<int64_t>(y1, st.y2);
    }
    for (int64_t y = y0; y <= y1; y++) {
        Rgb c = gradient_row(a, b, top + y, rows);
        uint8_t* p = img->pixels + (size_t(y) * size_t(img->width) + size_t(x0)) * 4;
        for (int64_t x = x0; x <= x1; x++, p += 4) p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 0;
    }
}

// Uses a unit arrow pointing up (negative y), within ±0.9. It is scaled by half the smaller side
// times the ratio, turned by the angle in degrees (clockwise on screen, since y grows downward),
// and centred. For 100x100 at ratio 0.7, s = 35 and the tip lands at 50 - 31.5 = 18.5, rounded to
// 19. Non-finite coordinates become 0.
void arrow_polygon(int64_t w, int64_t h, double ratio, double angle, int64_t xs[7], int64_t ys[7]) {
    static const double unit[7][2] = {{-0.2, 0.9},  {0.2, 0.9}, {0.2, -0.15},  {0.5, -0.15},
                                      {0.0, -0.9}, {-0.5, -0.15}, {-0.2, -0.15}};
    double s = double(std::min(w, h)) * ratio * 0.5, t = angle * PI / 180;
    double c = std::cos(t), sn = std::sin(t);
    auto rnd = [](double v) { return std::isfinite(v) ? int64_t(std::clamp(std::round(v), -1e12, 1e12)) : 0; };
    for (int k = 0; k < 7; k++) {
        double px = unit[k][0], py = unit[k][1];
        xs[k] = rnd(double(w) / 2 + s * px * c - s * py * sn);
        ys[k] = rnd(double(h) / 2 + s * px * sn + s * py * c);
    }
}

void fill_polygon_aliased(ImageBuffer* img, const DrawState& st, const int64_t* xs, const int64_t* ys, int n,
                          Rgb c) {
    if (n < 3) return;
    int64_t lo = *std::min_element(ys, ys + n), hi = *std::max_element(ys, ys + n);
    std::vector<int64_t> cross;
    for (int64_t y = std::max<int64_t>(lo, 0); y <= std::min<int64_t>(hi, img->height - 1); y++) {
        cross.clear();
        for (int k = 0; k < n; k++) {
            double xa = double(xs[k]), ya = double(ys[k]);
            double xb = double(xs[(k + 1) % n]), yb = double(ys[(k + 1) % n]), yy = double(y);
            // Half-open in y, so a vertex shared by two edges counts once, and horizontal edges
            // are never crossed, which also keeps yb - ya nonzero.
            if ((ya <= yy && yy < yb) || (yb <= yy && yy < ya))
                cross.push_back(int64_t(std::round(xa + (xb - xa) * (yy - ya) / (yb - ya))));
        }
        std::sort(cross.begin(), cross.end());
        // Crossings pair up as inside spans under the even-odd rule, each filled inclusively and
        // cut to the image width. An unpaired last crossing is ignored.
        for (size_t k = 0; k + 1 < cross.size(); k += 2) {
            int64_t a = std::max<int64_t>(cross[k], 0), b = std::min<int64_t>(cross[k + 1], img->width - 1);
            for (int64_t x = a; x <= b; x++) set_pixel(img, st, x, y, c);
        }
    }
}

void paint_arrow(ImageBuffer* img, Rgb c, double ratio, double angle) {
    int64_t xs[7], ys[7];
    arrow_polygon(img->width, img->height, ratio, angle, xs, ys);
    DrawState st;
    // Uses a default state for the fill, then draws a one-pixel aliased outline over it.
    fill_polygon_aliased(img, st, xs, ys, 7, c);
    for (int k = 0; k < 7; k++) aliased_line(img, st, xs[k], ys[k], xs[(k + 1) % 7], ys[(k + 1) % 7], 1, c);
}

namespace {

// Source-over of one pixel (a partly transparent source on a target that is
// not fully transparent). On an opaque target this is round(k * source +
// (1 - k) * target) per colour with k the source's opacity, and the target
// stays opaque; on a partly transparent one the opacities add up as they
// do for stacked glass, and the colours weigh by them.
void over(uint8_t* p, const uint8_t* s) {
    // Alpha here is transparency: 0 is opaque and 255 is clear, so ka is the source's opacity.
    // Example on an opaque target: source 200 at alpha 128 over 100 gives (2 * (200 * 127 + 100 *
    // 128) + 255) / 510 = 150. Callers only pass alphas of 1..254, so oa is positive in the
    // division.
    unsigned ka = 255 - s[3];
    if (p[3] == 0) {
        // k * s + (1 - k) * t rounded half away from zero, exactly: the
        // quotient is never a half, so no tie needs breaking.
        for (int ch = 0; ch < 3; ch++) p[ch] = uint8_t((2 * (s[ch] * ka + p[ch] * s[3]) + 255) / 510);
        return;
    }
    double sa = ka / 255.0, da = (255 - p[3]) / 255.0;
    double oa = sa + da * (1 - sa);
    for (int ch = 0; ch < 3; ch++) p[ch] = uint8_t(std::lround((s[ch] * sa + p[ch] * da * (1 - sa)) / oa));
    p[3] = uint8_t(std::lround(255 * (1 - oa)));
}

}  // namespace

void blend_scaled(ImageBuffer* dst, const ImageBuffer* src, int64_t x, int64_t y, int64_t w, int64_t h) {
    // The whole target serves as the clip.
    if (dst) blend_scaled_clipped(dst, src, x, y, w, h, 0, 0, dst->width, dst->height);
}

void blend_scaled_clipped(ImageBuffer* dst, const ImageBuffer* src, int64_t x, int64_t y, int64_t w, int64_t h,
                          int64_t cx1, int64_t cy1, int64_t cx2, int64_t cy2) {
    // The clip is first limited to the target, then turned into offset ranges j0..j1 and i0..i1
    // inside the w x h rectangle. The source column for each offset is computed once per call.
    // Example: with w twice the source width, offset 5 reads column 2.
    if (!dst || !src || w < 1 || h < 1) return;
    cx1 = std::max<int64_t>(cx1, 0), cy1 = std::max<int64_t>(cy1, 0);
    cx2 = std::min<int64_t>(cx2, dst->width), cy2 = std::min<int64_t>(cy2, dst->height);
    int64_t j0 = std::max<int64_t>(0, cx1 - x), j1 = std::min<int64_t>(w, cx2 - x);
    int64_t i0 = std::max<int64_t>(0, cy1 - y), i1 = std::min<int64_t>(h, cy2 - y);
    if (j0 >= j1 || i0 >= i1) return;
    std::vector<int32_t> col(size_t(j1 - j0));
    for (int64_t j = j0; j < j1; j++) col[size_t(j - j0)] = int32_t((__int128(j) * src->width) / w);
    for (int64_t i = i0; i < i1; i++) {
        int64_t sy = int64_t((__int128(i) * src->height) / h);
        const uint8_t* srow = src->pixels + size_t(sy) * size_t(src->width) * 4;
        uint8_t* p = dst->pixels + (size_t(y + i) * size_t(dst->width) + size_t(x + j0)) * 4;
        for (size_t k = 0; k < col.size(); k++, p += 4) {
            const uint8_t* s = srow + size_t(col[k]) * 4;
            unsigned a = s[3];
            // A clear source pixel leaves the target alone. An opaque source, or a fully clear
            // target, is copied outright; only the remaining cases blend.
            if (a == 255) continue;
            if (a == 0 || p[3] == 255) std::memcpy(p, s, 4);
            else over(p, s);
        }
    }
}

// The rectangle is intersected with the clip and the image. Since the start is never left of x or
// above y, the modulo offsets are never negative. Example: x = 10, tile width 4 and a start at 13
// begin at tile column 3, then wrap to 0.
void blend_tiled_clipped(ImageBuffer* dst, const ImageBuffer* src, int64_t x, int64_t y, int64_t w, int64_t h,
                         int64_t cx1, int64_t cy1, int64_t cx2, int64_t cy2) {
    if (!dst || !src || src->width < 1 || src->height < 1 || w < 1 || h < 1) return;
    int64_t x1 = std::max({cx1, x, int64_t(0)}), y1 = std::max({cy1, y, int64_t(0)});
    int64_t x2 = std::min({cx2, x + w, int64_t(dst->width)}), y2 = std::min({cy2, y + h, int64_t(dst->height)});
    int64_t sw = src->width, sh = src->height;
    for (int64_t r = y1; r < y2; r++) {
        const uint8_t* srow = src->pixels + size_t((r - y) % sh) * size_t(sw) * 4;
        uint8_t* p = dst->pixels + (size_t(r) * size_t(dst->width) + size_t(x1)) * 4;
        int64_t k = (x1 - x) % sw;
        for (int64_t c = x1; c < x2; c++, p += 4) {
            const uint8_t* s = srow + size_t(k) * 4;
            if (++k == sw) k = 0;
            unsigned a = s[3];
            if (a == 255) continue;
            if (a == 0 || p[3] == 255) std::memcpy(p, s, 4);
            else over(p, s);
        }
    }
}

// Places source-sized copies from (0, 0) in steps of the source size; blend_scaled cuts the ones
// that cross the edges.
void blend_tiled(ImageBuffer* dst, const ImageBuffer* src) {
    if (!dst || !src) return;
    for (int64_t y = 0; y < dst->height; y += src->height)
        for (int64_t x = 0; x < dst->width; x += src->width) blend_scaled(dst, src, x, y, src->width, src->height);
}

}  // namespace tv
