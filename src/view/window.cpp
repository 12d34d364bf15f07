// Windows and the face tree: opening, updating and closing the windows of
// the faces in the screen face's pane, and the child windows of their panes.
#include "view/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/callback_guard.h"
#include "eval/eval.h"
#include "text/mold.h"
#include "view/face_paint.h"

namespace tv {

// Head of the window records, linked through next; open_or_update pushes each new record on the
// front, so the newest comes first.
WindowRecord* g_windows = nullptr;
// Set when a window opens and cleared whenever no record still has an open window.
bool g_view_running = false;
int g_view_modal = 0;

namespace {

// Depth caps for the tree walks: set_parent_faces stops at depth 9, tree_period at depth 13.
constexpr int MAX_PARENT_DEPTH = 9;
constexpr int MAX_RATE_DEPTH = 13;

// The environment is read on the first call only and the answer is cached in the static flag.
bool view_debug() {
    static int flag = -1;
    if (flag < 0) flag = std::getenv("T2_VIEW_DEBUG") ? 1 : 0;
    return flag;
}

uint32_t canon_of(const char* name) { return sym_canon(intern(name)); }

bool is_function(const Value& v) { return v.type == T_FUNCTION || v.type == T_NATIVE; }

// Where the text cursor goes when an edit face takes the focus:
// system/view/caret when it points into that face's own text; -1 (leave
// the control's cursor where it is) otherwise.
int focal_caret(const Value& face) {
    Value* sys = chain_find(g_global, canon_of("system"));
    if (!sys) return -1;
    Value caret = face_get(face_get(*sys, "view"), "caret"), text = face_get(face, "text");
    if (caret.type != T_STRING || text.type != T_STRING || !caret.ser.s || caret.ser.s != text.ser.s) return -1;
    // The caret's index is clamped to the text so it fits an int: index 7 in a 5-byte text gives
    // 5, and a negative index gives 0.
    return int(std::clamp<int64_t>(caret.index, 0, std::min<int64_t>(caret.ser.s->tail, 1 << 30)));
}

// The pane block of a face, or none.
Value pane_block(const Value& face) {
    Value p = face_get(face, "pane");
    return p.type == T_BLOCK && p.ser.s ? p : make_none();
}

// Faces match by context identity (same_face), so a copy of a face with another context is not
// found.
bool pane_holds(const Value& pane, const Value& face) {
    if (pane.type != T_BLOCK || !pane.ser.s) return false;
    for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail; i++)
        if (same_face(pane.ser.s->values[i], face)) return true;
    return false;
}

// Only the first matching entry is removed, even when the pane lists the face more than once.
bool pane_remove(const Value& pane, const Value& face) {
    if (pane.type != T_BLOCK || !pane.ser.s) return false;
    for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail; i++)
        if (same_face(pane.ser.s->values[i], face)) {
            series_remove(pane.ser.s, i, 1);
            return true;
        }
    return false;
}

int64_t pair_or(const Value& v, bool x, int64_t dflt) {
    if (v.type != T_PAIR) return dflt;
    return x ? v.pair.x : v.pair.y;
}

// A face with empty text gets the bare title, with no separator.
std::string window_title(const Value& face) {
    std::string t = face_text(face);
    return t.empty() ? "TAVRO" : "TAVRO - " + t;
}

bool word_is(const Value& v, const char* name) {
    return is_word_type(v.type) && sym_canon(v.word.sym) == canon_of(name);
}

// The native control kind for a face is chosen from its style word; a style that is not a word, or
// any unlisted style, gives a canvas.
int child_kind(const Value& face) {
    Value style = face_get(face, "style");
    if (!is_word_type(style.type)) return plat::CK_CANVAS;
    auto any = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (word_is(style, n)) return true;
        return false;
    };
    if (any({"button", "btn", "btn-enter", "btn-cancel", "btn-help"})) return plat::CK_BUTTON;
    if (any({"check", "check-line", "check-mark", "toggle", "tog"})) return plat::CK_CHECK;
    if (any({"radio", "radio-line", "rotary"})) return plat::CK_RADIO;
    bool field = word_is(style, "field"), area = word_is(style, "area");
    if (!field && !area) return plat::CK_CANVAS;
    // An edit face drawn by the script's own text editing stays a canvas.
    if (face_get(face, "effect").type != T_NONE) return plat::CK_CANVAS;
    // A field or area becomes a native edit control only when its feel is not an object,
    // ctx-text/edit is not an object, or the feel is ctx-text/edit itself.
    Value feel = face_get(face, "feel");
    if (feel.type == T_OBJECT) {
        Value* ctx_text = chain_find(g_global, canon_of("ctx-text"));
        Value edit = ctx_text ? face_get(*ctx_text, "edit") : make_none();
        if (edit.type == T_OBJECT && !same_face(edit, feel)) return plat::CK_CANVAS;
    }
    return field ? plat::CK_FIELD : plat::CK_AREA;
}

// Font fields that are missing or of another type keep the FontSpec defaults, apart from the name,
// which starts as Arial.
plat::FontSpec face_font(const Value& face) {
    plat::FontSpec f;
    f.name = "Arial";
    Value font = face_get(face, "font");
    if (font.type != T_OBJECT) return f;
    Value name = face_get(font, "name"), size = face_get(font, "size"), style = face_get(font, "style");
    // The name is cut to 127 bytes, and the size is clamped to 6..1000.
    if (name.type == T_STRING) f.name = std::string(value_text(name)).substr(0, 127);
    if (size.type == T_INTEGER) f.size = int(std::clamp<int64_t>(size.i, 6, 1000));
    auto apply = [&](const Value& w) {
        if (word_is(w, "bold")) f.bold = true;
        if (word_is(w, "italic")) f.italic = true;
        if (word_is(w, "underline")) f.underline = true;
    };
    // The style may be a single word or a block of words; unknown words are ignored.
    if (style.type == T_BLOCK && style.ser.s) {
        for (int32_t i = std::max(style.index, 0); i < style.ser.s->tail; i++) apply(style.ser.s->values[i]);
    } else {
        apply(style);
    }
    return f;
}

// The budget bounds the faces visited: a pane that holds itself repeats its
// subtree at every level.
void set_parent_faces(const Value& face, int depth, int* budget) {
    // The budget is spent before the pane is read, so each visited face costs one unit even when
    // it has no pane.
    if (depth >= MAX_PARENT_DEPTH || --*budget < 0) return;
    Value pane = pane_block(face);
    if (pane.type != T_BLOCK) return;
    for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail; i++) {
        Value child = pane.ser.s->values[i];
        if (child.type != T_OBJECT) continue;
        // face_put only overwrites an existing field, so a child without a parent-face field is
        // left unchanged but is still walked.
        face_put(child, "parent-face", face);
        set_parent_faces(child, depth + 1, budget);
    }
}

// Timer period of one face from its rate, in milliseconds; 0 for none.
int64_t face_period(const Value& face) {
    // An integer or decimal rate is taken per second: 4 gives 250 ms and 2.5 gives 400 ms. A time
    // is used as the period itself, so 2 seconds gives 2000 ms. A non-positive rate of any of
    // these types falls back to 50 ms.
    Value r = face_get(face, "rate");
    switch (r.type) {
        case T_INTEGER: return r.i > 0 ? 1000 / r.i : 50;
        case T_DECIMAL: return r.d > 0 && 1000 / r.d < 1e12 ? std::max<int64_t>(int64_t(1000 / r.d), 0) : 50;
        case T_TIME: {
            int64_t ms = r.time.secs * 1000 + r.time.nanos / 1000000;
            return ms > 0 ? ms : 50;
        }
        default: return 0;
    }
}

// The smallest non-zero period in a face's tree. A pane may hold itself or
// list faces many times: the walk visits at most `budget` faces.
int64_t tree_period(const Value& face, int depth, int* budget) {
    if (face.type != T_OBJECT || depth >= MAX_RATE_DEPTH || --*budget < 0) return 0;
    int64_t best = face_period(face);
    // take keeps the smallest positive period, and a child that returns 0 never replaces a real
    // period.
    auto take = [&](const Value& child) {
        int64_t p = tree_period(child, depth + 1, budget);
        if (p > 0 && (best == 0 || p < best)) best = p;
    };
    Value pane = face_get(face, "pane");
    if (pane.type == T_BLOCK && pane.ser.s) {
        for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail; i++) take(pane.ser.s->values[i]);
    } else if (pane.type == T_OBJECT) {
        take(pane);
    }
    return best;
}

// Each control is destroyed and its handle released; the list head is then cleared without the
// records themselves being freed here.
void destroy_children(WindowRecord* w) {
    for (ChildRecord* c = w->children; c; c = c->next) {
        if (c->control) plat::control_destroy(c->control);
        c->control = nullptr;
        handle_free(c->handle);
    }
    w->children = nullptr;
}

// Every call destroys all child controls and makes them again from the current pane, so a face
// added, removed or restyled since the last call is picked up.
void rebuild_children(WindowRecord* w) {
    if (!w->window) return;
    plat::window_set_title(w->window, window_title(w->face).c_str());
    destroy_children(w);
    int cw = 0, ch = 0;
    plat::window_client_size(w->window, &cw, &ch);
    Value size = face_get(w->face, "size");
    // When the platform reports a client area of 10 pixels or less, the face's size is used
    // instead (400x300 when it has none).
    if (cw <= 10) cw = int(std::clamp<int64_t>(pair_or(size, true, 400), 1, 100000));
    if (ch <= 10) ch = int(std::clamp<int64_t>(pair_or(size, false, 300), 1, 100000));
    Value pane = pane_block(w->face);
    if (pane.type != T_BLOCK) {
        plat::window_repaint(w->window);
        return;
    }
    // tail always points at the last next link, so the records stay in pane order.
    ChildRecord** tail = &w->children;
    for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail; i++) {
        Value face = pane.ser.s->values[i];
        if (face.type != T_OBJECT) continue;
        face_put(face, "parent-face", w->face);
        int budget = 100000;
        set_parent_faces(face, 1, &budget);
        // The new record gets a handle, and that handle goes to the control so platform events can
        // find the record again through child_of.
        ChildRecord* c = gc_new<ChildRecord>();
        c->kind = child_kind(face);
        c->face = face;
        c->handle = handle_new(c);
        Value off = face_get(face, "offset"), sz = face_get(face, "size");
        int64_t x = pair_or(off, true, 0), y = pair_or(off, false, 0);
        int64_t fw = sz.type == T_PAIR ? std::max<int64_t>(sz.pair.x, 2) : 100;
        int64_t fh = sz.type == T_PAIR ? std::max<int64_t>(sz.pair.y, 2) : 24;
        // Clipped to the client area (a child outside it keeps a sliver).
        fw = std::clamp<int64_t>(std::min(fw, cw - x), 1, 100000);
        fh = std::clamp<int64_t>(std::min(fh, ch - y), 1, 100000);
        x = std::clamp<int64_t>(x, -100000, 100000), y = std::clamp<int64_t>(y, -100000, 100000);
        // Canvas children get no caption; the other kinds take the face's text.
        std::string text = c->kind == plat::CK_CANVAS ? std::string() : face_text(face);
        plat::ControlKind asked = plat::ControlKind(c->kind);
        // A rotary style asks the platform for CK_RADIO_ALONE, but the record keeps CK_RADIO.
        if (c->kind == plat::CK_RADIO && word_is(face_get(face, "style"), "rotary")) asked = plat::CK_RADIO_ALONE;
        c->control = plat::control_new(w->window, asked, c->handle, int(x), int(y),
                                       int(fw), int(fh), text.c_str());
        if (c->control) {
            plat::control_set_font(c->control, face_font(face));
            if (c->kind == plat::CK_CHECK || c->kind == plat::CK_RADIO) {
                Value data = face_get(face, "data");
                // A check or radio starts checked when data or state is true; otherwise the
                // control is left as the platform creates it.
                bool on = is_true(data) || is_true(face_get(face, "state"));
                if (on) plat::control_set_checked(c->control, true);
            }
        }
        *tail = c;
        tail = &c->next;
    }
    plat::window_repaint(w->window);
}

WindowRecord* find_record(const Value& face) {
    for (WindowRecord* w = g_windows; w; w = w->next)
        if (same_face(w->face, face)) return w;
    return nullptr;
}

void update_timer(WindowRecord* w) {
    int budget = 100000;
    // One timer per window runs at the smallest period in the whole face tree. The old timer is
    // always stopped first, so there is never more than one per record.
    int64_t ms = tree_period(w->face, 0, &budget);
    if (view_debug()) std::printf("[rate] ms=%d\n", int(std::min<int64_t>(ms, 1 << 30))), std::fflush(stdout);
    plat::timer_stop(w->timer);
    w->timer = 0;
    if (ms > 0) w->timer = plat::timer_start(w->handle, int(std::clamp<int64_t>(ms, 10, 60000)));
}

// The record is made first, raising an error when there is no display. Next the window is made, or
// the existing one is resized, and then the children and the timer are rebuilt in that order.
void open_or_update(const Value& face) {
    WindowRecord* w = find_record(face);
    Value size = face_get(face, "size");
    // The client size is at least 20x20 and at most 32767x32767; without a size pair it is
    // 400x300.
    int64_t cw = size.type == T_PAIR ? std::max<int64_t>(size.pair.x, 20) : 400;
    int64_t ch = size.type == T_PAIR ? std::max<int64_t>(size.pair.y, 20) : 300;
    cw = std::min<int64_t>(cw, 32767), ch = std::min<int64_t>(ch, 32767);
    if (view_debug()) {
        Value t = face_get(face, "text");
        std::printf("[view] Show_One_Window text=%s size=%dx%d hwnd=%p\n",
                    t.type == T_STRING ? value_text(t) : "(none)", int(cw), int(ch),
                    static_cast<void*>(w ? w->window : nullptr));
        std::fflush(stdout);
    }
    if (!w) {
        if (!plat::display_open())
            raise_error("cannot-open", (std::string("a window: ") + plat::no_display_reason()).c_str());
        w = gc_new<WindowRecord>();
        w->face = face;
        w->handle = handle_new(w);
        // New records go on the front of g_windows.
        w->next = g_windows;
        g_windows = w;
    }
    if (!w->window) {
        Value off = face_get(face, "offset");
        plat::WindowSpec spec;
        spec.owner = w->handle;
        spec.title = window_title(face);
        spec.x = int(std::clamp<int64_t>(pair_or(off, true, 60), -32768, 32767));
        spec.y = int(std::clamp<int64_t>(pair_or(off, false, 60), -32768, 32767));
        if (off.type != T_PAIR) spec.x = spec.y = 60;
        spec.w = int(cw), spec.h = int(ch);
        spec.resizable = true;
        w->window = plat::window_new(spec);
        // Here the record is already in the list with no window, so a later show of the same face
        // tries again to make one.
        if (!w->window) raise_error("cannot-open", "a window");
        plat::window_show(w->window);
        g_view_running = true;
        plat::post_activate(w->window);
    } else {
        int ow = 0, oh = 0;
        plat::window_client_size(w->window, &ow, &oh);
        // The window is resized only when its client area differs, which avoids a resize on every
        // show.
        if (ow != cw || oh != ch) plat::window_set_client_size(w->window, int(cw), int(ch));
    }
    rebuild_children(w);
    update_timer(w);
}

// This is a linear search over every window's children; on a match it also reports the owning
// window through owner.
ChildRecord* find_child(const Value& face, WindowRecord** owner) {
    for (WindowRecord* w = g_windows; w; w = w->next)
        for (ChildRecord* c = w->children; c; c = c->next)
            if (same_face(c->face, face)) {
                *owner = w;
                return c;
            }
    return nullptr;
}

// The rectangles (x, y, w, h, in the root's pixels) where the face shows in
// the pane tree below `root` (not root itself), each clipped to the faces
// that hold it. The walk is bounded: a pane may hold itself or list faces
// many times.
struct Rect {
    int64_t x, y, w, h;
};
void face_places(const Value& root, const Value& face, Rect clip, int64_t ox, int64_t oy, int depth, int* budget,
                 std::vector<Rect>* out) {
    // Each level the walk goes down spends one unit of the budget, and depth stops it at 11
    // levels.
    if (root.type != T_OBJECT || depth >= 11 || --*budget < 0) return;
    Value pane = face_get(root, "pane");
    // The child's offset is taken from the parent's origin (ox, oy) and its rectangle is cut to
    // clip. Example: clip 0,0,200,100 with a child at offset 150x50 of size 100x100 gives
    // 150,50,50,50. Children with no size pair or an empty overlap are skipped.
    auto check = [&](const Value& k) {
        if (k.type != T_OBJECT) return;
        Value off = face_get(k, "offset"), size = face_get(k, "size");
        if (size.type != T_PAIR) return;
        int64_t kx = ox + (off.type == T_PAIR ? std::clamp<int64_t>(off.pair.x, -(1 << 24), 1 << 24) : 0);
        int64_t ky = oy + (off.type == T_PAIR ? std::clamp<int64_t>(off.pair.y, -(1 << 24), 1 << 24) : 0);
        int64_t x1 = std::max(clip.x, kx), y1 = std::max(clip.y, ky);
        int64_t x2 = std::min(clip.x + clip.w, kx + std::clamp<int64_t>(size.pair.x, 0, 1 << 24));
        int64_t y2 = std::min(clip.y + clip.h, ky + std::clamp<int64_t>(size.pair.y, 0, 1 << 24));
        if (x1 >= x2 || y1 >= y2) return;
        Rect r{x1, y1, x2 - x1, y2 - y1};
        // A match is recorded without searching its own pane; any other child is searched with its
        // clipped rectangle as the new clip.
        if (same_face(k, face)) out->push_back(r);
        else face_places(k, face, r, kx, ky, depth + 1, budget, out);
    };
    if (pane.type == T_OBJECT) check(pane);
    if (pane.type != T_BLOCK || !pane.ser.s) return;
    for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail; i++) check(pane.ser.s->values[i]);
}

// Three cases: a face with no child record is repainted inside the canvases that hold it, a record
// without a control makes the whole window rebuild, and a native control gets its text refreshed,
// is repainted and may take the focus.
void show_child(const Value& face) {
    WindowRecord* w = nullptr;
    ChildRecord* c = find_child(face, &w);
    if (!c) {
        // Nested in a canvas: repaint where it shows in every canvas that holds it.
        for (WindowRecord* k = g_windows; k; k = k->next)
            for (ChildRecord* d = k->children; d; d = d->next) {
                if (!d->control || d->kind != plat::CK_CANVAS) continue;
                int budget = 100000;
                std::vector<Rect> places;
                Value size = face_get(d->face, "size");
                Rect all{0, 0, size.type == T_PAIR ? std::clamp<int64_t>(size.pair.x, 0, 1 << 24) : 0,
                         size.type == T_PAIR ? std::clamp<int64_t>(size.pair.y, 0, 1 << 24) : 0};
                face_places(d->face, face, all, 0, 0, 0, &budget, &places);
                // A face that moved or shrank leaves its old place to repaint.
                Rect last;
                if (face_last_place(d->face, face, &last.x, &last.y, &last.w, &last.h)) places.push_back(last);
                // When the walk ran out of budget or found more than 64 places, the whole canvas
                // is repainted instead of each rectangle.
                if (budget < 0 || places.size() > 64) {
                    plat::control_repaint(d->control);
                    continue;
                }
                for (const Rect& r : places) {
                    int64_t x1 = std::max(r.x, all.x), y1 = std::max(r.y, all.y);
                    // all always starts at 0,0, so its width and height are also its right and
                    // bottom edges.
                    int64_t x2 = std::min(r.x + r.w, all.w), y2 = std::min(r.y + r.h, all.h);
                    if (x1 < x2 && y1 < y2)
                        plat::control_repaint_rect(d->control, int(x1), int(y1), int(x2 - x1), int(y2 - y1));
                }
            }
        return;
    }
    if (!c->control) {
        rebuild_children(w);
        return;
    }
    // Kinds from CK_BUTTON through CK_RADIO get their caption refreshed from the face's text; edit
    // controls keep the text the user typed.
    if (c->kind >= plat::CK_BUTTON && c->kind <= plat::CK_RADIO)
        plat::control_set_text(c->control, face_text(face).c_str());
    plat::control_repaint(c->control);
    if (c->kind == plat::CK_FIELD || c->kind == plat::CK_AREA) {
        Value* focal = chain_find(g_global, canon_of("focal-face"));
        // An edit control takes the keyboard focus only when system's focal-face is this same face
        // and the window is still open.
        if (focal && same_face(*focal, face) && w->window) {
            plat::window_activate(w->window);
            plat::control_focus(c->control, focal_caret(face));
        }
    }
}

}  // namespace

// ---- faces ------------------------------------------------------------------------------

Value face_get(const Value& face, const char* name) {
    // A missing field and a non-object face both give none, so callers cannot tell these apart
    // from a field set to none.
    if (face.type != T_OBJECT || !face.obj.ctx) return make_none();
    int32_t i = context_find(face.obj.ctx, canon_of(name));
    return i >= 0 ? face.obj.ctx->values[i] : make_none();
}

bool face_has_field(const Value& face, const char* name) {
    return face.type == T_OBJECT && face.obj.ctx && context_find(face.obj.ctx, canon_of(name)) >= 0;
}

// Only an existing field is overwritten; a field the face lacks is never added.
void face_put(const Value& face, const char* name, const Value& v) {
    if (face.type != T_OBJECT || !face.obj.ctx) return;
    int32_t i = context_find(face.obj.ctx, canon_of(name));
    if (i >= 0) face.obj.ctx->values[i] = v;
}

// Faces are equal only when both are objects sharing one context.
bool same_face(const Value& a, const Value& b) {
    return a.type == T_OBJECT && b.type == T_OBJECT && a.obj.ctx == b.obj.ctx;
}

// None and unset give an empty string, string types give their text, and any other value is molded
// and cut to 511 bytes.
std::string face_text(const Value& face) {
    Value t = face_get(face, "text");
    if (t.type == T_NONE || t.type == T_UNSET) return "";
    if (is_string_type(t.type)) return value_text(t);
    std::string s = mold_text(t, false);
    if (s.size() > 511) s.resize(511);
    return s;
}

// The screen face is read from system/view/screen-face; it is none when any step of that path is
// missing.
Value screen_face() {
    Value* sys = chain_find(g_global, canon_of("system"));
    if (!sys) return make_none();
    return face_get(face_get(*sys, "view"), "screen-face");
}

bool view_windows_open() {
    for (WindowRecord* w = g_windows; w; w = w->next)
        if (w->window) return true;
    return false;
}

// ---- show and unview --------------------------------------------------------------------

void view_show(const Value& face) {
    // Showing the screen face resyncs every window: windows whose face has left its pane are
    // destroyed, then each object in the pane is opened or updated. A face directly in the pane
    // gets its own window, and any other face is treated as a child.
    if (face.type != T_OBJECT) return;
    Value screen = screen_face();
    Value pane = pane_block(screen);
    if (same_face(face, screen)) {
        for (WindowRecord* w = g_windows; w;) {
            // next is saved first because destroy_window unlinks w from the list.
            WindowRecord* next = w->next;
            if (w->window && !pane_holds(pane, w->face)) {
                if (view_debug()) std::printf("[view] destroy stale window\n"), std::fflush(stdout);
                destroy_window(w);
            }
            w = next;
        }
        if (!view_windows_open()) g_view_running = false;
        if (pane.type == T_BLOCK)
            for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail; i++) {
                Value f = pane.ser.s->values[i];
                if (f.type == T_OBJECT) open_or_update(f);
            }
        return;
    }
    if (pane_holds(pane, face)) open_or_update(face);
    else show_child(face);
}

void view_unview(const Value* target, bool all) {
    Value screen = screen_face();
    Value pane = pane_block(screen);
    if (target) {
        // The target leaves the pane and its window is hidden with post_hide, not destroyed; the
        // record stays until something destroys it.
        pane_remove(pane, *target);
        for (WindowRecord* w = g_windows; w; w = w->next)
            if (w->window && same_face(w->face, *target)) plat::post_hide(w->window);
    } else if (all) {
        // The pane is cleared from its index on, and every window is destroyed.
        if (pane.type == T_BLOCK) series_remove(pane.ser.s, std::max(pane.index, 0), pane.ser.s->tail);
        while (g_windows) destroy_window(g_windows);
        g_view_running = false;
    } else if (pane.type == T_BLOCK && pane.ser.s->tail - std::max(pane.index, 0) > 1) {
        Value last = pane.ser.s->values[pane.ser.s->tail - 1];
        series_remove(pane.ser.s, pane.ser.s->tail - 1, 1);
        for (WindowRecord* w = g_windows; w; w = w->next)
            if (w->window && same_face(w->face, last)) plat::post_hide(w->window);
    }
}

void view_close_all() {
    while (g_windows) destroy_window(g_windows);
    g_view_running = false;
}

// ---- records ----------------------------------------------------------------------------

WindowRecord* window_of(Handle h) { return static_cast<WindowRecord*>(handle_get(h)); }

ChildRecord* child_of(Handle h, WindowRecord** owner) {
    // The handle's pointer is used only when it still appears in some window's child list, so a
    // handle of a dropped record gives null.
    ChildRecord* c = static_cast<ChildRecord*>(handle_get(h));
    if (!c) return nullptr;
    for (WindowRecord* w = g_windows; w; w = w->next)
        for (ChildRecord* k = w->children; k; k = k->next)
            if (k == c) {
                *owner = w;
                return c;
            }
    return nullptr;
}

// A destroyed window's record leaves the list: keeping it would keep its
// face tree alive for the rest of the run, and showing the face again makes
// a new one.
void destroy_window(WindowRecord* w) {
    // The timer stops before the children and the window are destroyed; after that the record
    // leaves the list and its handle is freed.
    plat::timer_stop(w->timer);
    w->timer = 0;
    destroy_children(w);
    if (w->window) plat::window_destroy(w->window);
    w->window = nullptr;
    for (WindowRecord** p = &g_windows; *p; p = &(*p)->next)
        if (*p == w) {
            *p = w->next;
            break;
        }
    handle_free(w->handle);
    w->handle = 0;
    if (!view_windows_open()) g_view_running = false;
}

void destroy_stale_windows() {
    Value pane = pane_block(screen_face());
    // A missing or empty pane destroys every window.
    bool all = pane.type != T_BLOCK || pane.ser.s->tail <= std::max(pane.index, 0);
    for (WindowRecord* w = g_windows; w;) {
        WindowRecord* next = w->next;
        if (all || !pane_holds(pane, w->face)) destroy_window(w);
        w = next;
    }
}

// Control state is copied back into the faces: edit text goes to text (cut to 4095 bytes) and a
// check or radio state goes to data. face_put ignores faces that lack the field.
void sync_children(WindowRecord* w) {
    for (ChildRecord* c = w->children; c; c = c->next) {
        if (!c->control) continue;
        if (c->kind == plat::CK_FIELD || c->kind == plat::CK_AREA) {
            std::string t = plat::control_text(c->control);
            if (t.size() > 4095) t.resize(4095);
            face_put(c->face, "text", make_string_n(t.data(), t.size()));
        } else if (c->kind == plat::CK_CHECK || c->kind == plat::CK_RADIO) {
            face_put(c->face, "data", make_logic(plat::control_checked(c->control)));
        }
    }
}

// Controls are moved to their faces' current offset and size, without the clipping to the client
// area that rebuild_children applies.
void reposition_children(WindowRecord* w) {
    if (!w->window) return;
    for (ChildRecord* c = w->children; c; c = c->next) {
        if (!c->control) continue;
        Value off = face_get(c->face, "offset"), sz = face_get(c->face, "size");
        int64_t x = std::clamp<int64_t>(pair_or(off, true, 0), -100000, 100000);
        int64_t y = std::clamp<int64_t>(pair_or(off, false, 0), -100000, 100000);
        int64_t fw = sz.type == T_PAIR ? std::clamp<int64_t>(sz.pair.x, 2, 100000) : 100;
        int64_t fh = sz.type == T_PAIR ? std::clamp<int64_t>(sz.pair.y, 2, 100000) : 24;
        plat::control_move(c->control, int(x), int(y), int(fw), int(fh));
        plat::control_repaint(c->control);
    }
    plat::window_repaint(w->window);
}

// ---- calling scripts from events --------------------------------------------------------

namespace {

// The message shows the error's id and first argument, or "?" when the value is not an error with
// a record.
void report(const char* kind, FILE* out, const Value& err) {
    const char* a = "?";
    const char* b = "";
    if (err.type == T_ERROR && err.err.rec) {
        if (err.err.rec->id) a = err.err.rec->id;
        if (err.err.rec->args[0]) b = err.err.rec->args[0];
    }
    std::fprintf(out, "** Reri %s error: %s %s\n", kind, a, b);
    std::fflush(out);
}

}  // namespace

// The result is false for a non-function or for any call the guard reports as not ok; only error
// outcomes are printed, on stderr.
bool call_feel(const Value& fn, const Value* args, int n, Value* result) {
    *result = make_none();
    if (!is_function(fn)) return false;
    CallbackGuard guard;
    guard.run([&] { *result = call_with_args(fn, args, n); });
    if (guard.outcome == CallbackOutcome::error) report("event", stderr, guard.error);
    return guard.ok();
}

void run_face_action(const Value& face) {
    Value action = face_get(face, "action");
    // A block action is run as code, and a function action is called with the face and none;
    // errors are printed on stdout, not stderr.
    if (!is_function(action) && action.type != T_BLOCK) return;
    CallbackGuard guard;
    guard.run([&] {
        if (action.type == T_BLOCK) {
            do_block(action);
        } else {
            Value args[2] = {face, make_none()};
            call_with_args(action, args, 2);
        }
    });
    if (guard.outcome == CallbackOutcome::error) report("action", stdout, guard.error);
}

Value make_event(const char* type, const Value& offset, const Value& key, const Value& face,
                 const Value& window, bool with_modifiers) {
    // Modifier keys are read from the platform only when asked; otherwise all three are false.
    plat::Modifiers m = with_modifiers ? plat::modifier_state() : plat::Modifiers{};
    Context* c = context_new(g_global, 16);
    Value ev = make_object(c);
    context_add(c, sym::self, ev);
    context_add(c, intern("type"), make_word(T_WORD, type));
    context_add(c, intern("time"), make_none());
    context_add(c, intern("offset"), offset);
    context_add(c, intern("key"), key);
    context_add(c, intern("face"), face);
    context_add(c, intern("window"), window);
    context_add(c, intern("value"), make_none());
    context_add(c, intern("shift"), make_logic(m.shift));
    context_add(c, intern("control"), make_logic(m.control));
    context_add(c, intern("alt"), make_logic(m.alt));
    context_add(c, intern("double-click"), make_logic(false));
    return ev;
}

// True means the event is consumed. That happens when any event function fails or returns a
// non-object, or when the detect function fails or returns a non-object. A window feel without a
// detect function lets the event through.
bool detect_consumes(const Value& window_face, const Value& given) {
    Value event = given;
    // The script's event functions see the event before the window does;
    // each passes it on (or a replacement) by returning an object.
    Value* sys = chain_find(g_global, canon_of("system"));
    Value funcs = sys ? face_get(face_get(*sys, "view"), "event-funcs") : make_none();
    if (funcs.type == T_BLOCK && funcs.ser.s) {
        // By index into the live block: a function may change it while it runs.
        for (int32_t i = std::max(funcs.index, 0); i < funcs.ser.s->tail; i++) {
            Value f = funcs.ser.s->values[i];
            if (!is_function(f)) continue;
            Value args[2] = {window_face, event};
            Value result;
            if (!call_feel(f, args, 2, &result) || result.type != T_OBJECT) return true;
            // Each function's returned object becomes the event passed to the next function and to
            // detect.
            event = result;
        }
    }
    Value detect = face_get(face_get(window_face, "feel"), "detect");
    if (!is_function(detect)) return false;
    Value args[2] = {window_face, event};
    Value result;
    if (!call_feel(detect, args, 2, &result)) return true;
    return result.type != T_OBJECT;
}

}  // namespace tv
