// The windowing layer on GTK 3: windows, controls, timers, posting, input
// state, Cairo/Pango drawing, image blits, dialogs and screen metrics.
// Built as the module tavro-view-gtk.so (see module.h).
//
// GTK is initialised on first use (a `show`), never merely by starting
// the interpreter, so scripts without windows run where there is no display.
// GTK's own locale set-up is disabled: the interpreter formats numbers
// with the C locale.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "view/platform/module.h"

// The font override is the one call that sets a widget's font from code
// without building a style sheet per widget.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tv::plat {

// Window keeps a list of pointers to its controls, so the control record is declared before it.
struct Control;

// The record behind one top-level window. The Reri logic holds it by pointer, while queued
// messages find it by id through g_live. It owns its controls, which window_destroy takes down
// before freeing it.
struct Window {
    // Taken from g_next_window, so each window gets a new number that no later window reuses; a
    // message posted for a destroyed window therefore finds no match.
    uint64_t id;
    Handle owner;
    GtkWidget* win;
    GtkWidget* layout;  // the client area; children are clipped to it
    // Never placed in a container or shown; window_new sinks its floating reference and
    // window_destroy releases it.
    GtkWidget* radio_anchor;  // hidden member of the radio group: "none chosen"
    // Starts at the size asked for in window_new, so a first allocation of exactly that size posts
    // no resize.
    int last_w, last_h;       // the client size last reported
    // Each control made in this window. control_destroy removes its own entry, which is what ends
    // window_destroy's loop over the list.
    std::vector<Control*> controls;
};

// The record behind one control. Its kind is normalised at creation: CK_RADIO_ALONE is stored as
// CK_RADIO and any other unknown kind as CK_CANVAS, so later switches see only the kinds they
// handle.
struct Control {
    ControlKind kind;
    Handle owner;
    Window* win;
    // The same widget as inner for every kind except the text area, where it is the scrolled
    // window; sizing, placing and destroying act on it.
    GtkWidget* outer;  // the widget placed in the layout
    // Signals are connected here and the control's text and check state are read from here.
    GtkWidget* inner;  // the entry, text view or button itself
    // A copy of the last text given. control_text returns it for every kind except the field and
    // the area, which are read back from GTK.
    std::string text;
    // While it is set, on_clicked drops every click, so toggles made by control_new or the setters
    // never reach reri_control_clicked.
    bool syncing;      // set while the code (not the user) changes the control
};

// Wraps the Cairo context of the draw signal being handled; it lives only for that handler call.
struct Painter {
    cairo_t* cr;
};

namespace {

// Set to -1 before GTK is tried, so a failed start is never retried on later calls.
int g_display = 0;  // 0 not tried, 1 open, -1 none
// Points at a string literal; display_open replaces it with the cause of a failure.
const char* g_reason = "no display";
uint64_t g_next_window = 1;
// Posted messages carry a window id and look it up here, so a message for a window destroyed
// meanwhile does nothing.
std::unordered_map<uint64_t, Window*> g_live;  // posting checks a window still exists

// ---- events -----------------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // The record was given as the signal data in window_new.
    Window* w = static_cast<Window*>(data);
    reri_window_close(w->owner);
    return TRUE;  // the Reri logic destroys the window itself when it agrees
}

// A request run on the next idle turn by on_posted, which also frees it. It names the window by
// id, never by pointer.
struct Posted {
    uint64_t window;
    enum { ACTIVATE, HIDE, RESIZE } what;
    int w, h;
};

// Declared ahead because on_size queues it before its definition.
gboolean on_posted(gpointer data);

// Rebuilding the children inside GTK's size allocation would change the
// widget tree while GTK walks it: the new size is handled just after.
void on_size(GtkWidget*, GdkRectangle* a, gpointer data) {
    Window* w = static_cast<Window*>(data);
    // A repeated allocation of the same size, such as 400x300 twice, returns here, so only real
    // changes queue a RESIZE.
    if (a->width == w->last_w && a->height == w->last_h) return;
    w->last_w = a->width, w->last_h = a->height;
    g_idle_add(on_posted, new Posted{w->id, Posted::RESIZE, a->width, a->height});
}

// The save and restore keep any clip or transform set by the Reri logic from reaching the children
// drawn after it.
gboolean on_window_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    Window* w = static_cast<Window*>(data);
    Painter p{cr};
    cairo_save(cr);
    reri_paint_window(w->owner, &p, gtk_widget_get_allocated_width(widget),
                      gtk_widget_get_allocated_height(widget));
    cairo_restore(cr);
    return FALSE;  // the children draw after
}

// Canvases have no pressed state, so pressed is always false. Returning TRUE marks the draw as
// handled.
gboolean on_canvas_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    Control* c = static_cast<Control*>(data);
    Painter p{cr};
    cairo_save(cr);
    reri_paint_control(c->owner, &p, gtk_widget_get_allocated_width(widget),
                       gtk_widget_get_allocated_height(widget), false);
    cairo_restore(cr);
    return TRUE;
}

gboolean on_button_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    Control* c = static_cast<Control*>(data);
    Painter p{cr};
    // GTK sets the active state flag while the button is held down.
    bool pressed = gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_ACTIVE;
    cairo_save(cr);
    reri_paint_control(c->owner, &p, gtk_widget_get_allocated_width(widget),
                       gtk_widget_get_allocated_height(widget), pressed);
    cairo_restore(cr);
    return TRUE;  // owner-drawn: GTK paints nothing of its own
}

void on_clicked(GtkButton*, gpointer data) {
    Control* c = static_cast<Control*>(data);
    if (c->syncing) return;
    // When the choice moves within a radio group, GTK reports clicks on both buttons; only the one
    // that became active is passed on.
    if (c->kind == CK_RADIO && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->inner))) return;
    reri_control_clicked(c->owner);
}

// Returns FALSE so GTK still does its own focus handling after the Reri logic is told.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    reri_control_focused(static_cast<Control*>(data)->owner);
    return FALSE;
}

gboolean on_button_event(GtkWidget*, GdkEventButton* e, gpointer data) {
    // Only single presses and releases of the left button are reported. Other buttons, and
    // double-press events (which have other types), go to GTK.
    if (e->button != 1 || (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE)) return FALSE;
    reri_mouse(static_cast<Control*>(data)->owner, e->type == GDK_BUTTON_PRESS ? MOUSE_DOWN : MOUSE_UP,
               int(e->x), int(e->y));
    return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
    // Only whole wheel notches up or down are reported; other scroll directions are left to GTK.
    if (e->direction != GDK_SCROLL_UP && e->direction != GDK_SCROLL_DOWN) return FALSE;
    reri_mouse(static_cast<Control*>(data)->owner, e->direction == GDK_SCROLL_UP ? MOUSE_WHEEL_UP : MOUSE_WHEEL_DOWN,
               int(e->x), int(e->y));
    return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    // Every pointer movement over the canvas is reported, with its position truncated to whole
    // pixels.
    reri_mouse(static_cast<Control*>(data)->owner, MOUSE_OVER, int(e->x), int(e->y));
    return TRUE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* e, gpointer data) {
    // The crossing's own position is passed on; returning FALSE lets GTK go on handling the leave.
    reri_mouse(static_cast<Control*>(data)->owner, MOUSE_AWAY, int(e->x), int(e->y));
    return FALSE;
}

// GDK key values as the virtual key codes the key mapping is written for;
// 0 for keys it has no use for.
unsigned virtual_key(guint kv) {
    // BackSpace, Tab, Return, Escape, the paging and arrow keys, Insert and Delete map one to one
    // onto fixed codes.
    switch (kv) {
        case GDK_KEY_BackSpace: return 8;
        case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: return 9;
        case GDK_KEY_Return: case GDK_KEY_KP_Enter: return 13;
        case GDK_KEY_Escape: return 27;
        case GDK_KEY_Page_Up: return 33;
        case GDK_KEY_Page_Down: return 34;
        case GDK_KEY_End: return 35;
        case GDK_KEY_Home: return 36;
        case GDK_KEY_Left: return 37;
        case GDK_KEY_Up: return 38;
        case GDK_KEY_Right: return 39;
        case GDK_KEY_Down: return 40;
        case GDK_KEY_Insert: return 45;
        case GDK_KEY_Delete: return 46;
        default: break;
    }
    // F1 to F12 map to 112 to 123, so F5 gives 116.
    if (kv >= GDK_KEY_F1 && kv <= GDK_KEY_F12) return 112 + (kv - GDK_KEY_F1);
    // Lower and upper case give the same code: both 'q' and 'Q' give 81.
    if (kv >= GDK_KEY_a && kv <= GDK_KEY_z) return 65 + (kv - GDK_KEY_a);
    if (kv >= GDK_KEY_A && kv <= GDK_KEY_Z) return 65 + (kv - GDK_KEY_A);
    // The digits 0 to 9 map to 48 to 57.
    if (kv >= GDK_KEY_0 && kv <= GDK_KEY_9) return 48 + (kv - GDK_KEY_0);
    return 0;
}

// Connected on the window, so a key press reaches it before the focused control. Keys with no code
// pass to GTK untouched, and a TRUE return stops the event there.
gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer data) {
    unsigned vk = virtual_key(e->keyval);
    if (!vk) return FALSE;
    return reri_key(static_cast<Window*>(data)->owner, vk, e->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

gboolean on_timer(gpointer data) {
    // The owner handle travels in the data pointer, as cast in timer_start.
    reri_timer(Handle(reinterpret_cast<uintptr_t>(data)));
    // The timer keeps firing until timer_stop removes its source.
    return G_SOURCE_CONTINUE;
}

// An unknown id means the window was destroyed after posting. The message is still freed, and
// G_SOURCE_REMOVE makes each one run only once.
gboolean on_posted(gpointer data) {
    Posted* m = static_cast<Posted*>(data);
    auto it = g_live.find(m->window);
    if (it != g_live.end()) {
        // HIDE and ACTIVATE act on the GTK window; RESIZE tells the Reri logic the size that
        // on_size recorded.
        if (m->what == Posted::HIDE) gtk_widget_hide(it->second->win);
        else if (m->what == Posted::ACTIVATE) window_activate(it->second);
        else reri_window_resized(it->second->owner, m->w, m->h);
    }
    delete m;
    return G_SOURCE_REMOVE;
}

// The caller frees the description. The size is an absolute pixel size of at least 1, an empty
// name falls back to sans-serif, and underline is left to text_layout because it is not part of a
// description.
PangoFontDescription* font_description(const FontSpec& f) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, f.name.empty() ? "sans-serif" : f.name.c_str());
    pango_font_description_set_absolute_size(d, double(std::max(f.size, 1)) * PANGO_SCALE);
    pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

// The caller unrefs the layout. With a null cr the layout keeps whatever transform the shared
// context took last, which text_extent uses only to measure.
PangoLayout* text_layout(cairo_t* cr, const FontSpec& f, const char* text) {
    // One context for every layout: making one per text line costs more
    // than drawing the line. It takes each target's transform before use.
    static PangoFontMap* map = pango_cairo_font_map_get_default();
    // Made once, on the first call, and kept for the life of the process.
    static PangoContext* ctx = pango_font_map_create_context(map);
    if (cr) pango_cairo_update_context(cr, ctx);
    PangoLayout* l = pango_layout_new(ctx);
    PangoFontDescription* d = font_description(f);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    if (f.underline) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(l, attrs);
        pango_attr_list_unref(attrs);
    }
    // Control characters would draw as boxes; the painter splits lines itself.
    pango_layout_set_text(l, g_utf8_validate(text, -1, nullptr) ? text : "?", -1);
    return l;
}

// Turns 0 to 255 channels into Cairo's 0 to 1 range: 128 becomes about 0.502.
void set_color(cairo_t* cr, Color c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// Keeps the size request at least 1x1, as control_new does.
void place(Control* c, int x, int y, int w, int h) {
    gtk_widget_set_size_request(c->outer, std::max(w, 1), std::max(h, 1));
    gtk_layout_move(GTK_LAYOUT(c->win->layout), c->outer, x, y);
}

}  // namespace

// ---- screen -----------------------------------------------------------------------------

bool display_open() {
    // Only the first call decides; every later call returns the cached result.
    if (g_display) return g_display > 0;
    g_display = -1;
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    // With neither variable set or both empty, GTK is never started, so no connection is tried.
    if ((!x || !*x) && (!wl || !*wl)) {
        g_reason = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return false;
    }
    // Must come before gtk_init_check to keep GTK from switching the process locale.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
        g_reason = "the display cannot be opened";
        return false;
    }
    g_display = 1;
    // Faces give their controls exact sizes: the theme's minimum heights
    // and paddings would make a 24-pixel button or field grow over the
    // face laid out below it.
    GtkCssProvider* css = gtk_css_provider_new();
    // Applied to the whole screen, so it covers every button, entry and check or radio button in
    // every window.
    gtk_css_provider_load_from_data(css,
                                    "button, entry { min-height: 0; min-width: 0; }"
                                    "button { padding: 0; }"
                                    "entry { padding-top: 0; padding-bottom: 0; }"
                                    "checkbutton, radiobutton { min-height: 0; padding: 0; }",
                                    -1, nullptr);
    if (GdkScreen* screen = gdk_screen_get_default())
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Adding the provider to the screen keeps its own reference, so this one can be dropped.
    g_object_unref(css);
    return true;
}

const char* no_display_reason() { return g_reason; }

// Uses the primary monitor, else the first one. It returns false with no display or no monitor and
// leaves w and h untouched.
bool screen_size(int* w, int* h) {
    if (!display_open()) return false;
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return false;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    *w = r.width, *h = r.height;
    return true;
}

// ---- windows ----------------------------------------------------------------------------

Window* window_new(const WindowSpec& s) {
    // Returns null when no display can be opened, so callers must check before using the window.
    if (!display_open()) return nullptr;
    Window* w = new Window{g_next_window++, s.owner, nullptr, nullptr, nullptr, s.w, s.h, {}};
    w->win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->win), s.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(w->win), s.resizable);
    w->layout = gtk_layout_new(nullptr, nullptr);
    gtk_widget_set_app_paintable(w->layout, TRUE);
    gtk_container_add(GTK_CONTAINER(w->win), w->layout);
    // A 1x1 request lets the user shrink the window below the controls placed in it.
    gtk_widget_set_size_request(w->layout, 1, 1);
    gtk_window_set_default_size(GTK_WINDOW(w->win), std::max(s.w, 1), std::max(s.h, 1));
    // Moved before it is shown, so it first appears at the position asked for.
    gtk_window_move(GTK_WINDOW(w->win), s.x, s.y);
    w->radio_anchor = gtk_radio_button_new(nullptr);
    // Never put in a container, so this sink makes the window the owner of its only reference.
    g_object_ref_sink(w->radio_anchor);
    // Every handler gets the record as its data, which lets window_destroy disconnect all of them
    // by that pointer.
    g_signal_connect(w->win, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(w->win, "key-press-event", G_CALLBACK(on_key), w);
    g_signal_connect(w->layout, "size-allocate", G_CALLBACK(on_size), w);
    g_signal_connect(w->layout, "draw", G_CALLBACK(on_window_draw), w);
    gtk_widget_show(w->layout);
    // Registered last, so posted messages can reach the window only once it is fully built.
    g_live[w->id] = w;
    return w;
}

// Order matters here. Leaving g_live first turns queued messages into no-ops, and disconnecting
// the handlers keeps the teardown from sending close, resize or draw events for a record about to
// be freed.
void window_destroy(Window* w) {
    if (!w) return;
    g_live.erase(w->id);
    g_signal_handlers_disconnect_by_data(w->win, w);
    g_signal_handlers_disconnect_by_data(w->layout, w);
    while (!w->controls.empty()) control_destroy(w->controls.back());
    // The controls are gone by now, and destroying the window takes the layout with it.
    gtk_widget_destroy(w->win);
    gtk_widget_destroy(w->radio_anchor);
    // Releases the reference taken by the sink in window_new.
    g_object_unref(w->radio_anchor);
    delete w;
    // The window leaves the screen now, not at the next dispatch.
    gdk_display_flush(gdk_display_get_default());
}

void window_set_title(Window* w, const char* title) { gtk_window_set_title(GTK_WINDOW(w->win), title); }

// Before the layout is realised its allocation means nothing, so the size asked for in window_new
// or window_set_client_size is reported.
void window_client_size(Window* w, int* cw, int* ch) {
    if (gtk_widget_get_realized(w->layout)) {
        *cw = gtk_widget_get_allocated_width(w->layout);
        *ch = gtk_widget_get_allocated_height(w->layout);
    } else {
        gtk_window_get_default_size(GTK_WINDOW(w->win), cw, ch);
    }
}

void window_set_client_size(Window* w, int cw, int ch) {
    // Setting the default size too lets a window that is not yet shown open at this size, while
    // the resize acts on a shown one.
    gtk_window_set_default_size(GTK_WINDOW(w->win), std::max(cw, 1), std::max(ch, 1));
    gtk_window_resize(GTK_WINDOW(w->win), std::max(cw, 1), std::max(ch, 1));
}

void window_show(Window* w) { gtk_widget_show(w->win); }
void window_hide(Window* w) { gtk_widget_hide(w->win); }

// Brings the window forward. If no control in it holds the focus, the window takes it, so key
// presses still reach on_key.
void window_activate(Window* w) {
    gtk_window_present(GTK_WINDOW(w->win));
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w->win));
    if (!focus) gtk_widget_grab_focus(w->win);
}

void window_repaint(Window* w) { gtk_widget_queue_draw(w->win); }

// Both act on the next idle turn, after the current dispatch, and do nothing if the window is
// destroyed first.
void post_activate(Window* w) { g_idle_add(on_posted, new Posted{w->id, Posted::ACTIVATE, 0, 0}); }
void post_hide(Window* w) { g_idle_add(on_posted, new Posted{w->id, Posted::HIDE, 0, 0}); }

// ---- controls ---------------------------------------------------------------------------

Control* control_new(Window* w, ControlKind kind, Handle owner, int x, int y, int cw, int ch,
                     const char* text) {
    // syncing starts true so any click GTK emits while the widget is built is dropped. A null text
    // becomes empty.
    Control* c = new Control{kind, owner, w, nullptr, nullptr, text ? text : "", true};
    switch (int(kind)) {  // int: CK_RADIO_ALONE lies outside the enumeration
        case CK_BUTTON:
            // An owner-drawn button: on_button_draw paints it entirely through the Reri logic.
            c->inner = c->outer = gtk_button_new();
            g_signal_connect(c->inner, "draw", G_CALLBACK(on_button_draw), c);
            g_signal_connect(c->inner, "clicked", G_CALLBACK(on_clicked), c);
            break;
        case CK_FIELD:
            c->inner = c->outer = gtk_entry_new();
            // A width of one character keeps the entry's natural width from pushing past the size
            // the face gives it.
            gtk_entry_set_width_chars(GTK_ENTRY(c->inner), 1);
            gtk_entry_set_has_frame(GTK_ENTRY(c->inner), TRUE);
            gtk_entry_set_text(GTK_ENTRY(c->inner), c->text.c_str());
            g_signal_connect(c->inner, "focus-in-event", G_CALLBACK(on_focus_in), c);
            break;
        case CK_AREA: {
            c->outer = gtk_scrolled_window_new(nullptr, nullptr);
            // No horizontal scrolling and a permanent vertical bar; the text wraps at words, or
            // inside a word longer than a line.
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(c->outer), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
            gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(c->outer), GTK_SHADOW_IN);
            c->inner = gtk_text_view_new();
            gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(c->inner), GTK_WRAP_WORD_CHAR);
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->inner)), c->text.c_str(), -1);
            gtk_container_add(GTK_CONTAINER(c->outer), c->inner);
            g_signal_connect(c->inner, "focus-in-event", G_CALLBACK(on_focus_in), c);
            break;
        }
        case CK_CHECK:
            c->inner = c->outer = gtk_check_button_new_with_label(c->text.c_str());
            g_signal_connect(c->inner, "clicked", G_CALLBACK(on_clicked), c);
            break;
        // Starts a group of its own, unlinked from the window's anchor.
        case CK_RADIO_ALONE:
            c->kind = CK_RADIO;
            c->inner = c->outer = gtk_radio_button_new_with_label(nullptr, c->text.c_str());
            g_signal_connect(c->inner, "clicked", G_CALLBACK(on_clicked), c);
            break;
        // Joins the window's group through the hidden anchor, which stays the chosen member until
        // a button is chosen.
        case CK_RADIO:
            c->inner = c->outer =
                gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(w->radio_anchor), c->text.c_str());
            g_signal_connect(c->inner, "clicked", G_CALLBACK(on_clicked), c);
            break;
        case CK_CANVAS:
        default:
            // Any kind not named above becomes a canvas.
            c->kind = CK_CANVAS;
            c->inner = c->outer = gtk_drawing_area_new();
            // A drawing area gets pointer, button, leave and scroll events only when these masks
            // are added.
            gtk_widget_add_events(c->inner, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                                GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK);
            g_signal_connect(c->inner, "scroll-event", G_CALLBACK(on_scroll), c);
            g_signal_connect(c->inner, "draw", G_CALLBACK(on_canvas_draw), c);
            g_signal_connect(c->inner, "button-press-event", G_CALLBACK(on_button_event), c);
            g_signal_connect(c->inner, "button-release-event", G_CALLBACK(on_button_event), c);
            g_signal_connect(c->inner, "motion-notify-event", G_CALLBACK(on_motion), c);
            g_signal_connect(c->inner, "leave-notify-event", G_CALLBACK(on_leave), c);
            break;
    }
    gtk_widget_set_size_request(c->outer, std::max(cw, 1), std::max(ch, 1));
    gtk_layout_put(GTK_LAYOUT(w->layout), c->outer, x, y);
    // show_all also shows the text view held inside an area's scrolled window.
    gtk_widget_show_all(c->outer);
    w->controls.push_back(c);
    // Building is done: from here on, clicks come from the user.
    c->syncing = false;
    return c;
}

// Dropping the control from its window's list first is what lets window_destroy's loop end.
// Destroying outer takes inner with it for an area.
void control_destroy(Control* c) {
    if (!c) return;
    auto& list = c->win->controls;
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
    g_signal_handlers_disconnect_by_data(c->inner, c);
    gtk_widget_destroy(c->outer);
    delete c;
}

void control_move(Control* c, int x, int y, int cw, int ch) { place(c, x, y, cw, ch); }

// The code, not the user, changes the control here, so clicks caused by the change are dropped.
void control_set_text(Control* c, const char* text) {
    c->syncing = true;
    c->text = text ? text : "";
    switch (c->kind) {
        case CK_FIELD:
            // The entry is reset only when its text differs, so setting the same text leaves the
            // caret and selection alone.
            if (std::strcmp(gtk_entry_get_text(GTK_ENTRY(c->inner)), c->text.c_str()))
                gtk_entry_set_text(GTK_ENTRY(c->inner), c->text.c_str());
            break;
        case CK_AREA:
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->inner)), c->text.c_str(), -1);
            break;
        case CK_CHECK:
        case CK_RADIO: gtk_button_set_label(GTK_BUTTON(c->inner), c->text.c_str()); break;
        // Buttons and canvases draw their text through the Reri logic, so they are only queued for
        // repainting.
        default: gtk_widget_queue_draw(c->inner); break;
    }
    c->syncing = false;
}

// Field and area text is read live from GTK, so what the user typed is included; every other kind
// returns the stored copy.
std::string control_text(Control* c) {
    if (c->kind == CK_FIELD) return gtk_entry_get_text(GTK_ENTRY(c->inner));
    if (c->kind == CK_AREA) {
        GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->inner));
        GtkTextIter from, to;
        gtk_text_buffer_get_bounds(b, &from, &to);
        // FALSE leaves out any hidden characters the buffer holds.
        char* t = gtk_text_buffer_get_text(b, &from, &to, FALSE);
        std::string s = t;
        g_free(t);
        return s;
    }
    return c->text;
}

void control_set_checked(Control* c, bool on) {
    if (c->kind != CK_CHECK && c->kind != CK_RADIO) return;
    c->syncing = true;
    // Only the button that is currently chosen hands the choice to the anchor; clearing a button
    // that is not chosen changes nothing.
    if (c->kind == CK_RADIO && !on) {
        // A radio group always has one member chosen: the hidden anchor
        // stands for "none".
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->inner)))
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->win->radio_anchor), TRUE);
    } else {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->inner), on);
    }
    c->syncing = false;
}

// Always false for kinds that cannot be checked.
bool control_checked(Control* c) {
    if (c->kind != CK_CHECK && c->kind != CK_RADIO) return false;
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->inner));
}

// Buttons and check or radio buttons hold their text in a child label, so the font is set on that
// child as well.
void control_set_font(Control* c, const FontSpec& f) {
    PangoFontDescription* d = font_description(f);
    gtk_widget_override_font(c->inner, d);
    if (GtkWidget* label = GTK_IS_BIN(c->inner) ? gtk_bin_get_child(GTK_BIN(c->inner)) : nullptr)
        gtk_widget_override_font(label, d);
    pango_font_description_free(d);
}

// A negative caret keeps what GTK does on focus. Otherwise the caret is placed as a character
// offset in the entry or the text area.
void control_focus(Control* c, int caret) {
    gtk_widget_grab_focus(c->inner);
    if (caret < 0) return;
    if (c->kind == CK_FIELD) {
        // grabbing the focus selects the whole entry; a placed caret clears that
        gtk_editable_set_position(GTK_EDITABLE(c->inner), caret);
    } else if (c->kind == CK_AREA) {
        // The area also scrolls so that the caret is in view.
        GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->inner));
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_offset(b, &at, caret);
        gtk_text_buffer_place_cursor(b, &at);
        gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(c->inner), gtk_text_buffer_get_insert(b), 0.0, FALSE, 0, 0);
    }
}
bool control_has_focus(Control* c) { return gtk_widget_has_focus(c->inner); }
void control_repaint(Control* c) { gtk_widget_queue_draw(c->outer); }

// Empty rectangles are ignored; coordinates are relative to the outer widget.
void control_repaint_rect(Control* c, int x, int y, int w, int h) {
    if (w > 0 && h > 0) gtk_widget_queue_draw_area(c->outer, x, y, w, h);
}
ControlKind control_kind(Control* c) { return c->kind; }
Window* control_window(Control* c) { return c->win; }

// ---- timers -----------------------------------------------------------------------------

unsigned timer_start(Handle owner, int ms) {
    // The interval is clamped to 10 to 60000 ms, so 5 becomes 10 and 100000 becomes 60000. The
    // returned source id is never 0, so timer_stop takes 0 to mean no timer.
    return g_timeout_add(guint(std::clamp(ms, 10, 60000)), on_timer,
                         reinterpret_cast<gpointer>(uintptr_t(owner)));
}

void timer_stop(unsigned id) {
    if (id) g_source_remove(id);
}

// ---- input ------------------------------------------------------------------------------

Modifiers modifier_state() {
    // Without an open display the Modifiers come back as default-constructed. GDK_MOD1_MASK is
    // read as Alt.
    Modifiers m;
    if (g_display <= 0) return m;
    GdkKeymap* k = gdk_keymap_get_for_display(gdk_display_get_default());
    guint s = gdk_keymap_get_modifier_state(k);
    m.shift = s & GDK_SHIFT_MASK;
    m.control = s & GDK_CONTROL_MASK;
    m.alt = s & GDK_MOD1_MASK;
    return m;
}

// The position is relative to the client area. The result is false until the layout has a GDK
// window or when there is no pointer device.
bool cursor_position(Window* w, int* x, int* y) {
    GdkWindow* gw = gtk_widget_get_window(w->layout);
    if (!gw) return false;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    gdk_window_get_device_position(gw, pointer, x, y, nullptr);
    return true;
}

// ---- drawing ----------------------------------------------------------------------------

void paint_save(Painter* p) { cairo_save(p->cr); }
void paint_restore(Painter* p) { cairo_restore(p->cr); }
void paint_translate(Painter* p, int dx, int dy) { cairo_translate(p->cr, dx, dy); }

// A negative width or height becomes 0, which clips away everything drawn after it until the state
// is restored.
void paint_clip(Painter* p, int x, int y, int w, int h) {
    cairo_rectangle(p->cr, x, y, std::max(w, 0), std::max(h, 0));
    cairo_clip(p->cr);
}

void paint_fill_rect(Painter* p, int x, int y, int w, int h, Color c) {
    if (w <= 0 || h <= 0) return;
    set_color(p->cr, c);
    cairo_rectangle(p->cr, x, y, w, h);
    cairo_fill(p->cr);
}

// Cairo strokes on both sides of the path, so insetting by half the pen keeps the line inside:
// with pen 2, the path at x+1 and width w-2 inks columns x to x+w-1.
void paint_rect_outline(Painter* p, int x, int y, int w, int h, Color c, int pen) {
    if (w <= 0 || h <= 0) return;
    set_color(p->cr, c);
    cairo_set_line_width(p->cr, std::max(pen, 1));
    double half = std::max(pen, 1) / 2.0;
    cairo_rectangle(p->cr, x + half, y + half, w - 2 * half, h - 2 * half);
    cairo_stroke(p->cr);
}

// The half-pixel shift puts vertices on pixel centres, so one-pixel lines cover whole pixels. The
// outline is always stroked, and fill_preserve keeps the path for it.
void paint_polygon(Painter* p, const int* xs, const int* ys, int n, Color fill, bool filled, Color line,
                   int pen) {
    if (n < 2) return;
    cairo_move_to(p->cr, xs[0] + 0.5, ys[0] + 0.5);
    for (int i = 1; i < n; i++) cairo_line_to(p->cr, xs[i] + 0.5, ys[i] + 0.5);
    cairo_close_path(p->cr);
    if (filled) {
        set_color(p->cr, fill);
        cairo_fill_preserve(p->cr);
    }
    set_color(p->cr, line);
    cairo_set_line_width(p->cr, std::max(pen, 1));
    cairo_stroke(p->cr);
}

// Alignment is within x to x+w: a 40-pixel-wide text centred in w=100 starts at x+30. y is the top
// of the layout.
void paint_text(Painter* p, const FontSpec& f, Color c, int x, int y, int w, TextAlign a, const char* text) {
    PangoLayout* l = text_layout(p->cr, f, text);
    int tw, th;
    pango_layout_get_pixel_size(l, &tw, &th);
    int at = a == TA_CENTER ? x + (w - tw) / 2 : a == TA_RIGHT ? x + w - tw : x;
    set_color(p->cr, c);
    cairo_move_to(p->cr, at, y);
    pango_cairo_show_layout(p->cr, l);
    g_object_unref(l);
}

// The clip of the current draw, clamped to plus or minus a million and rounded outwards: extents
// from 10.5 to 20.2 give x=10 and w=11. It returns false when the clip is empty.
bool paint_dirty_box(Painter* p, int* x, int* y, int* w, int* h) {
    double x1, y1, x2, y2;
    cairo_clip_extents(p->cr, &x1, &y1, &x2, &y2);
    double cx1 = std::floor(std::max(x1, -1e6)), cy1 = std::floor(std::max(y1, -1e6));
    double cx2 = std::ceil(std::min(x2, 1e6)), cy2 = std::ceil(std::min(y2, 1e6));
    if (!(cx2 > cx1 && cy2 > cy1)) return false;
    *x = int(cx1), *y = int(cy1), *w = int(cx2 - cx1), *h = int(cy2 - cy1);
    return true;
}

// Draws text as coverage into the caller's w x h mask with the text's top left at (x, y). Each
// pixel keeps the larger of the old and new coverage, so the caller zeroes the mask first.
void text_mask(const FontSpec& f, const char* text, int x, int y, uint8_t* mask, int w, int h) {
    if (w <= 0 || h <= 0 || !mask) return;
    // One scratch surface grown as needed: a line at a time is drawn into it.
    static cairo_surface_t* surf = nullptr;
    // The scratch surface only grows and stays for the process. If making it fails, the size is
    // reset and the mask is left as it was.
    static int sw = 0, sh = 0;
    if (!surf || sw < w || sh < h) {
        if (surf) cairo_surface_destroy(surf);
        sw = std::max(w, sw), sh = std::max(h, sh);
        surf = cairo_image_surface_create(CAIRO_FORMAT_A8, sw, sh);
        if (cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surf);
            surf = nullptr, sw = sh = 0;
            return;
        }
    }
    // Only the top-left w x h part is cleared and clipped, because the surface may be larger from
    // earlier calls.
    cairo_t* cr = cairo_create(surf);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    PangoLayout* l = text_layout(cr, f, text);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, l);
    g_object_unref(l);
    cairo_destroy(cr);
    cairo_surface_flush(surf);
    const uint8_t* data = cairo_image_surface_get_data(surf);
    int stride = cairo_image_surface_get_stride(surf);
    // Rows are read by the surface's stride, which can be wider than w.
    for (int r = 0; r < h; r++) {
        const uint8_t* src = data + size_t(r) * size_t(stride);
        uint8_t* dst = mask + size_t(r) * size_t(w);
        for (int k = 0; k < w; k++) dst[k] = std::max(dst[k], src[k]);
    }
}

// Reports the pixel size of the text's logical box, with no drawing target.
void text_extent(const FontSpec& f, const char* text, int* w, int* h) {
    PangoLayout* l = text_layout(nullptr, f, text);
    pango_layout_get_pixel_size(l, w, h);
    g_object_unref(l);
}

void paint_image(Painter* p, const ImageBuffer* img, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                 int dh) {
    // Image pixels are four bytes each, with the fourth holding transparency (0 is opaque). They
    // are turned into Cairo's premultiplied ARGB32 format.
    if (!img || !img->pixels) return;
    // Only the part of the source rectangle inside the image is shown.
    int x0 = std::max(sx, 0), y0 = std::max(sy, 0);
    // Clamps the source to the image: sx=-10, sw=50 on a 30-wide image gives x0=0, x1=30, and the
    // translate below moves the drawing right by 10*kx.
    int x1 = std::min(sx + sw, img->width), y1 = std::min(sy + sh, img->height);
    if (x1 <= x0 || y1 <= y0 || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    int w = x1 - x0, h = y1 - y0;
    double kx = double(dw) / sw, ky = double(dh) / sh;
    bool unscaled = kx == 1 && ky == 1;
    // Unscaled blits (a canvas's whole buffer, every paint) reuse one
    // surface: the clip below hides whatever lies past w x h in it.
    static cairo_surface_t* kept = nullptr;
    // The shared surface only grows. Blits up to 4096 pixels on each side reuse it; larger or
    // scaled blits make a surface of their own each time.
    static int kept_w = 0, kept_h = 0;
    cairo_surface_t* s;
    if (unscaled && w <= 4096 && h <= 4096) {
        if (!kept || kept_w < w || kept_h < h) {
            if (kept) cairo_surface_destroy(kept);
            kept_w = std::max(kept_w, w), kept_h = std::max(kept_h, h);
            kept = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kept_w, kept_h);
        }
        // The extra reference is dropped by the destroy at the end, leaving the kept surface
        // alive.
        s = cairo_surface_reference(kept);
    } else {
        s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    }
    // A surface that failed is dropped, and if it was the kept one it is forgotten so the next
    // call makes a fresh one.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        if (s == kept) kept = nullptr, kept_w = kept_h = 0, cairo_surface_destroy(s);
        cairo_surface_destroy(s);
        return;
    }
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; y++) {
        const uint8_t* src = img->pixels + (size_t(y0 + y) * size_t(img->width) + size_t(x0)) * 4;
        uint32_t* dst = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < w; x++, src += 4) {
            // Opacity is the complement of the stored transparency byte.
            uint32_t a = 255u - src[3];  // opacity
            if (a == 255) {
                // An opaque pixel is copied as is, with no premultiplying.
                dst[x] = 0xff000000u | (uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8) | src[2];
                continue;
            }
            // Premultiplies by opacity: red 200 at opacity 128 becomes 100.
            uint32_t r = src[0] * a / 255, g = src[1] * a / 255, b = src[2] * a / 255;
            dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(s);
    cairo_t* cr = p->cr;
    cairo_save(cr);
    cairo_rectangle(cr, dx, dy, dw, dh);
    cairo_clip(cr);
    // The visible part keeps its place within the stretched rectangle.
    cairo_translate(cr, dx + (x0 - sx) * kx, dy + (y0 - sy) * ky);
    // The source is scaled so that sw x sh image pixels fill dw x dh on the target.
    cairo_scale(cr, kx, ky);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), kx == 1 && ky == 1 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    // Stretched edges repeat the border pixels instead of fading out.
    if (!unscaled) cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    // OVER keeps what is already drawn where the image is transparent.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

// ---- dialogs ----------------------------------------------------------------------------

namespace {
// The owner of a dialog: the active window, else the first visible one.
// Pending work goes first: a window shown just before would otherwise
// still be mapping, and the box opened over it would stay unpainted.
GtkWindow* dialog_owner() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    // An active, visible, normal top-level window is chosen at once; otherwise the first visible
    // one is used. Without one the result is null and the dialog has no parent.
    GList* all = gtk_window_list_toplevels();
    GtkWindow* owner = nullptr;
    for (GList* l = all; l; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        if (!gtk_widget_get_visible(GTK_WIDGET(w)) || gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL) continue;
        if (gtk_window_is_active(w)) {
            owner = w;
            break;
        }
        if (!owner) owner = w;
    }
    g_list_free(all);
    return owner;
}
}  // namespace

// Modal: gtk_dialog_run blocks until the box is closed. Nothing is shown without a display.
void message_box(const char* text) {
    if (!display_open()) return;
    GtkWidget* d = gtk_message_dialog_new(dialog_owner(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                          text ? text : "");
    gtk_window_set_title(GTK_WINDOW(d), "TAVRO/Reri");
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
}

// Returns true only when accepted with at least one name, which is appended to chosen. Cancelling,
// or having no display, gives false.
bool file_dialog(const FileDialog& s, std::vector<std::string>* chosen) {
    if (!display_open()) return false;
    GtkWidget* d = gtk_file_chooser_dialog_new(
        s.title.c_str(), dialog_owner(), s.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Cancel", GTK_RESPONSE_CANCEL, s.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    // Several files can be picked only when opening.
    gtk_file_chooser_set_select_multiple(fc, s.multiple && !s.save);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, s.save);
    if (!s.directory.empty()) gtk_file_chooser_set_current_folder(fc, s.directory.c_str());
    if (!s.name.empty()) {
        // When saving, the name is the suggested file name. When opening, an absolute name or one
        // without a directory is used as given; otherwise it is joined to the directory.
        if (s.save) gtk_file_chooser_set_current_name(fc, s.name.c_str());
        else if (s.name[0] == '/' || s.directory.empty()) gtk_file_chooser_set_filename(fc, s.name.c_str());
        else gtk_file_chooser_set_filename(fc, (s.directory + "/" + s.name).c_str());
    }
    for (const auto& [name, pattern] : s.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, (name + " (" + pattern + ")").c_str());
        // "*.txt;*.md" style lists hold several patterns.
        size_t from = 0;
        // Splits on ';': "*.txt;*.md" adds "*.txt" and "*.md". "*.*" becomes "*" so names without
        // a dot still match.
        while (from <= pattern.size()) {
            size_t to = pattern.find(';', from);
            if (to == std::string::npos) to = pattern.size();
            std::string one = pattern.substr(from, to - from);
            gtk_file_filter_add_pattern(f, one == "*.*" ? "*" : one.c_str());
            from = to + 1;
        }
        gtk_file_chooser_add_filter(fc, f);
    }
    bool ok = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT;
    if (ok) {
        GSList* names = gtk_file_chooser_get_filenames(fc);
        for (GSList* n = names; n; n = n->next) {
            // Each name is copied into the result before its GLib string is freed.
            chosen->push_back(static_cast<char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
        ok = !chosen->empty();
    }
    gtk_widget_destroy(d);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);  // let the dialog vanish
    return ok;
}

// ---- the event loop ---------------------------------------------------------------------

void iterate(bool may_block) {
    // Without an open display this returns at once. Otherwise it blocks for at most one batch of
    // events when allowed, then handles whatever else is already pending without blocking.
    if (g_display <= 0) return;
    if (may_block) g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

namespace {
// Marks that the wait in iterate_for ran out; it fires only once.
gboolean on_wake(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}
}  // namespace

// Waits at most ms for one GLib iteration: the timeout wakes it if nothing else does. If something
// else woke it first, the timeout is removed so on_wake never writes to the local flag after this
// returns.
bool iterate_for(int ms) {
    if (g_display <= 0) return false;
    if (ms <= 0) return true;
    bool woke = false;
    guint id = g_timeout_add(guint(ms), on_wake, &woke);
    g_main_context_iteration(nullptr, TRUE);
    if (!woke) g_source_remove(id);
    return true;
}

namespace {
// Holds GLib's poll set from loop_prepare to loop_check, at most 64 descriptors. acquired pairs
// each prepare with its release.
struct LoopPoll {
    GPollFD fds[64];
    int n = 0;
    gint priority = 0;
    bool acquired = false;
} g_poll;
}  // namespace

// Lets an outside poll loop wait on GLib's descriptors. They are appended to fds, and timeout_ms
// is lowered only when GLib needs to run sooner. It returns 0 without a display or the context. A
// successful call must be followed by loop_check, which releases the context.
size_t loop_prepare(std::vector<PollEntry>& fds, int* timeout_ms) {
    if (g_display <= 0) return 0;
    GMainContext* ctx = g_main_context_default();
    if (!g_main_context_acquire(ctx)) return 0;
    g_poll.acquired = true;
    g_main_context_prepare(ctx, &g_poll.priority);
    gint timeout = -1;
    g_poll.n = g_main_context_query(ctx, g_poll.priority, &timeout, g_poll.fds, 64);
    // If GLib reports more than 64 descriptors, only the first 64 are polled.
    g_poll.n = std::min(g_poll.n, 64);
    for (int i = 0; i < g_poll.n; i++) fds.push_back({g_poll.fds[i].fd, short(g_poll.fds[i].events), 0});
    if (timeout >= 0 && timeout < *timeout_ms) *timeout_ms = timeout;
    return size_t(g_poll.n);
}

// Takes back the poll results in the order loop_prepare gave them, dispatches whatever became
// ready and releases the context. Without a matching prepare it does nothing.
void loop_check(const PollEntry* fds, size_t n) {
    if (!g_poll.acquired) return;
    g_poll.acquired = false;
    GMainContext* ctx = g_main_context_default();
    for (size_t i = 0; i < n && int(i) < g_poll.n; i++) g_poll.fds[i].revents = gushort(fds[i].revents);
    if (g_main_context_check(ctx, g_poll.priority, g_poll.fds, g_poll.n)) g_main_context_dispatch(ctx);
    g_main_context_release(ctx);
}

}  // namespace tv::plat

// ---- the module's entry ------------------------------------------------------------------

namespace tv {

namespace {
// Set by tv_platform_ops. Every forwarder below uses it, so the table must be fetched before any
// window, control or timer is made.
const plat::HostOps* g_host = nullptr;
}

// The events go back to the interpreter through its table.
void reri_window_close(Handle h) { g_host->window_close(h); }
// Each forwarder passes its arguments straight to the host function of the same role.
void reri_window_resized(Handle h, int w, int ht) { g_host->window_resized(h, w, ht); }
void reri_paint_window(Handle h, plat::Painter* p, int w, int ht) { g_host->paint_window(h, p, w, ht); }
void reri_paint_control(Handle h, plat::Painter* p, int w, int ht, bool pressed) {
    g_host->paint_control(h, p, w, ht, pressed);
}
void reri_control_clicked(Handle h) { g_host->control_clicked(h); }
void reri_control_focused(Handle h) { g_host->control_focused(h); }
void reri_timer(Handle h) { g_host->timer(h); }
void reri_mouse(Handle h, MouseAction a, int x, int y) { g_host->mouse(h, a, x, y); }
bool reri_key(Handle h, unsigned vk, bool control) { return g_host->key(h, vk, control); }

}  // namespace tv

// The module's only exported symbol, with C linkage so the loader can find it by name. The table
// is built once, one entry per TV_PLATFORM_OPS item, each the address of the tv::plat function of
// that name. Each call also records the host table for the forwarders.
extern "C" __attribute__((visibility("default"))) const tv::plat::PlatformOps* tv_platform_ops(
    const tv::plat::HostOps* host) {
#define TV_PLATFORM_ADDRESS(ret, name, params, args) &tv::plat::name,
    static const tv::plat::PlatformOps ops = {TV_PLATFORM_OPS(TV_PLATFORM_ADDRESS)};
#undef TV_PLATFORM_ADDRESS
    tv::g_host = host;
    return &ops;
}
