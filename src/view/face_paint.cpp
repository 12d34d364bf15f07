// The screen painter: a canvas's face and the faces nested in it painted
// into the canvas's pixel buffer with the same software compositing as
// `to image!` (fills, nearest-neighbour image blends, the DRAW and effect
// code), so the two agree pixel for pixel wherever their rules coincide;
// the buffer is then blitted unscaled. Text is laid out with the built-in
// metrics and drawn in the face's real font as a coverage mask, clipped to
// the face so wider glyphs never spill into a neighbour.
#include "view/face_paint.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/series.h"
#include "core/symbol.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "natives/convert.h"
#include "view/text_measure.h"
#include "view/window.h"

namespace tv {

namespace {

constexpr int MAX_PAINT_DEPTH = 11;
constexpr int MAX_PANE_CALLS = 600;
// Coordinates are held here so that sums stay in int; larger faces are
// clipped by the canvas anyway.
constexpr int64_t MAX_COORD = 1 << 20;
// A DRAW image larger than this is not made (it would not fit the screen).
constexpr int64_t MAX_DRAW_PIXELS = int64_t(1) << 24;
// Text past this many bytes is not laid out: no screen shows it.
constexpr size_t MAX_TEXT = 64 * 1024;
// A pane may list a face many times or hold itself, so a tree can name far
// more faces than it has; one paint draws at most this many.
constexpr int MAX_FACES_PER_PAINT = 20000;
int64_t g_faces_left = 0;
// Nor may faces stacked on one another cover each pixel more than this
// many times on average: a pane listing a huge face inside itself would
// otherwise fill the whole canvas thousands of times over.
constexpr int64_t MAX_COVER = 64;
constexpr int64_t MAX_COVER_PIXELS = int64_t(1) << 25;
int64_t g_pixels_left = 0;

int clampc(int64_t v) { return int(std::clamp<int64_t>(v, -MAX_COORD, MAX_COORD)); }

bool is_word(const Value& v, const char* name) {
    return (v.type == T_WORD || v.type == T_LIT_WORD) && sym_canon(v.word.sym) == sym_canon(intern(name));
}

bool has_word(const Value& v, const char* name) {
    if (is_word(v, name)) return true;
    if (v.type != T_BLOCK || !v.ser.s) return false;
    for (int32_t i = std::max(v.index, 0); i < v.ser.s->tail; i++)
        if (is_word(v.ser.s->values[i], name)) return true;
    return false;
}

plat::FontSpec font_spec(const Value& font) {
    plat::FontSpec f;
    f.name = "Arial";
    Value size = face_get(font, "size"), name = face_get(font, "name"), style = face_get(font, "style");
    if (size.type == T_INTEGER) f.size = int(std::clamp<int64_t>(size.i, 6, 1000));
    if (name.type == T_STRING) {
        f.name = value_text(name);
        if (f.name.size() > 127) f.name.resize(127);
    }
    f.bold = has_word(style, "bold");
    f.italic = has_word(style, "italic");
    f.underline = has_word(style, "underline");
    return f;
}

// The canvas pixels being painted, and where the current face sits in
// them: its origin and its clip (exclusive), in buffer pixels.
struct Target {
    ImageBuffer* buf;
    int64_t ox, oy;
    int64_t cx1, cy1, cx2, cy2;
    int64_t bx, by;       // the buffer's place in the canvas
    const Context* root;  // the canvas's face
};

// Where each nested face was last painted, by canvas: a face that moves and
// is shown again repaints its old place too. Only compared, never followed.
struct PlaceKey {
    const void* root;
    const void* face;
    bool operator==(const PlaceKey& o) const { return root == o.root && face == o.face; }
};
struct PlaceHash {
    size_t operator()(const PlaceKey& k) const {
        return std::hash<const void*>()(k.root) * 31 + std::hash<const void*>()(k.face);
    }
};
struct Place {
    int64_t x, y, w, h;
};
std::unordered_map<PlaceKey, Place, PlaceHash> g_places;
constexpr size_t MAX_PLACES = 100000;

bool empty_clip(const Target& t) { return t.cx1 >= t.cx2 || t.cy1 >= t.cy2; }

// Opaque fill of a rectangle given in face pixels.
void fill_rect(const Target& t, int64_t x, int64_t y, int64_t w, int64_t h, Rgb c) {
    int64_t x1 = std::max(t.ox + x, t.cx1), y1 = std::max(t.oy + y, t.cy1);
    int64_t x2 = std::min(t.ox + x + w, t.cx2), y2 = std::min(t.oy + y + h, t.cy2);
    if (x1 >= x2 || y1 >= y2) return;
    uint8_t px[4] = {c.r, c.g, c.b, 0};
    uint32_t v;
    std::memcpy(&v, px, 4);
    for (int64_t r = y1; r < y2; r++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(t.buf->pixels) + size_t(r) * size_t(t.buf->width);
        std::fill(row + x1, row + x2, v);
    }
}

void blend(const Target& t, const ImageBuffer* img, int64_t x, int64_t y, int64_t w, int64_t h) {
    blend_scaled_clipped(t.buf, img, t.ox + x, t.oy + y, w, h, t.cx1, t.cy1, t.cx2, t.cy2);
}

DrawState clip_state(const Target& t) {
    DrawState st;
    st.clip = true;
    st.x1 = int32_t(t.cx1), st.y1 = int32_t(t.cy1), st.x2 = int32_t(t.cx2 - 1), st.y2 = int32_t(t.cy2 - 1);
    return st;
}

void paint_image_placed(const Target& t, const ImageBuffer* img, const ScreenEffects& fx, const Value& effect,
                        int64_t W, int64_t H) {
    int64_t iw = img->width, ih = img->height;
    int64_t cx, cy;
    if (effect_crop(effect, &cx, &cy)) {
        blend(t, img, -cx, -cy, iw, ih);
    } else if (fx.tile || has_word(effect, "tile-view")) {
        blend_tiled_clipped(t.buf, img, t.ox, t.oy, W, H, t.cx1, t.cy1, t.cx2, t.cy2);
    } else if (!fx.fit && (W < iw || H < ih)) {
        blend(t, img, (W - iw) / 2, (H - ih) / 2, iw, ih);
    } else {
        blend(t, img, 0, 0, W, H);
    }
}

// One line of laid-out text: a byte range of the expanded text.
struct Line {
    std::string text;
    int64_t width;
};

void layout_lines(const std::string& text, const TextFont& tf, int64_t tab, bool wrap, int64_t wrap_w,
                  std::vector<Line>* out) {
    Advances adv = text_advances(tf);
    int64_t space = adv.w[uint8_t(' ')] < 1 ? 4 : adv.w[uint8_t(' ')];
    size_t start = 0;
    while (start <= text.size()) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos) lf = text.size();
        // Tabs become spaces up to the next tab stop.
        std::string line;
        int64_t run = 0;
        for (size_t i = start; i < lf; i++) {
            uint8_t c = uint8_t(text[i]);
            if (c == '\t') {
                int64_t stop = (run / tab + 1) * tab;
                do line += ' ', run += space;
                while (run < stop);
            } else if (c != '\r') {
                line += char(c), run += adv.w[c];
            }
        }
        if (!wrap) {
            out->push_back({line, text_run_width(tf, (const uint8_t*)line.data(), line.size())});
        } else {
            size_t s = 0;
            bool broke = false;
            do {
                // Widths grow by the advances: the first counts in full, later ones minus 2.
                size_t i = s, last_space = std::string::npos, end = line.size();
                int64_t w = 0;
                for (; i < line.size(); i++) {
                    uint8_t c = uint8_t(line[i]);
                    w += i == s ? adv.w[c] : std::max<int64_t>(adv.w[c] - 2, 0);
                    if (c == ' ') last_space = i;
                    if (w > wrap_w) {
                        if (last_space != std::string::npos && last_space > s) end = last_space;
                        else if (i > s) end = i;
                        else end = i + 1;
                        break;
                    }
                }
                if (i == line.size()) end = line.size();
                std::string part = line.substr(s, end - s);
                if (!(broke && part.find_first_not_of(' ') == std::string::npos && end == line.size()))
                    out->push_back({part, text_run_width(tf, (const uint8_t*)part.data(), part.size())});
                s = end;
                while (s < line.size() && line[s] == ' ') s++;
                broke = true;
            } while (s < line.size());
        }
        start = lf + 1;
    }
}

// Lays a coverage mask (mw x mh, top left at buffer pixel (mx, my)) over
// the target in a colour, within the clip.
void blend_mask(const Target& t, const uint8_t* mask, int64_t mw, int64_t mh, int64_t mx, int64_t my, Rgb c) {
    int64_t x1 = std::max(t.cx1, mx), y1 = std::max(t.cy1, my);
    int64_t x2 = std::min(t.cx2, mx + mw), y2 = std::min(t.cy2, my + mh);
    for (int64_t r = y1; r < y2; r++) {
        const uint8_t* m = mask + size_t(r - my) * size_t(mw) + size_t(x1 - mx);
        uint8_t* p = t.buf->pixels + (size_t(r) * size_t(t.buf->width) + size_t(x1)) * 4;
        for (int64_t k = x1; k < x2; k++, p += 4, m++) {
            unsigned a = *m;
            if (!a) continue;
            p[0] = uint8_t((c.r * a + p[0] * (255 - a) + 127) / 255);
            p[1] = uint8_t((c.g * a + p[1] * (255 - a) + 127) / 255);
            p[2] = uint8_t((c.b * a + p[2] * (255 - a) + 127) / 255);
            p[3] = uint8_t(p[3] * (255 - a) / 255);
        }
    }
}

// The ink of a line of text in a font, kept between paints: shaping text
// costs far more than laying its mask, and most repaints show the same
// texts again. The mask's top left lies at (-pad, -pad) from the text's.
struct TextInk {
    int64_t pad, w, h;
    std::vector<uint8_t> mask;
};
std::unordered_map<std::string, TextInk> g_inks;
size_t g_ink_bytes = 0;
constexpr size_t MAX_INK_BYTES = size_t(32) << 20;
constexpr int64_t MAX_INK_PIXELS = int64_t(1) << 22;

const TextInk* text_ink(const plat::FontSpec& f, const std::string& text) {
    std::string key = f.name;
    key += '\0';
    key += std::to_string(f.size) + (f.bold ? "b" : "") + (f.italic ? "i" : "") + (f.underline ? "u" : "");
    key += '\0';
    key += text;
    auto it = g_inks.find(key);
    if (it != g_inks.end()) return &it->second;
    int tw = 0, th = 0;
    plat::text_extent(f, text.c_str(), &tw, &th);
    // Glyphs may reach past the text's logical box (slants, accents).
    int64_t pad = f.size / 2 + 2;
    int64_t w = int64_t(tw) + 2 * pad, h = int64_t(th) + 2 * pad;
    if (tw < 0 || th < 0 || w * h > MAX_INK_PIXELS) return nullptr;
    if (g_ink_bytes + size_t(w * h) > MAX_INK_BYTES) g_inks.clear(), g_ink_bytes = 0;
    TextInk ink{pad, w, h, std::vector<uint8_t>(size_t(w * h), 0)};
    plat::text_mask(f, text.c_str(), int(pad), int(pad), ink.mask.data(), int(w), int(h));
    g_ink_bytes += size_t(w * h) + key.size();
    return &g_inks.emplace(std::move(key), std::move(ink)).first->second;
}

// One line of text with its top left at face pixel (x, y).
void text_line(const Target& t, const plat::FontSpec& f, const std::string& text, int64_t x, int64_t y,
               int64_t line_h, Rgb c) {
    if (const TextInk* ink = text_ink(f, text)) {
        blend_mask(t, ink->mask.data(), ink->w, ink->h, t.ox + x - ink->pad, t.oy + y - ink->pad, c);
        return;
    }
    // Too large to keep: only the part inside the clip is drawn.
    int64_t reach = std::max<int64_t>(line_h, f.size);
    int64_t x1 = t.cx1, x2 = t.cx2;
    int64_t y1 = std::max(t.cy1, t.oy + y - reach / 2), y2 = std::min(t.cy2, t.oy + y + 2 * reach);
    if (x1 >= x2 || y1 >= y2) return;
    int64_t mw = x2 - x1, mh = y2 - y1;
    std::vector<uint8_t> mask(size_t(mw) * size_t(mh), 0);
    plat::text_mask(f, text.c_str(), clampc(t.ox + x - x1), clampc(t.oy + y - y1), mask.data(), int(mw), int(mh));
    blend_mask(t, mask.data(), mw, mh, x1, y1, c);
}

void paint_face_text(const Target& t, const Value& face, int64_t W, int64_t H) {
    std::string text = face_text(face);
    if (text.empty()) return;
    if (text.size() > MAX_TEXT) text.resize(MAX_TEXT);
    Value font = face_get(face, "font"), para = face_get(face, "para");
    Rgb color{0, 0, 0};
    bool center = false, right = false, middle = false, bottom = false;
    int64_t sx = 0, sy = 0;
    if (font.type == T_OBJECT) {
        Value fc = face_get(font, "color");
        if (fc.type == T_TUPLE) color = Rgb{fc.bytes[0], fc.bytes[1], fc.bytes[2]};
        Value a = face_get(font, "align"), v = face_get(font, "valign"), sh = face_get(font, "shadow");
        center = is_word(a, "center"), right = is_word(a, "right");
        middle = is_word(v, "middle"), bottom = is_word(v, "bottom");
        if (sh.type == T_PAIR) sx = clampc(sh.pair.x), sy = clampc(sh.pair.y);
    }
    Rgb shadow{uint8_t(color.r / 4), uint8_t(color.g / 4), uint8_t(color.b / 4)};
    int64_t ox = 0, oy = 0, mx = 0, my = 0, tab = 40;
    bool wrap = false;
    if (para.type == T_OBJECT) {
        Value o = face_get(para, "origin"), m = face_get(para, "margin"), tb = face_get(para, "tabs"),
              w = face_get(para, "wrap?");
        ox = oy = mx = my = 2;
        if (o.type == T_PAIR) ox = o.pair.x, oy = o.pair.y;
        if (m.type == T_PAIR) mx = m.pair.x, my = m.pair.y;
        if (tb.type == T_INTEGER && tb.i > 0) tab = std::min<int64_t>(tb.i, TEXT_MAX_TAB);
        wrap = w.type == T_LOGIC ? w.i != 0 : true;
    }
    ox = clampc(ox), oy = clampc(oy), mx = clampc(mx), my = clampc(my);
    TextFont tf = face_text_font(face);
    int64_t line_h = std::max<int64_t>(text_line_height(tf.size), 6);
    int64_t wrap_w = std::max<int64_t>(para.type == T_OBJECT ? W - ox - mx : W, 8);
    std::vector<Line> lines;
    layout_lines(text, tf, tab, wrap, wrap_w, &lines);
    int64_t total = line_h * int64_t(lines.size());
    int64_t y = oy;
    if (middle) y = std::max(oy, oy + (H - oy - my - total) / 2);
    else if (bottom) y = std::max(oy, H - my - total);
    plat::FontSpec f = font_spec(font);
    for (const Line& l : lines) {
        if (y >= H || t.oy + y - line_h >= t.cy2) break;  // lines below the face show nothing
        if (y + line_h > 0 && t.oy + y + 2 * line_h > t.cy1) {
            int64_t x = center ? (wrap_w - l.width) / 2 + ox : right ? ox + wrap_w - l.width : ox;
            if (sx || sy) text_line(t, f, l.text, x + sx, y + sy, line_h, shadow);
            text_line(t, f, l.text, x, y, line_h, color);
        }
        y += line_h;
    }
}

void paint_face(const Target& t, const Value& face, int64_t W, int64_t H, int depth);
// Paints one of the `remaining` faces left in a pane with a fair share of
// what is left of both limits, handing back what it did not use: a face
// that holds itself many times exhausts its own share, not its siblings'.
void paint_share(const Target& t, const Value& child, int64_t pw, int64_t ph, int depth, int64_t remaining);

void paint_nested(const Target& t, const Value& child, int64_t pw, int64_t ph, int depth) {
    if (child.type != T_OBJECT) return;
    Value vis = face_get(child, "visible?");
    if (vis.type == T_LOGIC && !vis.i) return;
    Value size = face_get(child, "size"), off = face_get(child, "offset");
    if (size.type != T_PAIR || size.pair.x <= 0 || size.pair.y <= 0) return;
    int64_t ox = off.type == T_PAIR ? off.pair.x : 0, oy = off.type == T_PAIR ? off.pair.y : 0;
    if (ox >= pw || oy >= ph) return;
    if (ox + size.pair.x <= 0 || oy + size.pair.y <= 0) return;  // wholly left of or above the parent
    ox = clampc(ox), oy = clampc(oy);
    int64_t w = clampc(size.pair.x), h = clampc(size.pair.y);
    Target k = t;
    k.ox = t.ox + ox, k.oy = t.oy + oy;
    // A face outside the part being repainted is left alone, feel and all.
    if (k.ox >= t.buf->width || k.oy >= t.buf->height || k.ox + w <= 0 || k.oy + h <= 0) return;
    k.cx1 = std::max(t.cx1, k.ox), k.cy1 = std::max(t.cy1, k.oy);
    k.cx2 = std::min(t.cx2, k.ox + w), k.cy2 = std::min(t.cy2, k.oy + h);
    if (--g_faces_left < 0) return;
    if (k.cx1 < k.cx2 && k.cy1 < k.cy2 && (g_pixels_left -= (k.cx2 - k.cx1) * (k.cy2 - k.cy1)) < 0) return;
    if (g_places.size() >= MAX_PLACES) g_places.clear();
    g_places[PlaceKey{t.root, child.obj.ctx}] = Place{k.ox + t.bx, k.oy + t.by, w, h};
    Value redraw = face_get(face_get(child, "feel"), "redraw");
    if (redraw.type == T_FUNCTION || redraw.type == T_NATIVE) {
        Value args[3] = {child, make_word(T_WORD, "draw"), make_integer(0)};
        Value ignored;
        call_feel(redraw, args, 3, &ignored);
    }
    paint_face(k, child, w, h, depth + 1);
}

void paint_share(const Target& t, const Value& child, int64_t pw, int64_t ph, int depth, int64_t remaining) {
    remaining = std::max<int64_t>(remaining, 1);
    int64_t faces = g_faces_left / remaining, pixels = g_pixels_left / remaining;
    int64_t faces_kept = g_faces_left - faces, pixels_kept = g_pixels_left - pixels;
    g_faces_left = faces, g_pixels_left = pixels;
    paint_nested(t, child, pw, ph, depth);
    g_faces_left = std::max<int64_t>(g_faces_left, 0) + faces_kept;
    g_pixels_left = std::max<int64_t>(g_pixels_left, 0) + pixels_kept;
}

void paint_face(const Target& t, const Value& face, int64_t W, int64_t H, int depth) {
    Value color = face_get(face, "color");
    if (color.type == T_TUPLE) fill_rect(t, 0, 0, W, H, Rgb{color.bytes[0], color.bytes[1], color.bytes[2]});

    Value effect = face_get(face, "effect");
    ScreenEffects fx = effect_scan(effect);
    if (fx.gradient && !empty_clip(t)) {
        for (int64_t y = std::max<int64_t>(0, t.cy1 - t.oy); y < H && t.oy + y < t.cy2; y++)
            fill_rect(t, 0, y, W, 1, gradient_row(fx.gradient_from, fx.gradient_to, y, H));
    }
    if (fx.arrow && !empty_clip(t)) {
        int64_t xs[7], ys[7];
        arrow_polygon(W, H, fx.arrow_ratio, fx.arrow_angle, xs, ys);
        for (int i = 0; i < 7; i++) xs[i] += t.ox, ys[i] += t.oy;
        DrawState st = clip_state(t);
        fill_polygon_aliased(t.buf, st, xs, ys, 7, fx.arrow_color);
        for (int i = 0; i < 7; i++)
            aliased_line(t.buf, st, xs[i], ys[i], xs[(i + 1) % 7], ys[(i + 1) % 7], 1, fx.arrow_color);
    }

    if (fx.draw.type == T_BLOCK && !empty_clip(t) && W * H <= MAX_DRAW_PIXELS) {
        // The commands draw over what the face shows so far, as `to image!`
        // draws them over its colour: anti-aliased edges blend with the
        // pixels beneath instead of with a transparent black that would
        // darken them when composited.
        Value img = new_image(int32_t(W), int32_t(H));
        ImageBuffer* buf = img.img.buf;
        uint8_t* px = buf->pixels;
        for (size_t i = 0, n = size_t(W) * size_t(H); i < n; i++, px += 4) px[3] = 255;
        size_t row = size_t(t.cx2 - t.cx1) * 4;
        auto face_px = [&](int64_t r) { return buf->pixels + (size_t(r - t.oy) * size_t(W) + size_t(t.cx1 - t.ox)) * 4; };
        auto canvas_px = [&](int64_t r) { return t.buf->pixels + (size_t(r) * size_t(t.buf->width) + size_t(t.cx1)) * 4; };
        for (int64_t r = t.cy1; r < t.cy2; r++) std::memcpy(face_px(r), canvas_px(r), row);
        draw_run(buf, fx.draw);
        for (int64_t r = t.cy1; r < t.cy2; r++) std::memcpy(canvas_px(r), face_px(r), row);
    }

    Value edge = face_get(face, "edge");
    Value esize = face_get(edge, "size");
    if (edge.type == T_OBJECT && esize.type == T_PAIR && (esize.pair.x > 0 || esize.pair.y > 0) && W > 2 &&
        H > 2) {
        Value ec = face_get(edge, "color");
        Rgb c = ec.type == T_TUPLE ? Rgb{ec.bytes[0], ec.bytes[1], ec.bytes[2]} : Rgb{110, 120, 130};
        fill_rect(t, 1, 1, W - 2, 1, c), fill_rect(t, 1, H - 2, W - 2, 1, c);
        fill_rect(t, 1, 1, 1, H - 2, c), fill_rect(t, W - 2, 1, 1, H - 2, c);
    }

    Value image = face_get(face, "image");
    if (image.type == T_IMAGE && image.img.buf && image.img.buf->width > 0 && image.img.buf->height > 0 &&
        !empty_clip(t)) {
        const ImageBuffer* own = image.img.buf;
        const ImageBuffer* shown = own;
        Value piped = effect_pipeline(own, effect);
        if (piped.type == T_IMAGE) {
            shown = piped.img.buf;
        } else if (fx.emboss) {
            Value copy = new_image(own->width, own->height);
            std::memcpy(copy.img.buf->pixels, own->pixels, size_t(own->width) * size_t(own->height) * 4);
            emboss(copy.img.buf);
            shown = copy.img.buf;
        }
        paint_image_placed(t, shown, fx, effect, W, H);
    }

    if (!empty_clip(t)) paint_face_text(t, face, W, H);

    if (depth >= MAX_PAINT_DEPTH) return;
    Value pane = face_get(face, "pane");
    if (pane.type == T_BLOCK && pane.ser.s) {
        // A feel may change the block while it paints: read it afresh each time.
        for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail; i++)
            paint_share(t, pane.ser.s->values[i], W, H, depth, pane.ser.s->tail - i);
    } else if (pane.type == T_OBJECT) {
        paint_share(t, pane, W, H, depth, 1);
    } else if (pane.type == T_FUNCTION || pane.type == T_NATIVE) {
        for (int n = 1; n <= MAX_PANE_CALLS; n++) {
            Value args[2] = {face, make_integer(n)};
            Value got;
            if (!call_feel(pane, args, 2, &got) || got.type != T_OBJECT) break;
            paint_share(t, got, W, H, depth, MAX_PANE_CALLS - n + 1);
        }
    }
}

}  // namespace

void face_paint(ImageBuffer* buf, int64_t bx, int64_t by, const Value& face, int w, int h) {
    if (face.type != T_OBJECT || w <= 0 || h <= 0 || !buf) return;
    g_faces_left = MAX_FACES_PER_PAINT;
    int64_t area = std::max<int64_t>(int64_t(buf->width) * buf->height, 1 << 16);
    g_pixels_left = std::max(4 * area, std::min(MAX_COVER * area, MAX_COVER_PIXELS));
    Target t{buf, -bx, -by, 0, 0, 0, 0, bx, by, face.obj.ctx};
    t.cx1 = std::max<int64_t>(0, -bx), t.cy1 = std::max<int64_t>(0, -by);
    t.cx2 = std::min<int64_t>(buf->width, w - bx), t.cy2 = std::min<int64_t>(buf->height, h - by);
    paint_face(t, face, w, h, 0);
}

bool face_last_place(const Value& canvas_face, const Value& face, int64_t* x, int64_t* y, int64_t* w, int64_t* h) {
    if (canvas_face.type != T_OBJECT || face.type != T_OBJECT) return false;
    auto it = g_places.find(PlaceKey{canvas_face.obj.ctx, face.obj.ctx});
    if (it == g_places.end()) return false;
    *x = it->second.x, *y = it->second.y, *w = it->second.w, *h = it->second.h;
    return true;
}

}  // namespace tv
