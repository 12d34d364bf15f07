// Face-to-image rendering: a face and its pane tree painted into a new
// image in memory, with no window. Simpler than the screen painter: images
// are always fitted, text is the bitmap font centred in the face, and only
// the pipeline, crop and draw effects apply.
//
// Each face is painted into its own image (starting fully transparent) and
// blended onto its parent at its offset. Nesting stops at depth 9. Since a
// pane may list one face many times, or a face inside itself, a tree can
// name far more faces than it holds; one conversion therefore paints at most
// MAX_FACES faces and MAX_PIXELS pixels, and the faces past either limit are
// skipped like faces that do not render.
#include <algorithm>
#include <cstring>

#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbol.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "natives/convert.h"

namespace tv {

namespace {

constexpr int MAX_DEPTH = 9;
constexpr int64_t MAX_FACES = 100000;
constexpr int64_t MAX_PIXELS = int64_t(1) << 30;
// One face's image: the largest image `make image!` makes.
constexpr int64_t MAX_FACE_SIDE = int64_t(1) << 20;
constexpr int64_t MAX_FACE_PIXELS = int64_t(1) << 25;

struct Fields {
    uint32_t size, image, color, effect, edge, text, font, pane, offset;
};

const Fields& fields() {
    static const Fields f = [] {
        auto c = [](const char* t) { return sym_canon(intern(t)); };
        return Fields{c("size"), c("image"), c("color"), c("effect"), c("edge"),
                      c("text"), c("font"), c("pane"), c("offset")};
    }();
    return f;
}

Value field(const Value& obj, uint32_t canon) {
    if (obj.type != T_OBJECT || !obj.obj.ctx) return make_none();
    int32_t k = context_find(obj.obj.ctx, canon);
    return k >= 0 ? obj.obj.ctx->values[k] : make_none();
}

struct Budget {
    int64_t faces = 0, pixels = 0;
};

void set_alpha(ImageBuffer* img, uint8_t a) {
    uint8_t* p = img->pixels;
    for (size_t i = 0, n = size_t(img->width) * size_t(img->height); i < n; i++, p += 4) p[3] = a;
}

void fill(ImageBuffer* img, Rgb c) {
    uint8_t px[4] = {c.r, c.g, c.b, 0};
    uint32_t v;
    std::memcpy(&v, px, 4);
    uint32_t* p = reinterpret_cast<uint32_t*>(img->pixels);
    std::fill(p, p + size_t(img->width) * size_t(img->height), v);
}

// The bitmap text of a face, centred: a string on one line, a block of
// strings one per line.
void paint_text(ImageBuffer* img, const Value& text, const Value& font) {
    int64_t s = 1;
    Value size = field(font, fields().size);
    if (size.type == T_INTEGER || size.type == T_DECIMAL) {
        int64_t n = size.type == T_INTEGER ? size.i : int64_t(std::clamp(size.d, -1e9, 1e9));
        if (n >= 5) s = std::min<int64_t>((n + 4) / 9, 8);
    }
    Value color = field(font, fields().color);
    Rgb c = color.type == T_TUPLE ? Rgb{color.bytes[0], color.bytes[1], color.bytes[2]} : Rgb{0, 0, 0};
    int64_t w = img->width, h = img->height, g = 8 * s;
    int64_t top = h - g < -1 ? 0 : (h - g) / 2;
    DrawState st;
    auto line = [&](const Value& str, int64_t y) {
        const char* t = value_text(str);
        int64_t n = int64_t(std::strlen(t));
        int64_t room = w - FONT_ADVANCE * s * n;
        int64_t x = room < -1 ? 0 : room / 2;
        bitmap_text(img, st, double(x), double(y), t, s, c);
    };
    if (is_string_type(text.type)) {
        line(text, top);
    } else if (text.type == T_BLOCK && text.ser.s) {
        int64_t y = top;
        for (int32_t k = std::max(text.index, 0); k < text.ser.s->tail; k++, y += FONT_LINE_HEIGHT * s) {
            if (y >= h) break;  // lines below the face draw nothing
            const Value& e = text.ser.s->values[k];
            if (is_string_type(e.type)) line(e, y);
        }
    }
}

ImageBuffer* render(const Value& face, int depth, Budget* budget);

void render_child(ImageBuffer* out, const Value& child, int depth, Budget* budget) {
    if (child.type != T_OBJECT) return;
    Value off = field(child, fields().offset);
    int64_t ox = off.type == T_PAIR ? off.pair.x : 0, oy = off.type == T_PAIR ? off.pair.y : 0;
    // A child wholly outside its parent shows nothing: it is not painted.
    Value size = field(child, fields().size);
    if (size.type == T_PAIR && (ox >= out->width || oy >= out->height)) return;
    if (size.type == T_PAIR && size.pair.x >= 1 && size.pair.y >= 1 &&
        (ox + size.pair.x <= 0 || oy + size.pair.y <= 0))
        return;
    ImageBuffer* img = render(child, depth + 1, budget);
    if (img) blend_scaled(out, img, ox, oy, img->width, img->height);
}

ImageBuffer* render(const Value& face, int depth, Budget* budget) {
    if (face.type != T_OBJECT || depth >= MAX_DEPTH) return nullptr;
    const Fields& f = fields();
    Value size = field(face, f.size), image = field(face, f.image);
    const ImageBuffer* own = image.type == T_IMAGE ? image.img.buf : nullptr;
    int64_t w = 1, h = 1;
    if (size.type == T_PAIR) {
        w = std::max<int64_t>(size.pair.x, 1), h = std::max<int64_t>(size.pair.y, 1);
        if (own && (size.pair.x < 1 || size.pair.y < 1)) w = own->width, h = own->height;
    }
    bool too_big = w > MAX_FACE_SIDE || h > MAX_FACE_SIDE || w * h > MAX_FACE_PIXELS;
    if (depth > 0 && (too_big || budget->faces >= MAX_FACES || budget->pixels + w * h > MAX_PIXELS))
        return nullptr;
    budget->faces++;
    if (!too_big) budget->pixels += w * h;       // a huge top face goes no further:
    ImageBuffer* out = new_image(w, h).img.buf;  // this raises out-of-range for it
    set_alpha(out, 255);

    Value color = field(face, f.color);
    if (color.type == T_TUPLE) fill(out, Rgb{color.bytes[0], color.bytes[1], color.bytes[2]});

    Value effect = field(face, f.effect);
    if (own) {
        Value piped = effect_pipeline(own, effect);
        const ImageBuffer* src = piped.type == T_IMAGE ? piped.img.buf : own;
        ImageBuffer* layer = new_image(w, h).img.buf;
        set_alpha(layer, 255);
        int64_t cx, cy;
        if (effect_crop(effect, &cx, &cy)) blend_scaled(layer, src, -cx, -cy, src->width, src->height);
        else blend_scaled(layer, src, 0, 0, w, h);
        blend_scaled(out, layer, 0, 0, w, h);
    }

    Value block = effect_draw_block(effect);
    if (block.type == T_BLOCK) draw_run(out, block);

    Value edge = field(face, f.edge);
    Value ecolor = field(edge, f.color), esize = field(edge, f.size);
    if (ecolor.type == T_TUPLE && esize.type == T_PAIR && (esize.pair.x > 0 || esize.pair.y > 0)) {
        Rgb c{ecolor.bytes[0], ecolor.bytes[1], ecolor.bytes[2]};
        DrawState st;
        for (int64_t x = 0; x < w; x++) set_pixel(out, st, x, 0, c), set_pixel(out, st, x, h - 1, c);
        for (int64_t y = 0; y < h; y++) set_pixel(out, st, 0, y, c), set_pixel(out, st, w - 1, y, c);
    }

    paint_text(out, field(face, f.text), field(face, f.font));

    Value pane = field(face, f.pane);
    if (pane.type == T_BLOCK && pane.ser.s) {
        for (int32_t k = std::max(pane.index, 0); k < pane.ser.s->tail; k++)
            render_child(out, pane.ser.s->values[k], depth, budget);
    } else if (pane.type == T_OBJECT) {
        render_child(out, pane, depth, budget);
    }
    return out;
}

}  // namespace

Value face_render(const Value& face) {
    Budget budget;
    ImageBuffer* img = render(face, 0, &budget);
    if (!img) return make_none();
    Value v = make_value(T_IMAGE);
    v.img.buf = img;
    return v;
}

Value face_to_image(const Value& face) { return face_render(face); }

}  // namespace tv
