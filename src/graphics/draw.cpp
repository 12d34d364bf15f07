// The DRAW dialect: walks a command block and drives the rasteriser.
//
// Reading rules, shared by every command: a value a command "consumes" is
// taken even when its type is wrong (and then read as a default); a command
// that "resumes" stops at a value it cannot use and the loop treats that
// value as the next command (a non-word or an unknown word is skipped). A
// missing value at the block's end reads like a value of the wrong type.
// Words are never evaluated (only `font` looks one up), so a run cannot
// reach user code and every run ends in time bounded by the block's length
// and the image's size.
#include "graphics/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/native.h"
#include "core/series.h"
#include "core/symbol.h"
#include "natives/convert.h"

namespace tv {

namespace {

// Each command appears here once as an id and its dialect name. The enum below and the name table
// in names() both expand this same list, so the position of a command is both its Command value
// and its index in Names::cmd. Adding a command here is enough to make it known to command_of.
#define TV_DRAW_COMMANDS(X)                                                                      \
    X(PEN, "pen") X(FILL_PEN, "fill-pen") X(LINE_WIDTH, "line-width") X(COLOR, "color")         \
    X(FLOOD, "flood") X(EMBOSS, "emboss") X(LINE, "line") X(BOX, "box") X(POLYGON, "polygon")   \
    X(TRIANGLE, "triangle") X(CIRCLE, "circle") X(ELLIPSE, "ellipse") X(ARC, "arc")             \
    X(CURVE, "curve") X(SPLINE, "spline") X(IMAGE, "image") X(GRADIENT, "gradient")             \
    X(TEXT, "text") X(FONT, "font") X(TRANSLATE, "translate") X(SCALE, "scale")                 \
    X(ROTATE, "rotate") X(SKEW, "skew") X(CLIP, "clip") X(PUSH, "push") X(POP, "pop")           \
    X(RESET, "reset") X(ANTI_ALIAS, "anti-alias") X(LINE_CAP, "line-cap")                       \
    X(LINE_JOIN, "line-join") X(LINE_PATTERN, "line-pattern")

// CMD_NONE shares the value of CMD_COUNT, one past the last real index. command_of returns it for
// words that name no command, and command() ignores it, so such a word only costs the loop one
// step.
enum Command {
#define TV_X(id, text) CMD_##id,
    TV_DRAW_COMMANDS(TV_X)
#undef TV_X
    CMD_COUNT,
    CMD_NONE = CMD_COUNT
};

// Canonical ids of the command names and of the argument words, interned
// on first use.
struct Names {
    uint32_t cmd[CMD_COUNT];
    uint32_t none, off, false_, closed, round, square, projecting, size;
    // Same order as the literal list in names(), though cmd_text only tests membership and never
    // uses the position.
    uint32_t align[6];  // center right middle top bottom left
};

// Built on the first call by a function-local static lambda, so every word is interned once per
// process and later calls just return the table.
const Names& names() {
    static Names n = [] {
        Names r{};
        static const char* texts[] = {
#define TV_X(id, text) text,
            TV_DRAW_COMMANDS(TV_X)
#undef TV_X
        };
        auto canon = [](const char* t) { return sym_canon(intern(t)); };
        for (int i = 0; i < CMD_COUNT; i++) r.cmd[i] = canon(texts[i]);
        r.none = canon("none"), r.off = canon("off"), r.false_ = canon("false");
        r.closed = canon("closed"), r.round = canon("round"), r.square = canon("square");
        r.projecting = canon("projecting"), r.size = canon("size");
        const char* align[6] = {"center", "right", "middle", "top", "bottom", "left"};
        for (int i = 0; i < 6; i++) r.align[i] = canon(align[i]);
        return r;
    }();
    return n;
}

// Linear search over the command table. The first equal canonical id wins; anything else maps to
// CMD_NONE.
Command command_of(uint32_t canon) {
    const Names& n = names();
    for (int i = 0; i < CMD_COUNT; i++)
        if (n.cmd[i] == canon) return Command(i);
    return CMD_NONE;
}

// The part of DrawState that push saves and pop restores: the transform and the clip. Pens, width,
// anti-alias, caps, pattern and font size are not saved, so a pop does not undo changes to them.
struct Saved {
    double tx, ty, sx, sy, rotate;
    bool clip;
    int32_t x1, y1, x2, y2;
};

// Saturates instead of wrapping: for example 3000000000 becomes INT32_MAX.
int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Takes the first three bytes of the value as red, green and blue; any further byte is ignored.
Rgb rgb_of(const Value& v) { return {v.bytes[0], v.bytes[1], v.bytes[2]}; }

bool is_number(const Value& v) { return v.type == T_INTEGER || v.type == T_DECIMAL; }

// A number where an integer is needed: decimals truncated toward zero (and
// held far inside int64 so no conversion overflows).
int64_t int_of(const Value& v, int64_t otherwise) {
    // Examples: 3.9 gives 3, -3.9 gives -3, NaN gives 0, 1e30 gives 9e18, and a non-number gives
    // `otherwise`.
    if (v.type == T_INTEGER) return v.i;
    if (v.type == T_DECIMAL) {
        if (std::isnan(v.d)) return 0;
        return int64_t(std::clamp(std::trunc(v.d), -9.0e18, 9.0e18));
    }
    return otherwise;
}

// Non-numbers read as 0. Unlike int_of, decimals pass through untruncated, including NaN and
// infinities.
double double_of(const Value& v) {
    if (v.type == T_INTEGER) return double(v.i);
    if (v.type == T_DECIMAL) return v.d;
    return 0;
}

// One run's whole state. It holds the target image, the drawing state, and a cursor (e, n, i) into
// the block. Each cmd_ method starts with i on the value after its command word and leaves i on
// the first value it did not use. draw_run's loop then reads that value as the next command.
struct Run {
    ImageBuffer* img;
    DrawState st;
    int64_t font_size = 12;
    // Fixed push stack. A push beyond 32 levels is ignored rather than overwriting a saved entry.
    Saved stack[32];
    int depth = 0;
    const Value* e = nullptr;
    int32_t n = 0, i = 0;
    // A budget of 2^17 = 131072, reached by the rasteriser through st.tiny_pieces_left, which
    // draw_run points here. Because it lives in Run and reset() leaves it alone, it spans the
    // whole run, not a single command.
    int64_t tiny_pieces = int64_t(1) << 17;

    // The line width as aliased lines take it (any width beyond the image
    // covers it alike).
    int64_t aliased_width() const { return int64_t(std::clamp(st.width, -1e15, 1e15)); }

    bool more() const { return i < n; }
    const Value* peek() const { return i < n ? &e[i] : nullptr; }
    bool peek_is(uint8_t type) const { return i < n && e[i].type == type; }
    // Takes the next value whatever it is; a missing one reads as unset.
    Value take() { return i < n ? e[i++] : make_unset(); }
    bool word_is(const Value* v, uint32_t canon) const {
        return v && v->type == T_WORD && v->word.canon == canon;
    }
    bool is_none_value(const Value* v) const {
        return v && (v->type == T_NONE || word_is(v, names().none));
    }

    // Consecutive pairs, sub-pixel transformed.
    std::vector<Point> pairs_subpixel() {
        // Converts each pair through to_subpixel with the current transform. It stops at the first
        // non-pair, so the result may be empty.
        std::vector<Point> pts;
        while (peek_is(T_PAIR)) {
            pts.push_back(to_subpixel(st, double(e[i].pair.x), double(e[i].pair.y)));
            i++;
        }
        return pts;
    }

    // Fills the whole image, or only its intersection with the clip, whose x2/y2 are inclusive
    // here. Alpha is written as 0. If the clip lies outside the image, the ranges are empty and
    // the loops do nothing.
    void fill_all(Rgb c) {
        int64_t x0 = 0, y0 = 0, x1 = img->width - 1, y1 = img->height - 1;
        if (st.clip) {
            x0 = std::max<int64_t>(x0, st.x1), y0 = std::max<int64_t>(y0, st.y1);
            x1 = std::min<int64_t>(x1, st.x2), y1 = std::min<int64_t>(y1, st.y2);
        }
        for (int64_t y = y0; y <= y1; y++) {
            uint8_t* p = img->pixels + (size_t(y) * size_t(img->width) + size_t(x0)) * 4;
            for (int64_t x = x0; x <= x1; x++, p += 4) p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 0;
        }
    }

    // With no value left it changes nothing. Otherwise the first value is always consumed: a tuple
    // sets the pen, none (value or word) turns it off, and anything else means black. An optional
    // second colour follows: a tuple sets pen2, while none is consumed and leaves pen2 off.
    void cmd_pen() {
        if (!more()) return;
        Value v = take();
        if (v.type == T_TUPLE) {
            st.pen = rgb_of(v), st.pen_on = true;
        } else if (is_none_value(&v)) {
            st.pen = {255, 255, 255}, st.pen_on = false;
        } else {
            st.pen = {0, 0, 0}, st.pen_on = true;
        }
        st.pen2_on = false;
        if (peek_is(T_TUPLE)) {
            st.pen2 = rgb_of(e[i++]);
            st.pen2_on = true;
        } else if (is_none_value(peek())) {
            i++;
        }
    }

    void cmd_line() {
        std::vector<Point> pts;
        int32_t from = i;
        while (peek_is(T_PAIR)) i++;
        if (i == from) return;
        if (st.anti_alias) {
            for (int32_t k = from; k < i; k++)
                pts.push_back(to_subpixel(st, double(e[k].pair.x), double(e[k].pair.y)));
            stroke_polyline(img, st, pts.data(), int(pts.size()), st.width, st.pen, false);
            return;
        }
        if (!transform_ok(st)) return;
        for (int32_t k = from; k + 1 < i; k++) {
            int64_t ax, ay, bx, by;
            to_pixel(st, double(e[k].pair.x), double(e[k].pair.y), &ax, &ay);
            to_pixel(st, double(e[k + 1].pair.x), double(e[k + 1].pair.y), &bx, &by);
            aliased_line(img, st, ax, ay, bx, by, aliased_width(), st.pen);
        }
    }

    // Takes up to two pairs; missing corners stay 0x0. The four corners a, (bx, ay), b, (ax, by)
    // are each transformed, so under rotation the box becomes a rotated quad. The outline is
    // always aliased, using the pen colour and width, after the optional fill.
    void cmd_box() {
        int64_t ax = 0, ay = 0, bx = 0, by = 0;
        if (peek_is(T_PAIR)) {
            ax = e[i].pair.x, ay = e[i].pair.y, i++;
            if (peek_is(T_PAIR)) bx = e[i].pair.x, by = e[i].pair.y, i++;
        }
        if (!transform_ok(st)) return;
        int64_t xs[4], ys[4];
        const double ux[4] = {double(ax), double(bx), double(bx), double(ax)};
        const double uy[4] = {double(ay), double(ay), double(by), double(by)};
        for (int k = 0; k < 4; k++) to_pixel(st, ux[k], uy[k], &xs[k], &ys[k]);
        if (st.fill_on) box_fill(img, st, xs, ys, st.fill);
        for (int k = 0; k < 4; k++)
            aliased_line(img, st, xs[k], ys[k], xs[(k + 1) % 4], ys[(k + 1) % 4], aliased_width(), st.pen);
    }

    // A triangle stops after three pairs, and any further pairs are left for the main loop, which
    // skips them as non-words. Too few points are still consumed but draw nothing: exactly three
    // for a triangle, at least three for a polygon. The outline is closed.
    void cmd_polygon(bool triangle) {
        int32_t from = i;
        while (peek_is(T_PAIR) && !(triangle && i - from == 3)) i++;
        int count = i - from;
        if (triangle ? count != 3 : count < 3) return;
        std::vector<Point> pts;
        for (int32_t k = from; k < i; k++) pts.push_back(to_subpixel(st, double(e[k].pair.x), double(e[k].pair.y)));
        if (st.fill_on) fill_polygon(img, st, pts.data(), count, st.fill);
        stroke_polyline(img, st, pts.data(), count, st.width, st.pen, true);
    }

    // A centre pair, else 0x0 with nothing consumed.
    void centre(double* x, double* y) {
        *x = *y = 0;
        // Only a pair is taken here, so a radius or other value after the command is left for the
        // caller.
        if (peek_is(T_PAIR)) *x = double(e[i].pair.x), *y = double(e[i].pair.y), i++;
    }

    // Circle and ellipse share this path. A pair gives separate radii. Otherwise the next value is
    // consumed as an integer radius: 20 gives 20, 2.7 gives 2, and a non-number, even a command
    // word, gives 0.
    void cmd_circle() {
        double cx, cy, rx = 0, ry = 0;
        centre(&cx, &cy);
        if (peek_is(T_PAIR)) {
            rx = double(e[i].pair.x), ry = double(e[i].pair.y), i++;
        } else if (more()) {
            rx = ry = double(int_of(take(), 0));
        }
        draw_ellipse(img, st, cx, cy, rx, ry);
    }

    // Unlike cmd_circle, a single radius keeps its fraction. The begin and sweep values are each
    // consumed when present, even when they are not numbers, and then read as 0. An optional
    // `closed` word follows them.
    void cmd_arc() {
        double cx, cy, rx = 0, ry = 0;
        centre(&cx, &cy);
        if (peek_is(T_PAIR)) {
            rx = double(e[i].pair.x), ry = double(e[i].pair.y), i++;
        } else if (more()) {
            rx = ry = double_of(take());
        }
        double begin = more() ? double_of(take()) : 0;
        double sweep = more() ? double_of(take()) : 0;
        bool closed = false;
        if (word_is(peek(), names().closed)) closed = true, i++;
        draw_arc(img, st, cx, cy, rx, ry, begin, sweep, closed);
    }

    // `closed` is only recognised before the optional integer, and that integer is skipped unused.
    // With fewer than two points, the pairs are consumed but nothing is drawn.
    void cmd_curve(bool spline) {
        bool closed = false;
        if (word_is(peek(), names().closed)) closed = true, i++;
        if (peek_is(T_INTEGER)) i++;
        std::vector<Point> pts = pairs_subpixel();
        if (pts.size() < 2) return;
        if (spline) draw_spline(img, st, pts.data(), int(pts.size()), closed);
        else draw_curve(img, st, pts.data(), int(pts.size()), closed);
    }

    // Nothing is consumed unless the next value is an image with a buffer. An offset pair and then
    // a size pair may follow. Only the offset goes through the transform; the copy itself is
    // axis-aligned nearest-neighbour.
    void cmd_image() {
        if (!peek_is(T_IMAGE) || !e[i].img.buf) return;
        const ImageBuffer* src = e[i++].img.buf;
        double ox = 0, oy = 0;
        int64_t w = 0, h = 0;
        bool sized = false;
        if (peek_is(T_PAIR)) {
            ox = double(e[i].pair.x), oy = double(e[i].pair.y), i++;
            if (peek_is(T_PAIR)) w = e[i].pair.x, h = e[i].pair.y, sized = true, i++;
        }
        if (!transform_ok(st)) return;
        if (!sized) {
            // Without a size, the source is scaled by |sx| and |sy|, truncated: 40x30 at scale 0.5
            // gives 20x15. A result below 1, such as 40 * 0.01, falls back to the source size
            // below, as does a zero or negative given size.
            w = int64_t(std::min(std::trunc(double(src->width) * std::fabs(st.sx)), 9.0e18));
            h = int64_t(std::min(std::trunc(double(src->height) * std::fabs(st.sy)), 9.0e18));
        }
        if (w < 1) w = src->width;
        if (h < 1) h = src->height;
        // Sizes beyond any image map the same visible pixels and keep the
        // corner arithmetic below from overflowing.
        w = std::min<int64_t>(w, int64_t(1) << 40);
        h = std::min<int64_t>(h, int64_t(1) << 40);
        int64_t X, Y;
        to_pixel(st, ox, oy, &X, &Y);
        // Only destination pixels inside the image and clip are visited.
        int64_t x0 = std::max<int64_t>(0, X), y0 = std::max<int64_t>(0, Y);
        int64_t x1 = std::min<int64_t>(img->width - 1, X + w - 1), y1 = std::min<int64_t>(img->height - 1, Y + h - 1);
        if (st.clip) {
            x0 = std::max<int64_t>(x0, st.x1), y0 = std::max<int64_t>(y0, st.y1);
            x1 = std::min<int64_t>(x1, st.x2), y1 = std::min<int64_t>(y1, st.y2);
        }
        // The target rectangle misses the image or the clip entirely.
        if (x0 > x1 || y0 > y1) return;
        // An image drawn into itself reads from a copy of its pixels.
        std::vector<uint8_t> copy;
        const uint8_t* from = src->pixels;
        if (src->pixels == img->pixels) {
            copy.assign(src->pixels, src->pixels + size_t(src->width) * size_t(src->height) * 4);
            from = copy.data();
        }
        for (int64_t y = y0; y <= y1; y++) {
            // 128-bit products, since w and h can reach 2^40. Example: h = 60, source height 30, y
            // - Y = 59 gives source row 29. The source alpha is not used; every written pixel gets
            // alpha 0.
            int64_t sy = int64_t((__int128(y - Y) * src->height) / h);
            const uint8_t* srow = from + size_t(sy) * size_t(src->width) * 4;
            uint8_t* p = img->pixels + (size_t(y) * size_t(img->width) + size_t(x0)) * 4;
            for (int64_t x = x0; x <= x1; x++, p += 4) {
                int64_t sx = int64_t((__int128(x - X) * src->width) / w);
                const uint8_t* s = srow + sx * 4;
                p[0] = s[0], p[1] = s[1], p[2] = s[2], p[3] = 0;
            }
        }
    }

    // The optional pair is skipped and has no effect. Colours default to pen and fill; a consumed
    // non-tuple reads as black. The gradient always runs down the full image height, from row 0,
    // within the clip.
    void cmd_gradient() {
        if (peek_is(T_PAIR)) i++;
        Rgb a = st.pen, b = st.fill;
        if (more()) {
            Value v = take();
            a = v.type == T_TUPLE ? rgb_of(v) : Rgb{0, 0, 0};
            if (more()) {
                Value w = take();
                b = w.type == T_TUPLE ? rgb_of(w) : Rgb{0, 0, 0};
            }
        }
        paint_gradient(img, st, a, b, 0, img->height);
    }

    // Any number of alignment words are skipped and have no effect. A position pair is consumed
    // even when no string follows. A block after the string is skipped unread.
    void cmd_text() {
        const Names& nm = names();
        while (const Value* v = peek()) {
            bool align = false;
            for (uint32_t c : nm.align) align = align || word_is(v, c);
            if (!align) break;
            i++;
        }
        double x = 0, y = 0;
        if (peek_is(T_PAIR)) x = double(e[i].pair.x), y = double(e[i].pair.y), i++;
        const Value* s = peek();
        if (!s || !is_string_type(s->type)) return;
        i++;
        if (peek_is(T_BLOCK)) i++;
        // Example: size 12 gives (12 + 4) / 9 = 1, 14 gives 2, and 23 gives 3. Sizes of 4 or less,
        // negatives included, give 1. The result is then multiplied by |sx| and rounded, with a
        // non-finite result giving 1.
        int64_t base = font_size <= 4 ? 1 : (font_size + 4) / 9;
        double scaled = std::round(double(base) * std::fabs(st.sx));
        int64_t scale = std::isfinite(scaled) ? int64_t(std::clamp(scaled, -1e9, 1e9)) : 1;
        bitmap_text(img, st, x, y, value_text(*s), scale, st.fill_on ? st.fill : st.pen);
    }

    // The value is always consumed. An integer sets the size. A block supplies the integer after
    // the first `size:` in it. A word is looked up, and an object it names supplies its `size`
    // field when that is an integer. In every other case the size is kept.
    void cmd_font() {
        if (!more()) return;
        Value v = take();
        uint32_t size = names().size;
        if (v.type == T_INTEGER) {
            font_size = v.i;
        } else if (v.type == T_BLOCK && v.ser.s) {
            const Value* b = v.ser.s->values;
            // The bound k + 1 < tail keeps the read of b[k + 1] inside the series.
            for (int32_t k = std::max(v.index, 0); k + 1 < v.ser.s->tail; k++)
                if (b[k].type == T_SET_WORD && b[k].word.canon == size && b[k + 1].type == T_INTEGER) {
                    font_size = b[k + 1].i;
                    break;
                }
        } else if (v.type == T_WORD) {
            Value* slot = resolve_word(v);
            if (slot && slot->type == T_OBJECT && slot->obj.ctx) {
                int32_t k = context_find(slot->obj.ctx, size);
                if (k >= 0 && slot->obj.ctx->values[k].type == T_INTEGER) font_size = slot->obj.ctx->values[k].i;
            }
        }
    }

    // The first pair sets the top-left corner and the second is a size added to it: `clip 10x20
    // 30x40` gives x1 = 10, y1 = 20, x2 = 40, y2 = 60. Without a second pair the old x2/y2 stay.
    // Without any pair, clipping turns on with whatever rectangle is already stored.
    void cmd_clip() {
        if (peek_is(T_PAIR)) {
            int64_t x = e[i].pair.x, y = e[i].pair.y;
            i++;
            st.x1 = clamp32(x), st.y1 = clamp32(y);
            if (peek_is(T_PAIR)) {
                st.x2 = clamp32(int64_t(st.x1) + clamp32(e[i].pair.x));
                st.y2 = clamp32(int64_t(st.y1) + clamp32(e[i].pair.y));
                i++;
            }
        }
        st.clip = true;
    }

    // Restores the transform, clears the clip, empties the push stack, and sets anti-alias on and
    // butt caps. Pens, width, font size and pattern are left as they are.
    void reset() {
        st.tx = st.ty = 0, st.sx = st.sy = 1, st.rotate = 0;
        st.clip = false, st.x1 = st.y1 = st.x2 = st.y2 = 0;
        depth = 0, st.anti_alias = true, st.cap = CAP_BUTT;
    }

    // Any word is consumed. off, false or none turn anti-aliasing off; every other word, a command
    // word included, turns it on. A logic value is used directly. Other types are left unconsumed.
    void cmd_anti_alias() {
        const Value* v = peek();
        if (!v) return;
        if (v->type == T_WORD) {
            const Names& nm = names();
            uint32_t c = v->word.canon;
            st.anti_alias = !(c == nm.off || c == nm.false_ || c == nm.none);
            i++;
        } else if (v->type == T_LOGIC) {
            st.anti_alias = v->i != 0;
            i++;
        }
    }

    // The count is cleared first, so a bare `line-pattern` removes the pattern. At most eight
    // numbers are taken, with negatives and NaN stored as 0. A ninth number is left to the main
    // loop, which skips it.
    void cmd_line_pattern() {
        st.pattern_count = 0;
        const Value* v = peek();
        if (is_none_value(v)) {
            i++;
            return;
        }
        while (st.pattern_count < 8 && (peek_is(T_INTEGER) || peek_is(T_DECIMAL))) {
            double d = double_of(e[i++]);
            st.pattern[st.pattern_count++] = d < 0 || std::isnan(d) ? 0 : d;
        }
    }

    void command(Command c) {
        switch (c) {
            case CMD_PEN: cmd_pen(); break;
            // Always consumed, and always turns the fill on; a non-tuple sets it black.
            case CMD_FILL_PEN: {
                Value v = take();
                st.fill = v.type == T_TUPLE ? rgb_of(v) : Rgb{0, 0, 0};
                st.fill_on = true;
                break;
            }
            // Truncated to an integer: 2.5 gives 2, and a missing or non-number value gives 1.
            case CMD_LINE_WIDTH: st.width = double(int_of(take(), 1)); break;
            case CMD_COLOR: {
                Value v = take();
                fill_all(v.type == T_TUPLE ? rgb_of(v) : Rgb{0, 0, 0});
                break;
            }
            // Uses the fill colour when the fill is on, otherwise the pen colour, without
            // consuming anything.
            case CMD_FLOOD: fill_all(st.fill_on ? st.fill : st.pen); break;
            case CMD_EMBOSS: emboss(img); break;
            case CMD_LINE: cmd_line(); break;
            case CMD_BOX: cmd_box(); break;
            case CMD_POLYGON: cmd_polygon(false); break;
            case CMD_TRIANGLE: cmd_polygon(true); break;
            case CMD_CIRCLE:
            case CMD_ELLIPSE: cmd_circle(); break;
            case CMD_ARC: cmd_arc(); break;
            case CMD_CURVE: cmd_curve(false); break;
            case CMD_SPLINE: cmd_curve(true); break;
            case CMD_IMAGE: cmd_image(); break;
            case CMD_GRADIENT: cmd_gradient(); break;
            case CMD_TEXT: cmd_text(); break;
            case CMD_FONT: cmd_font(); break;
            case CMD_TRANSLATE:
                if (peek_is(T_PAIR)) st.tx = double(e[i].pair.x), st.ty = double(e[i].pair.y), i++;
                break;
            // Always consumed. A pair sets the axes separately. A single number is truncated
            // first, so 0.5 gives scale 0. Anything else resets the scale to 1.
            case CMD_SCALE: {
                Value v = take();
                if (v.type == T_PAIR) st.sx = double(v.pair.x), st.sy = double(v.pair.y);
                else if (is_number(v)) st.sx = st.sy = double(int_of(v, 1));
                else st.sx = st.sy = 1;
                break;
            }
            // Truncated like line-width: 22.5 gives 22, and a non-number gives 0.
            case CMD_ROTATE: st.rotate = double(int_of(take(), 0)); break;
            // The value is consumed and ignored.
            case CMD_SKEW: take(); break;
            case CMD_CLIP: cmd_clip(); break;
            case CMD_PUSH:
                if (depth < 32) stack[depth++] = {st.tx, st.ty, st.sx, st.sy, st.rotate, st.clip, st.x1, st.y1, st.x2, st.y2};
                break;
            case CMD_POP:
                if (depth > 0) {
                    const Saved& s = stack[--depth];
                    st.tx = s.tx, st.ty = s.ty, st.sx = s.sx, st.sy = s.sy, st.rotate = s.rotate;
                    st.clip = s.clip, st.x1 = s.x1, st.y1 = s.y1, st.x2 = s.x2, st.y2 = s.y2;
                }
                break;
            case CMD_RESET: reset(); break;
            case CMD_ANTI_ALIAS: cmd_anti_alias(); break;
            // round gives round caps; square or projecting give square caps; any other word gives
            // butt. A non-word is not consumed.
            case CMD_LINE_CAP:
                if (peek_is(T_WORD)) {
                    uint32_t w = e[i++].word.canon;
                    const Names& nm = names();
                    st.cap = w == nm.round ? CAP_ROUND : (w == nm.square || w == nm.projecting) ? CAP_SQUARE : CAP_BUTT;
                }
                break;
            // A word is consumed and has no effect.
            case CMD_LINE_JOIN:
                if (peek_is(T_WORD)) i++;
                break;
            case CMD_LINE_PATTERN: cmd_line_pattern(); break;
            case CMD_NONE: break;
        }
    }
};

}  // namespace

// A missing image, missing pixels, or a non-block does nothing. The state starts fresh, with a
// white fill and width 1. The cursor starts at the block's index, with a negative index treated as
// 0. Each pass consumes at least the value it reads and commands only move forward, so the run is
// bounded by the block length.
void draw_run(ImageBuffer* img, const Value& commands) {
    if (!img || !img->pixels || commands.type != T_BLOCK || !commands.ser.s) return;
    Run run;
    run.img = img;
    run.st.fill = {255, 255, 255};
    run.st.width = 1;
    run.st.tiny_pieces_left = &run.tiny_pieces;
    const Series* s = commands.ser.s;
    run.e = s->values;
    run.n = s->tail;
    run.i = std::max(commands.index, 0);
    while (run.more()) {
        const Value& v = run.e[run.i++];
        if (v.type != T_WORD) continue;
        run.command(command_of(v.word.canon));
    }
}

// draw image-or-size commands
static void n_draw(Value* r, Value* a, int) {
    // A pair stands for the size of a new image. Whatever target results is returned; anything
    // other than an image comes back unchanged and undrawn.
    Value target = a[0];
    if (target.type == T_PAIR) target = new_image(target.pair.x, target.pair.y);
    *r = target;
    if (target.type != T_IMAGE || !target.img.buf) return;
    draw_run(target.img.buf, a[1]);
}

static const NativeImpl draw_natives[] = {
    {"draw", n_draw},
};
TV_REGISTER_NATIVES(draw_natives);

}  // namespace tv
