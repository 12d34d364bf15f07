// size-text, textinfo, caret-to-offset and offset-to-caret: a face's text
// measured with the built-in metrics (view/text_measure.h), never with the
// windowing system's fonts, so layouts come out the same everywhere.
//
// A face's fields are all optional: a missing field, or one of another
// type, takes its default. Positions are counted from the text's index and
// results are positions in the same series.
#include <algorithm>
#include <cstring>

#include "core/context.h"
#include "core/native.h"
#include "core/series.h"
#include "core/symbol.h"
#include "view/text_measure.h"

namespace tv {

namespace {

struct Names {
    uint32_t text, para, font, size, origin, margin, tabs, wrap, offset;
    uint32_t start, num_chars;  // spellings of the line-info fields
};

const Names& names() {
    static const Names n = [] {
        auto c = [](const char* t) { return sym_canon(intern(t)); };
        return Names{c("text"), c("para"), c("font"), c("size"), c("origin"), c("margin"),
                     c("tabs"), c("wrap?"), c("offset"), intern("start"), intern("num-chars")};
    }();
    return n;
}

Value field(const Value& obj, uint32_t canon) {
    if (obj.type != T_OBJECT || !obj.obj.ctx) return make_none();
    int32_t k = context_find(obj.obj.ctx, canon);
    return k >= 0 ? obj.obj.ctx->values[k] : make_none();
}

int64_t coord(int64_t v) { return std::clamp(v, -TEXT_MAX_COORD, TEXT_MAX_COORD); }

// A pair field's components, 0x0 when the field is not a pair.
void pair_field(const Value& obj, uint32_t canon, int64_t* x, int64_t* y) {
    Value v = field(obj, canon);
    *x = v.type == T_PAIR ? coord(v.pair.x) : 0;
    *y = v.type == T_PAIR ? coord(v.pair.y) : 0;
}

// The face's text when it is a string: its bytes from the index on.
struct Text {
    bool ok = false;
    Value value;
    int32_t base = 0;  // the text's index, at least 0
    const uint8_t* p = nullptr;
    size_t n = 0;
};

Text face_text(const Value& face) {
    Text t;
    t.value = field(face, names().text);
    if (t.value.type != T_STRING || !t.value.ser.s) return t;
    const Series* s = t.value.ser.s;
    t.ok = true;
    t.base = std::max(t.value.index, 0);
    t.p = s->bytes + std::min(t.base, s->tail);
    t.n = size_t(std::max(s->tail - t.base, 0));
    return t;
}

// Where the caret's text origin is: para/origin plus font/offset.
void text_origin(const Value& face, int64_t* x, int64_t* y) {
    const Names& k = names();
    int64_t ox, oy, fx, fy;
    pair_field(field(face, k.para), k.origin, &ox, &oy);
    pair_field(field(face, k.font), k.offset, &fx, &fy);
    *x = ox + fx;
    *y = oy + fy;
}

// Start of line k (0 = the first): past k line feeds, or the start of the
// last line when the text has fewer.
size_t line_start(const Text& t, int64_t k) {
    size_t pos = 0;
    for (int64_t j = 0; j < k; j++) {
        const void* nl = std::memchr(t.p + pos, '\n', t.n - pos);
        if (!nl) break;
        pos = size_t(static_cast<const uint8_t*>(nl) - t.p) + 1;
    }
    return pos;
}

// Start of the line holding position pos.
size_t line_start_at(const Text& t, size_t pos) {
    while (pos > 0 && t.p[pos - 1] != '\n') pos--;
    return pos;
}

size_t line_end(const Text& t, size_t pos) {
    const void* nl = std::memchr(t.p + pos, '\n', t.n - pos);
    return nl ? size_t(static_cast<const uint8_t*>(nl) - t.p) : t.n;
}

// A string argument naming a place in the face's text: its position from
// the text's index, clamped to the text; false for any other value.
bool position_in(const Text& t, const Value& v, size_t* pos) {
    if (!is_string_type(v.type) || v.ser.s != t.value.ser.s) return false;
    int64_t p = int64_t(v.index) - t.base;
    *pos = size_t(std::clamp<int64_t>(p, 0, int64_t(t.n)));
    return true;
}

void n_size_text(Value* result, Value* args, int) {
    const Names& k = names();
    const Value& face = args[0];
    Text t = face_text(face);
    Value para = field(face, k.para), size = field(face, k.size);
    TextLayout lay{0, 40};
    if (para.type == T_OBJECT) {
        Value tabs = field(para, k.tabs);
        if (tabs.type == T_INTEGER && tabs.i > 0) lay.tab_width = std::min(tabs.i, TEXT_MAX_TAB);
        if (is_logic_true(field(para, k.wrap)) && size.type == T_PAIR && size.pair.x > 8) {
            int64_t ox, oy, mx, my;
            pair_field(para, k.origin, &ox, &oy);
            pair_field(para, k.margin, &mx, &my);
            lay.wrap_width = std::max<int64_t>(coord(size.pair.x) - ox - mx, 16);
        }
    }
    int64_t w, h;
    text_size(face_text_font(face), lay, t.p, t.n, &w, &h);
    *result = make_pair(w, h);
}

void n_textinfo(Value* result, Value* args, int) {
    const Names& k = names();
    const Value &face = args[0], &info = args[1], &line = args[2];
    *result = make_none();
    Text t = face_text(face);
    if (!t.ok || info.type != T_OBJECT || !info.obj.ctx) return;
    size_t pos, from;
    if (line.type == T_INTEGER) from = line_start(t, line.i);
    else if (position_in(t, line, &pos)) from = line_start_at(t, pos);
    else from = 0;
    size_t to = line_end(t, from);
    TextFont f = face_text_font(face);
    int64_t ox, oy;
    text_origin(face, &ox, &oy);
    Context* c = info.obj.ctx;
    context_set(c, k.start, with_index(t.value, int32_t(t.base + from)));
    context_set(c, k.num_chars, make_integer(int64_t(to - from)));
    context_set(c, k.offset, make_pair(ox, oy));
    context_set(c, k.size, make_pair(text_advance_sum(f, t.p + from, to - from), text_line_height(f.size)));
}

void n_caret_to_offset(Value* result, Value* args, int) {
    const Value &face = args[0], &where = args[1];
    Text t = face_text(face);
    if (!t.ok) {
        *result = make_pair(0, 0);
        return;
    }
    int64_t ox, oy;
    text_origin(face, &ox, &oy);
    size_t pos;
    if (where.type == T_INTEGER) {
        pos = size_t(std::clamp<int64_t>(where.i - 1, 0, int64_t(t.n)));
    } else if (!position_in(t, where, &pos)) {
        *result = make_pair(ox, oy);
        return;
    }
    TextFont f = face_text_font(face);
    int64_t lines = std::count(t.p, t.p + pos, '\n');
    size_t from = line_start_at(t, pos);
    *result = make_pair(text_advance_sum(f, t.p + from, pos - from) + ox, lines * text_line_height(f.size) + oy);
}

void n_offset_to_caret(Value* result, Value* args, int) {
    const Value &face = args[0], &where = args[1];
    Text t = face_text(face);
    if (!t.ok) {
        *result = t.value;
        return;
    }
    int64_t x = where.type == T_PAIR ? coord(where.pair.x) : 0;
    int64_t y = where.type == T_PAIR ? coord(where.pair.y) : 0;
    int64_t ox, oy;
    text_origin(face, &ox, &oy);
    TextFont f = face_text_font(face);
    Advances adv = text_advances(f);
    size_t pos = line_start(t, std::max<int64_t>(y - oy, 0) / text_line_height(f.size));
    int64_t s = 0;
    for (; pos < t.n && t.p[pos] != '\n'; pos++) {
        int64_t a = adv.w[t.p[pos]];
        if (s + a / 2 > x - ox) break;
        s += a;
    }
    *result = with_index(t.value, int32_t(t.base + pos));
}

const NativeImpl k_text_metrics[] = {
    {"size-text", n_size_text},
    {"textinfo", n_textinfo},
    {"caret-to-offset", n_caret_to_offset},
    {"offset-to-caret", n_offset_to_caret},
};
TV_REGISTER_NATIVES(k_text_metrics);

}  // namespace

}  // namespace tv
