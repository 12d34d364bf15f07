// The screen painter: a canvas's face and the faces nested in it painted
// straight onto the canvas through the windowing layer's drawing calls.
// Pixel work (effects, DRAW) is done in memory and composited; text is
// laid out with the built-in metrics and drawn in the face's real font,
// clipped to the face so wider glyphs never spill into a neighbour.
#include "view/face_paint.h"

#include <algorithm>
#include <cstring>
#include <string>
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
constexpr int MAX_TILES = 100000;
// A pane may list a face many times or hold itself, so a tree can name far
// more faces than it has; one paint draws at most this many.
constexpr int MAX_FACES_PER_PAINT = 20000;
int g_faces_left = 0;

int clampc(int64_t v) { return int(std::clamp<int64_t>(v, -MAX_COORD, MAX_COORD)); }

plat::Color rgb(const Value& v, plat::Color dflt) {
    return v.type == T_TUPLE ? plat::Color{v.bytes[0], v.bytes[1], v.bytes[2]} : dflt;
}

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

void paint_image_placed(plat::Painter* p, const ImageBuffer* img, const ScreenEffects& fx, const Value& effect,
                        int W, int H) {
    int iw = img->width, ih = img->height;
    int64_t cx, cy;
    if (effect_crop(effect, &cx, &cy)) {
        plat::paint_image(p, img, 0, 0, iw, ih, clampc(-cx), clampc(-cy), iw, ih);
    } else if (fx.tile || has_word(effect, "tile-view")) {
        int n = 0;
        for (int y = 0; y < H && n < MAX_TILES; y += ih)
            for (int x = 0; x < W && n < MAX_TILES; x += iw, n++) plat::paint_image(p, img, 0, 0, iw, ih, x, y, iw, ih);
    } else if (!fx.fit && (W < iw || H < ih)) {
        plat::paint_image(p, img, 0, 0, iw, ih, (W - iw) / 2, (H - ih) / 2, iw, ih);
    } else {
        plat::paint_image(p, img, 0, 0, iw, ih, 0, 0, W, H);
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

void paint_face_text(plat::Painter* p, const Value& face, int W, int H) {
    std::string text = face_text(face);
    if (text.empty()) return;
    if (text.size() > MAX_TEXT) text.resize(MAX_TEXT);
    Value font = face_get(face, "font"), para = face_get(face, "para");
    plat::Color color{0, 0, 0};
    bool center = false, right = false, middle = false, bottom = false;
    int64_t sx = 0, sy = 0;
    if (font.type == T_OBJECT) {
        color = rgb(face_get(font, "color"), color);
        Value a = face_get(font, "align"), v = face_get(font, "valign"), sh = face_get(font, "shadow");
        center = is_word(a, "center"), right = is_word(a, "right");
        middle = is_word(v, "middle"), bottom = is_word(v, "bottom");
        if (sh.type == T_PAIR) sx = sh.pair.x, sy = sh.pair.y;
    }
    plat::Color shadow{uint8_t(color.r / 4), uint8_t(color.g / 4), uint8_t(color.b / 4)};
    int64_t ox = 0, oy = 0, mx = 0, my = 0, tab = 40;
    bool wrap = false;
    if (para.type == T_OBJECT) {
        Value o = face_get(para, "origin"), m = face_get(para, "margin"), t = face_get(para, "tabs"),
              w = face_get(para, "wrap?");
        ox = oy = mx = my = 2;
        if (o.type == T_PAIR) ox = o.pair.x, oy = o.pair.y;
        if (m.type == T_PAIR) mx = m.pair.x, my = m.pair.y;
        if (t.type == T_INTEGER && t.i > 0) tab = std::min<int64_t>(t.i, TEXT_MAX_TAB);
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
    plat::paint_save(p);
    plat::paint_clip(p, 0, 0, W, H);
    for (const Line& l : lines) {
        if (y >= H) break;  // lines below the face show nothing
        if (y + line_h > 0) {
            int64_t x = center ? (wrap_w - l.width) / 2 + ox : right ? ox + wrap_w - l.width : ox;
            if (sx || sy)
                plat::paint_text(p, f, shadow, clampc(x + sx), clampc(y + sy), 0, plat::TA_LEFT, l.text.c_str());
            plat::paint_text(p, f, color, clampc(x), clampc(y), 0, plat::TA_LEFT, l.text.c_str());
        }
        y += line_h;
    }
    plat::paint_restore(p);
}

void paint_face(plat::Painter* p, const Value& face, int W, int H, int depth);

void paint_nested(plat::Painter* p, const Value& child, int pw, int ph, int depth) {
    if (child.type != T_OBJECT) return;
    Value vis = face_get(child, "visible?");
    if (vis.type == T_LOGIC && !vis.i) return;
    Value size = face_get(child, "size"), off = face_get(child, "offset");
    if (size.type != T_PAIR || size.pair.x <= 0 || size.pair.y <= 0) return;
    int64_t ox = off.type == T_PAIR ? off.pair.x : 0, oy = off.type == T_PAIR ? off.pair.y : 0;
    if (ox >= pw || oy >= ph) return;
    if (ox + size.pair.x <= 0 || oy + size.pair.y <= 0) return;  // wholly left of or above the parent
    if (--g_faces_left < 0) return;
    Value redraw = face_get(face_get(child, "feel"), "redraw");
    if (redraw.type == T_FUNCTION || redraw.type == T_NATIVE) {
        Value args[3] = {child, make_word(T_WORD, "draw"), make_integer(0)};
        Value ignored;
        call_feel(redraw, args, 3, &ignored);
    }
    int w = clampc(size.pair.x), h = clampc(size.pair.y);
    plat::paint_save(p);
    plat::paint_translate(p, clampc(ox), clampc(oy));
    plat::paint_clip(p, 0, 0, w, h);
    paint_face(p, child, w, h, depth + 1);
    plat::paint_restore(p);
}

void paint_face(plat::Painter* p, const Value& face, int W, int H, int depth) {
    Value color = face_get(face, "color");
    if (color.type == T_TUPLE) plat::paint_fill_rect(p, 0, 0, W, H, rgb(color, {0, 0, 0}));

    Value effect = face_get(face, "effect");
    ScreenEffects fx = effect_scan(effect);
    if (fx.gradient && W > 0 && H > 0) {
        // One column of rows stretched across: one blit instead of a fill per row.
        Value col = new_image(1, H);
        uint8_t* px = col.img.buf->pixels;
        for (int r = 0; r < H; r++, px += 4) {
            Rgb c = gradient_row(fx.gradient_from, fx.gradient_to, r, H);
            px[0] = c.r, px[1] = c.g, px[2] = c.b, px[3] = 0;
        }
        plat::paint_image(p, col.img.buf, 0, 0, 1, H, 0, 0, W, H);
    }
    if (fx.arrow && W > 0 && H > 0) {
        int64_t xs[7], ys[7];
        arrow_polygon(W, H, fx.arrow_ratio, fx.arrow_angle, xs, ys);
        int ix[7], iy[7];
        for (int i = 0; i < 7; i++) ix[i] = clampc(xs[i]), iy[i] = clampc(ys[i]);
        plat::Color c{fx.arrow_color.r, fx.arrow_color.g, fx.arrow_color.b};
        plat::paint_polygon(p, ix, iy, 7, c, true, c, 1);
    }

    if (fx.draw.type == T_BLOCK && W > 0 && H > 0 && int64_t(W) * H <= MAX_DRAW_PIXELS) {
        Value img = new_image(W, H);
        ImageBuffer* buf = img.img.buf;
        uint8_t* px = buf->pixels;
        for (size_t i = 0, n = size_t(W) * size_t(H); i < n; i++, px += 4) px[3] = 255;
        draw_run(buf, fx.draw);
        plat::paint_image(p, buf, 0, 0, W, H, 0, 0, W, H);
    }

    Value edge = face_get(face, "edge");
    Value esize = face_get(edge, "size");
    if (edge.type == T_OBJECT && esize.type == T_PAIR && (esize.pair.x > 0 || esize.pair.y > 0))
        plat::paint_rect_outline(p, 1, 1, W - 2, H - 2, rgb(face_get(edge, "color"), {110, 120, 130}));

    Value image = face_get(face, "image");
    if (image.type == T_IMAGE && image.img.buf && image.img.buf->width > 0 && image.img.buf->height > 0) {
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
        paint_image_placed(p, shown, fx, effect, W, H);
    }

    paint_face_text(p, face, W, H);

    if (depth >= MAX_PAINT_DEPTH) return;
    Value pane = face_get(face, "pane");
    if (pane.type == T_BLOCK && pane.ser.s) {
        // A feel may change the block while it paints: read it afresh each time.
        for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail; i++)
            paint_nested(p, pane.ser.s->values[i], W, H, depth);
    } else if (pane.type == T_OBJECT) {
        paint_nested(p, pane, W, H, depth);
    } else if (pane.type == T_FUNCTION || pane.type == T_NATIVE) {
        for (int n = 1; n <= MAX_PANE_CALLS; n++) {
            Value args[2] = {face, make_integer(n)};
            Value got;
            if (!call_feel(pane, args, 2, &got) || got.type != T_OBJECT) break;
            paint_nested(p, got, W, H, depth);
        }
    }
}

}  // namespace

void face_paint(plat::Painter* p, const Value& face, int w, int h) {
    if (face.type != T_OBJECT || w <= 0 || h <= 0) return;
    g_faces_left = MAX_FACES_PER_PAINT;
    paint_face(p, face, w, h, 0);
}

}  // namespace tv
