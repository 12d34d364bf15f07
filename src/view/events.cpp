// What the Reri logic does with the windowing layer's events: closing and
// resizing windows, control clicks and focus, face timers, and painting
// (each window's face tree is painted in memory, then blitted).
#include "view/events.h"

#include <algorithm>

#include "core/context.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/callback_guard.h"
#include "graphics/draw.h"
#include "view/window.h"

namespace tv {

namespace {

constexpr int MAX_TIMER_DEPTH = 13;
constexpr plat::Color DEFAULT_BACKGROUND{224, 224, 224};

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

void timer_walk(const Value& face, int depth) {
    if (face.type != T_OBJECT || depth >= MAX_TIMER_DEPTH) return;
    Value rate = face_get(face, "rate");
    bool timed = rate.type == T_INTEGER || rate.type == T_DECIMAL || rate.type == T_TIME;
    if (timed) {
        Value engage = face_get(face_get(face, "feel"), "engage");
        if (engage.type == T_FUNCTION || engage.type == T_NATIVE) {
            Value ev = make_event("time", make_pair(0, 0), make_none(), face, face, false);
            Value args[3] = {face, make_word(T_WORD, "time"), ev};
            Value result;
            call_feel(engage, args, 3, &result);
        }
    }
    Value pane = face_get(face, "pane");
    if (pane.type == T_BLOCK && pane.ser.s) {
        for (int32_t i = std::max(pane.index, 0); i < pane.ser.s->tail; i++) timer_walk(pane.ser.s->values[i], depth + 1);
    } else if (pane.type == T_OBJECT) {
        timer_walk(pane, depth + 1);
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
        // The window's background shows where the face has no colour.
        Value off = face_get(c->face, "offset");
        int top = off.type == T_PAIR ? int(std::clamp<int64_t>(off.pair.y, -100000, 100000)) : 0;
        int wh = 0, ww = 0;
        if (w->window) plat::window_client_size(w->window, &ww, &wh);
        paint_background(p, w->face, 0, top, cw, ch, wh);
        Value img = face_render(c->face);
        if (img.type == T_IMAGE && img.img.buf)
            plat::paint_image(p, img.img.buf, 0, 0, img.img.buf->width, img.img.buf->height, 0, 0,
                              img.img.buf->width, img.img.buf->height);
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
    timer_walk(w->face, 0);
}

// Pointer and key events reach the faces' feel functions once the event
// dispatch is built; until then the controls handle them natively.
void reri_mouse(Handle, MouseAction, int, int) {}
bool reri_key(Handle, unsigned, bool) { return false; }

}  // namespace tv
