// The windowing layer lives in a module of its own (tavro-view-gtk.so),
// loaded when a window is first shown: linking GTK into the interpreter
// would load some seventy libraries at every start. The interpreter and
// the module exchange two tables: the module's operations (those of
// windowing.h, in the order below) and the interpreter's event entries
// (those of events.h).
#pragma once
#include "view/events.h"
#include "view/platform/windowing.h"

// Each operation: return type, name, parameters, arguments.
#define TV_PLATFORM_OPS(X)                                                                                  \
    X(bool, display_open, (), ())                                                                           \
    X(const char*, no_display_reason, (), ())                                                               \
    X(bool, screen_size, (int* w, int* h), (w, h))                                                          \
    X(Window*, window_new, (const WindowSpec& s), (s))                                                      \
    X(void, window_destroy, (Window * w), (w))                                                              \
    X(void, window_set_title, (Window * w, const char* t), (w, t))                                          \
    X(void, window_client_size, (Window * w, int* cw, int* ch), (w, cw, ch))                                \
    X(void, window_set_client_size, (Window * w, int cw, int ch), (w, cw, ch))                              \
    X(void, window_show, (Window * w), (w))                                                                 \
    X(void, window_hide, (Window * w), (w))                                                                 \
    X(void, window_activate, (Window * w), (w))                                                             \
    X(void, window_repaint, (Window * w), (w))                                                              \
    X(void, post_activate, (Window * w), (w))                                                               \
    X(void, post_hide, (Window * w), (w))                                                                   \
    X(Control*, control_new,                                                                                \
      (Window * w, ControlKind k, Handle o, int x, int y, int cw, int ch, const char* t),                   \
      (w, k, o, x, y, cw, ch, t))                                                                           \
    X(void, control_destroy, (Control * c), (c))                                                            \
    X(void, control_move, (Control * c, int x, int y, int cw, int ch), (c, x, y, cw, ch))                   \
    X(void, control_set_text, (Control * c, const char* t), (c, t))                                         \
    X(std::string, control_text, (Control * c), (c))                                                        \
    X(void, control_set_checked, (Control * c, bool on), (c, on))                                           \
    X(bool, control_checked, (Control * c), (c))                                                            \
    X(void, control_set_font, (Control * c, const FontSpec& f), (c, f))                                    \
    X(void, control_focus, (Control * c, int caret), (c, caret))                                            \
    X(bool, control_has_focus, (Control * c), (c))                                                          \
    X(void, control_repaint, (Control * c), (c))                                                            \
    X(void, control_repaint_rect, (Control * c, int x, int y, int w, int h), (c, x, y, w, h))               \
    X(ControlKind, control_kind, (Control * c), (c))                                                        \
    X(Window*, control_window, (Control * c), (c))                                                          \
    X(unsigned, timer_start, (Handle o, int ms), (o, ms))                                                   \
    X(void, timer_stop, (unsigned id), (id))                                                                \
    X(Modifiers, modifier_state, (), ())                                                                    \
    X(bool, cursor_position, (Window * w, int* x, int* y), (w, x, y))                                       \
    X(void, paint_save, (Painter * p), (p))                                                                 \
    X(void, paint_restore, (Painter * p), (p))                                                              \
    X(void, paint_translate, (Painter * p, int dx, int dy), (p, dx, dy))                                    \
    X(void, paint_clip, (Painter * p, int x, int y, int w, int h), (p, x, y, w, h))                         \
    X(void, paint_fill_rect, (Painter * p, int x, int y, int w, int h, Color c), (p, x, y, w, h, c))        \
    X(void, paint_rect_outline, (Painter * p, int x, int y, int w, int h, Color c, int pen),                \
      (p, x, y, w, h, c, pen))                                                                              \
    X(void, paint_polygon,                                                                                  \
      (Painter * p, const int* xs, const int* ys, int n, Color fill, bool filled, Color line, int pen),     \
      (p, xs, ys, n, fill, filled, line, pen))                                                              \
    X(void, paint_text,                                                                                     \
      (Painter * p, const FontSpec& f, Color c, int x, int y, int w, TextAlign a, const char* t),           \
      (p, f, c, x, y, w, a, t))                                                                             \
    X(bool, paint_dirty_box, (Painter * p, int* x, int* y, int* w, int* h), (p, x, y, w, h))               \
    X(void, text_mask, (const FontSpec& f, const char* t, int x, int y, uint8_t* m, int w, int h),          \
      (f, t, x, y, m, w, h))                                                                                \
    X(void, text_extent, (const FontSpec& f, const char* t, int* w, int* h), (f, t, w, h))                  \
    X(void, paint_image,                                                                                    \
      (Painter * p, const ImageBuffer* i, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh),  \
      (p, i, sx, sy, sw, sh, dx, dy, dw, dh))                                                               \
    X(void, message_box, (const char* t), (t))                                                              \
    X(bool, file_dialog, (const FileDialog& d, std::vector<std::string>* chosen), (d, chosen))              \
    X(void, iterate, (bool may_block), (may_block))                                                         \
    X(bool, iterate_for, (int ms), (ms))                                                                    \
    X(size_t, loop_prepare, (std::vector<PollEntry> & fds, int* timeout_ms), (fds, timeout_ms))             \
    X(void, loop_check, (const PollEntry* fds, size_t n), (fds, n))

namespace tv::plat {

// Gives each field the pointer type of the plat function of the same name declared in windowing.h,
// so the table's types are taken from those declarations rather than written a second time. The
// params and args columns go unused in this expansion.
#define TV_PLATFORM_FIELD(ret, name, params, args) decltype(&plat::name) name;
// Fields follow the order of TV_PLATFORM_OPS, and that order fixes the layout both sides read.
// Reordering, inserting or removing an entry moves the later offsets, so the interpreter and the
// module must come from the same header.
struct PlatformOps {
    // Expands to one field per X entry of the list, with no padding members or version field
    // between them.
    TV_PLATFORM_OPS(TV_PLATFORM_FIELD)
};
#undef TV_PLATFORM_FIELD

// The interpreter's event entries, given to the module by tv_platform_ops so the module can reach
// them through pointers. loader.cpp fills this table positionally in k_host, so a field added or
// moved here must be added or moved there in the same place.
struct HostOps {
    // Each field's type is taken from its reri_ function, so a signature change in events.h
    // carries over to the field without an edit here.
    decltype(&reri_window_close) window_close;
    decltype(&reri_window_resized) window_resized;
    decltype(&reri_paint_window) paint_window;
    decltype(&reri_paint_control) paint_control;
    decltype(&reri_control_clicked) control_clicked;
    decltype(&reri_control_focused) control_focused;
    decltype(&reri_timer) timer;
    decltype(&reri_mouse) mouse;
    // The last field; the host table ends here, so anything appended must also be appended at the
    // end of k_host.
    decltype(&reri_key) key;
};

}  // namespace tv::plat

// The module's one entry point.
extern "C" const tv::plat::PlatformOps* tv_platform_ops(const tv::plat::HostOps* host);
// The symbol name the loader passes to dlsym. It must equal the name of the extern "C" declaration
// above, whose C linkage keeps the symbol unmangled so a plain string finds it.
#define TV_PLATFORM_ENTRY "tv_platform_ops"
// The module's file name, tried beside the executable and then under ../lib/tavro-view/ relative
// to it. Both macros are string literals, so the loader joins them to a directory by literal
// concatenation, as in dir + "/" TV_PLATFORM_MODULE.
#define TV_PLATFORM_MODULE "tavro-view-gtk.so"
