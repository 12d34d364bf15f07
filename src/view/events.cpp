// What the Reri logic does with the windowing layer's events: closing and
// resizing windows, control clicks and focus, face timers, and painting
// (each canvas paints its face tree into a pixel buffer shown unscaled).
#include "view/events.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/callback_guard.h"
#include "graphics/draw.h"
#include "natives/compare.h"
#include "text/mold.h"
#include "view/face_paint.h"
#include "view/window.h"

namespace tv {

namespace {

constexpr int MAX_TIMER_DEPTH = 13;
constexpr plat::Color DEFAULT_BACKGROUND{224, 224, 224};
constexpr int64_t MAX_PAINT_PIXELS = int64_t(1) << 22;

plat::Color color_of(const Value& v, plat::Color dflt) {
    return v.type == T_TUPLE ? plat::Color{v.bytes[0], v.bytes[1], v.bytes[2]} : dflt;
}

bool wants_resize(const Value& face) {
    Value o = face_get(face, "options");
    auto is_resize = [](const Value& w) {
        return (w.type == T_WORD || w.type == T_LIT_WORD) && sym_canon(w.word.sym) == sym_canon(intern("resize"));
    };
    if (is_resize(o)) return true;
    if (o.type != T_BLOCK || !o.ser.s) return false;
    for (int32_t i = std::max(o.index, 0); i < o.ser.s->tail; i++)
        if (is_resize(o.ser.s->values[i])) return true;
    return false;
}

// The window face's background over rows top .. top + h of a window of
// `rows` rows: its gradient effect, else its colour.
void paint_background(plat::Painter* p, const Value& window_face, int x, int top, int w, int h, int rows) {
    ScreenEffects fx = effect_scan(face_get(window_face, "effect"));
    if (fx.gradient) {
        for (int r = 0; r < h; r++) {
            Rgb c = gradient_row(fx.gradient_from, fx.gradient_to, top + r, std::max(rows, 2));
            plat::paint_fill_rect(p, x, r, w, 1, plat::Color{c.r, c.g, c.b});
        }
        return;
    }
    plat::paint_fill_rect(p, x, 0, w, h, color_of(face_get(window_face, "color"), DEFAULT_BACKGROUND));
}

// The window face's background in a canvas's pixels whose first row is
// row `top` of the window's `rows` rows.
void background_pixels(ImageBuffer* img, const Value& window_face, int top, int rows) {
    ScreenEffects fx = effect_scan(face_get(window_face, "effect"));
    DrawState st;
    if (fx.gradient) {
        paint_gradient(img, st, fx.gradient_from, fx.gradient_to, top, std::max(rows, 2));
        return;
    }
    plat::Color c = color_of(face_get(window_face, "color"), DEFAULT_BACKGROUND);
    uint8_t px[4] = {c.r, c.g, c.b, 0};
    uint32_t v;
    std::memcpy(&v, px, 4);
    uint32_t* p = reinterpret_cast<uint32_t*>(img->pixels);
    std::fill(p, p + size_t(img->width) * size_t(img->height), v);
}

// A canvas's pixels for one paint. One buffer is kept between paints; a
// paint that starts inside another (a feel that waits) takes its own.
struct PaintBuffer {
    ImageBuffer img{0, 0, nullptr};
    std::vector<uint8_t> own;
    bool shared = false;
    static std::vector<uint8_t>& keep() {
        static std::vector<uint8_t> v;
        return v;
    }
    static bool& busy() {
        static bool b = false;
        return b;
    }
    PaintBuffer(int w, int h) {
        size_t n = size_t(w) * size_t(h) * 4;
        std::vector<uint8_t>* v = &own;
        if (!busy()) v = &keep(), shared = busy() = true;
        if (v->size() < n) v->resize(n);
        img = ImageBuffer{w, h, v->data()};
    }
    ~PaintBuffer() {
        if (shared) busy() = false;
    }
    PaintBuffer(const PaintBuffer&) = delete;
    PaintBuffer& operator=(const PaintBuffer&) = delete;
};

void paint_button(plat::Painter* p, const Value& face, int w, int h, bool pressed) {
    plat::Color fc = color_of(face_get(face, "color"), {212, 209, 200});
    Value edge = face_get(face, "edge");
    Value ecol = face_get(edge, "color");
    plat::Color ring{110, 120, 130}, light{218, 221, 223}, dark{55, 60, 65};
    if (ecol.type == T_TUPLE) {
        ring = color_of(ecol, ring);
        light = {uint8_t((ring.r + 765) / 4), uint8_t((ring.g + 765) / 4), uint8_t((ring.b + 765) / 4)};
        dark = {uint8_t(ring.r / 2), uint8_t(ring.g / 2), uint8_t(ring.b / 2)};
    }
    Value font = face_get(face, "font");
    plat::Color tc = color_of(face_get(font, "color"), {0, 0, 0});
    if (pressed) fc = {uint8_t(fc.r * 3 / 4), uint8_t(fc.g * 3 / 4), uint8_t(fc.b * 3 / 4)};
    plat::paint_fill_rect(p, 0, 0, w, h, fc);
    plat::paint_rect_outline(p, 0, 0, w, h, ring);
    plat::paint_fill_rect(p, 1, 1, w - 2, 1, light);
    plat::paint_fill_rect(p, 1, 1, 1, h - 2, light);
    plat::paint_fill_rect(p, 1, h - 2, w - 2, 1, dark);
    plat::paint_fill_rect(p, w - 2, 1, 1, h - 2, dark);
    std::string text = face_text(face);
    if (text.empty()) return;
    plat::FontSpec f;
    Value size = face_get(font, "size"), name = face_get(font, "name");
    if (size.type == T_INTEGER) f.size = int(std::clamp<int64_t>(size.i, 6, 1000));
    if (name.type == T_STRING) f.name = value_text(name);
    int tw, th;
    plat::text_extent(f, text.c_str(), &tw, &th);
    plat::paint_save(p);
    plat::paint_clip(p, 3, 1, w - 6, h - 2);
    plat::paint_text(p, f, tc, 3, (h - th) / 2, w - 6, plat::TA_CENTER, text.c_str());
    plat::paint_restore(p);
}

bool view_trace() {
    static int flag = -1;
    if (flag < 0) flag = std::getenv("T2_VIEW_DEBUG") ? 1 : 0;
    return flag;
}

bool is_callable(const Value& v) { return v.type == T_FUNCTION || v.type == T_NATIVE; }

std::string formed(const Value& v) {
    std::string s = mold_text(v, false);
    if (s.size() > 200) s.resize(200);
    return s;
}

// A pane may hold itself or list faces many times: one walk visits at most
// `budget` faces.
void timer_walk(const Value& face, int depth, int* budget) {
    if (face.type != T_OBJECT || depth >= MAX_TIMER_DEPTH || --*budget < 0) return;
    Value rate = face_get(face, "rate");
    bool timed = rate.type == T_INTEGER || rate.type == T_DECIMAL || rate.type == T_TIME;
    if (timed) {
        Value engage = face_get(face_get(face, "feel"), "engage");
        if (view_trace())
            std::printf("[time] depth=%d rate=%s feel=%s\n", depth, formed(rate).c_str(),
                        is_callable(engage) ? "engage" : "none"),
                std::fflush(stdout);
        if (is_callable(engage)) {
            Value ev = make_event("time", make_pair(0, 0), make_none(), face, face, false);
            Value args[3] = {face, make_word(T_WORD, "time"), ev};
            Value result;
            call_feel(engage, args, 3, &result);
        }
    }
    Value pane = face_get(face, "pane");
    if (pane.type == T_BLOCK && pane.ser.s) {
        for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail; i++) timer_walk(pane.ser.s->values[i], depth + 1, budget);
    } else if (pane.type == T_OBJECT) {
        timer_walk(pane, depth + 1, budget);
    }
}

// C++ work inside an event (show, rendering) may raise too; nothing may
// unwind into GTK.
template <class F>
void guarded(const char* kind, F&& body) {
    CallbackGuard guard;
    guard.run(body);
    if (guard.outcome == CallbackOutcome::error) {
        const char* a = "?";
        const char* b = "";
        if (guard.error.type == T_ERROR && guard.error.err.rec) {
            if (guard.error.err.rec->id) a = guard.error.err.rec->id;
            if (guard.error.err.rec->args[0]) b = guard.error.err.rec->args[0];
        }
        std::fprintf(stderr, "** Reri %s error: %s %s\n", kind, a, b);
        std::fflush(stderr);
    }
}

}  // namespace

void reri_window_close(Handle h) {
    WindowRecord* w = window_of(h);
    if (!w || !w->window) return;
    Value face = w->face;
    sync_children(w);
    Value ev = make_event("close", make_pair(0, 0), make_none(), face, face, false);
    if (detect_consumes(face, ev)) return;
    guarded("event", [&] {
        Value screen = screen_face();
        Value pane = face_get(screen, "pane");
        bool listed = false;
        if (pane.type == T_BLOCK && pane.ser.s)
            for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail && !listed; i++)
                if (same_face(pane.ser.s->values[i], face)) {
                    series_remove(pane.ser.s, i, 1);
                    listed = true;
                }
        if (listed) view_show(screen);
        // Shown again by a detect or not listed: this window goes either way.
        if (WindowRecord* again = window_of(h); again && again->window) destroy_window(again);
    });
}

void reri_window_resized(Handle h, int cw, int ch) {
    WindowRecord* w = window_of(h);
    if (!w || !w->window || w->resizing || cw < 2 || ch < 2 || !wants_resize(w->face)) return;
    Value size = face_get(w->face, "size");
    if (size.type == T_PAIR && size.pair.x == cw && size.pair.y == ch) return;
    w->resizing = true;
    face_put(w->face, "size", make_pair(cw, ch));
    Value ev = make_event("resize", make_pair(cw, ch), make_none(), w->face, w->face, false);
    detect_consumes(w->face, ev);
    if (window_of(h) == w && w->window) guarded("event", [&] { view_show(w->face); });
    w->resizing = false;
}

void reri_paint_window(Handle h, plat::Painter* p, int cw, int ch) {
    WindowRecord* w = window_of(h);
    if (!w) {
        plat::paint_fill_rect(p, 0, 0, cw, ch, DEFAULT_BACKGROUND);
        return;
    }
    guarded("event", [&] { paint_background(p, w->face, 0, 0, cw, ch, ch); });
}

void reri_paint_control(Handle h, plat::Painter* p, int cw, int ch, bool pressed) {
    WindowRecord* w = nullptr;
    ChildRecord* c = child_of(h, &w);
    if (!c) {
        plat::paint_fill_rect(p, 0, 0, cw, ch, DEFAULT_BACKGROUND);
        return;
    }
    guarded("event", [&] {
        if (c->kind == plat::CK_BUTTON) {
            paint_button(p, c->face, cw, ch, pressed);
            return;
        }
        auto start = std::chrono::steady_clock::now();
        // Only the part the system asks for is painted, into a buffer of
        // its size that is then shown unscaled.
        int dx, dy, dw, dh;
        if (!plat::paint_dirty_box(p, &dx, &dy, &dw, &dh)) return;
        int x1 = std::max(dx, 0), y1 = std::max(dy, 0), x2 = std::min(dx + dw, cw), y2 = std::min(dy + dh, ch);
        if (x1 >= x2 || y1 >= y2) return;
        // The window's background shows where the face has no colour.
        Value off = face_get(c->face, "offset");
        int top = off.type == T_PAIR ? int(std::clamp<int64_t>(off.pair.y, -100000, 100000)) : 0;
        int wh = 0, ww = 0;
        if (w->window) plat::window_client_size(w->window, &ww, &wh);
        // A huge canvas is painted in bands, so its buffer stays small.
        int band = int(std::max<int64_t>(1, MAX_PAINT_PIXELS / (x2 - x1)));
        for (int y = y1; y < y2; y += band) {
            PaintBuffer pb(x2 - x1, std::min(band, y2 - y));
            if (!pb.img.pixels) return;
            background_pixels(&pb.img, w->face, top + y, wh);
            face_paint(&pb.img, x1, y, c->face, cw, ch);
            plat::paint_image(p, &pb.img, 0, 0, pb.img.width, pb.img.height, x1, y, pb.img.width, pb.img.height);
        }
        if (view_trace())
            std::printf("[paint] %lld us\n", (long long)std::chrono::duration_cast<std::chrono::microseconds>(
                                                    std::chrono::steady_clock::now() - start)
                                                    .count()),
                std::fflush(stdout);
    });
}

void reri_control_clicked(Handle h) {
    WindowRecord* w = nullptr;
    ChildRecord* c = child_of(h, &w);
    if (!c) return;
    Value face = c->face;
    sync_children(w);
    run_face_action(face);
    guarded("action", [&] {
        destroy_stale_windows();
        for (WindowRecord* k = g_windows; k; k = k->next)
            if (k == w && w->window) reposition_children(w);
    });
}

void reri_control_focused(Handle h) {
    WindowRecord* w = nullptr;
    ChildRecord* c = child_of(h, &w);
    if (!c) return;
    Value face = c->face;
    Value* sys = chain_find(g_global, sym_canon(intern("system")));
    Value view = sys ? face_get(*sys, "view") : make_none();
    face_put(view, "focal-face", face);
    face_put(face_get(view, "screen-face"), "focal-face", face);
    if (Value* focal = chain_find(g_global, sym_canon(intern("focal-face")))) *focal = face;
}

void reri_timer(Handle h) {
    if (g_view_modal > 0) return;
    WindowRecord* w = window_of(h);
    if (!w || !w->window) return;
    if (view_trace()) std::printf("[timer] wp=1\n"), std::fflush(stdout);
    int budget = 100000;
    timer_walk(w->face, 0, &budget);
}

namespace {

constexpr int MAX_HIT_DEPTH = 9;
constexpr int MAX_KEYCODE_DEPTH = 13;

// True when p lies in the face's rectangle [offset, offset + size).
bool inside(const Value& face, int64_t px, int64_t py) {
    Value size = face_get(face, "size"), off = face_get(face, "offset");
    if (size.type != T_PAIR) return false;
    int64_t ox = off.type == T_PAIR ? off.pair.x : 0, oy = off.type == T_PAIR ? off.pair.y : 0;
    return px >= ox && py >= oy && px < ox + size.pair.x && py < oy + size.pair.y;
}

void shift_into(const Value& face, int64_t* px, int64_t* py) {
    Value off = face_get(face, "offset");
    if (off.type != T_PAIR) return;
    *px -= off.pair.x, *py -= off.pair.y;
}

// The deepest face of `face`'s pane under (*px, *py), none when nothing is
// hit; on a hit the position becomes relative to that face.
Value hit_test(const Value& face, int64_t* px, int64_t* py, int depth) {
    if (depth >= MAX_HIT_DEPTH) return make_none();
    Value pane = face_get(face, "pane");
    auto descend = [&](const Value& child) {
        shift_into(child, px, py);
        Value deeper = hit_test(child, px, py, depth + 1);
        return deeper.type == T_OBJECT ? deeper : child;
    };
    if (pane.type == T_BLOCK && pane.ser.s) {
        // Topmost first: later faces are painted over earlier ones.
        for (int32_t i = pane.ser.s->tail - 1; i >= std::max(pane.index, 0); i--) {
            Value child = pane.ser.s->values[i];
            if (child.type == T_OBJECT && inside(child, *px, *py)) return descend(child);
        }
        return make_none();
    }
    if (pane.type == T_OBJECT) {
        if (face_get(pane, "offset").type == T_PAIR && inside(pane, *px, *py)) return descend(pane);
        return make_none();
    }
    if (!is_callable(pane)) return make_none();
    // A pane function answers which of its rows is at the point, then
    // gives the face of that row.
    Value args[2] = {face, make_pair(*px, *py)};
    Value id;
    bool ok = call_feel(pane, args, 2, &id);
    if (view_trace())
        std::printf("[pane-hit] face=%s xy=%d,%d id=%s\n", face_text(face).c_str(), int(*px), int(*py),
                    ok ? formed(id).c_str() : "ERR"),
            std::fflush(stdout);
    if (!ok || id.type != T_INTEGER || id.i <= 0) return make_none();
    args[1] = id;
    Value row;
    ok = call_feel(pane, args, 2, &row);
    if (view_trace())
        std::printf("[pane-row] id=%lld ok=%d text=%s\n", (long long)id.i, int(ok), face_text(row).c_str()),
            std::fflush(stdout);
    if (!ok || row.type != T_OBJECT) return make_none();
    return descend(row);
}

const char* mouse_word(MouseAction a) {
    switch (a) {
        case MOUSE_DOWN: return "down";
        case MOUSE_UP: return "up";
        case MOUSE_OVER: return "over";
        case MOUSE_WHEEL_UP: case MOUSE_WHEEL_DOWN: return "scroll-line";
        default: return "away";
    }
}

// A virtual key as the event's key: a char or a word, none for keys that
// make no key event (printable characters go to the edit controls).
Value key_value(unsigned vk, bool control) {
    if (vk >= 112 && vk <= 123) return make_word(T_WORD, ("f" + std::to_string(vk - 111)).c_str());
    if (control && vk > 64) return vk <= 90 ? make_char(uint8_t(vk - 64)) : make_none();
    switch (vk) {
        case 8: case 9: case 13: case 27: return make_char(uint8_t(vk));
        case 33: return make_word(T_WORD, "page-up");
        case 34: return make_word(T_WORD, "page-down");
        case 35: return make_word(T_WORD, "end");
        case 36: return make_word(T_WORD, "home");
        case 37: return make_word(T_WORD, "left");
        case 38: return make_word(T_WORD, "up");
        case 39: return make_word(T_WORD, "right");
        case 40: return make_word(T_WORD, "down");
        case 45: return make_word(T_WORD, "insert");
        case 46: return make_word(T_WORD, "delete");
        default: return make_none();
    }
}

bool keycode_matches(const Value& code, const Value& key) {
    if (code.type == T_BLOCK && code.ser.s) {
        for (int32_t i = std::max(code.index, 0); i < code.ser.s->tail; i++)
            if (equal_values(code.ser.s->values[i], key, false)) return true;
        return false;
    }
    return code.type != T_NONE && equal_values(code, key, false);
}

// The first face of the tree (a face before its children) whose keycode
// is the key; none when no face has it. The budget bounds the faces visited
// (a pane that holds itself repeats its subtree at every level).
Value keycode_face(const Value& face, const Value& key, int depth, int* budget) {
    if (face.type != T_OBJECT || depth >= MAX_KEYCODE_DEPTH || --*budget < 0) return make_none();
    if (keycode_matches(face_get(face, "keycode"), key)) return face;
    Value pane = face_get(face, "pane");
    if (pane.type == T_OBJECT) return keycode_face(pane, key, depth + 1, budget);
    if (pane.type != T_BLOCK || !pane.ser.s) return make_none();
    for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail; i++) {
        Value hit = keycode_face(pane.ser.s->values[i], key, depth + 1, budget);
        if (hit.type == T_OBJECT) return hit;
    }
    return make_none();
}

bool still_open(WindowRecord* w, Handle h) { return window_of(h) == w && w->window; }

// A control's action (button click, Enter in a field): with the window's
// edit texts in the faces first; windows whose faces left the screen face
// close after it.
void run_control_action(WindowRecord* w, const Value& face) {
    Handle h = w->handle;
    sync_children(w);
    run_face_action(face);
    guarded("action", [&] {
        destroy_stale_windows();
        if (still_open(w, h)) {
            reposition_children(w);
            if (view_trace()) std::printf("[action] reposition\n"), std::fflush(stdout);
        }
    });
}

}  // namespace

void reri_mouse(Handle h, MouseAction a, int x, int y) {
    WindowRecord* w = nullptr;
    ChildRecord* c = child_of(h, &w);
    if (!c || !w->window) return;
    Handle wh = w->handle;
    Value canvas = c->face, window = w->face;
    sync_children(w);
    // The platform reports the position on the canvas itself, which is the
    // window position less the canvas face's offset.
    int64_t px = x, py = y;
    Value target;
    guarded("event", [&] { target = hit_test(canvas, &px, &py, 0); });
    if (target.type != T_OBJECT) target = canvas, px = x, py = y;
    const char* act = mouse_word(a);
    if (view_trace()) {
        std::printf("[hit-target] text=%s pane=%d size=%s off=%s xy=%d,%d\n", face_text(target).c_str(),
                    int(face_get(target, "pane").type != T_NONE), formed(face_get(target, "size")).c_str(),
                    formed(face_get(target, "offset")).c_str(), int(px), int(py));
        std::printf("[mouse] act=%s target=%s local=%d,%d\n", act, face_text(target).c_str(), int(px), int(py));
        std::fflush(stdout);
    }
    // A wheel notch goes to the face under the pointer; its offset is the
    // number of lines to scroll, not a position.
    bool wheel = a == MOUSE_WHEEL_UP || a == MOUSE_WHEEL_DOWN;
    Value ev = make_event(act, wheel ? make_pair(0, a == MOUSE_WHEEL_UP ? -1 : 1) : make_pair(px, py), make_none(),
                          target, window, true);
    Value engage = face_get(face_get(target, "feel"), "engage");
    bool handled = false;
    if (is_callable(engage)) {
        Value args[3] = {target, make_word(T_WORD, act), ev};
        Value result;
        handled = call_feel(engage, args, 3, &result);
    }
    if (!handled && a == MOUSE_UP) run_face_action(target);
    // The feel may have closed the window or rebuilt its children.
    if (!still_open(w, wh)) return;
    if (a == MOUSE_UP || a == MOUSE_DOWN) guarded("event", [&] { reposition_children(w); });
    WindowRecord* again = nullptr;
    if (ChildRecord* k = child_of(h, &again); k && k->control) plat::control_repaint(k->control);
}

bool reri_key(Handle h, unsigned vk, bool control) {
    WindowRecord* w = window_of(h);
    if (!w || !w->window) return false;
    Value key = key_value(vk, control);
    if (view_trace())
        std::printf("[key] vk=%u ctrl=%d key=%s\n", vk, int(control),
                    key.type == T_CHAR ? "char" : key.type == T_WORD ? formed(key).c_str() : "none"),
            std::fflush(stdout);
    if (key.type == T_NONE) return false;
    Value window = w->face;
    sync_children(w);
    // Enter in a single-line field is that field's action, not a key.
    if (key.type == T_CHAR && vk == 13)
        for (ChildRecord* c = w->children; c; c = c->next)
            if (c->kind == plat::CK_FIELD && c->control && plat::control_has_focus(c->control)) {
                run_control_action(w, c->face);
                return true;
            }
    int cx = 0, cy = 0;
    plat::cursor_position(w->window, &cx, &cy);
    Value ev = make_event("key", make_pair(cx, cy), key, window, window, true);
    if (detect_consumes(window, ev)) {
        if (view_trace()) std::printf("[key] handled by window detect\n"), std::fflush(stdout);
        return true;
    }
    if (view_trace()) std::printf("[key] not handled\n"), std::fflush(stdout);
    if (!still_open(w, h)) return true;
    int budget = 100000;
    Value shortcut = keycode_face(window, key, 0, &budget);
    if (shortcut.type != T_OBJECT) return false;
    run_control_action(w, shortcut);
    return true;
}

}  // namespace tv
