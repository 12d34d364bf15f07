// The interpreter's side of the windowing module: loads it on first use
// and forwards every windowing operation to it. Until it is loaded (and
// when it cannot be) the event loop has nothing to do and there is no
// screen; the screen size asked at start-up comes from a bare X
// connection, which costs a millisecond instead of loading GTK.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "view/platform/module.h"
#include "view/platform/platform.h"

namespace tv::plat {

namespace {

// The module's operation table; null until load_module succeeds, and it stays null after a failed
// load. Every hand-written wrapper below tests it before use.
const PlatformOps* g_ops = nullptr;
// Set by the first load_module call whether it succeeds or not, so a failed load is not retried;
// later calls return g_ops as it stands.
bool g_tried = false;
// The message no_display_reason gives while g_ops is null; display_open and load_module overwrite
// it with the specific cause.
std::string g_reason = "no display";

// Handed to the module's entry point. Aggregate initialisation is positional, so this order must
// match the field order of HostOps in module.h.
const HostOps k_host = {reri_window_close,    reri_window_resized,  reri_paint_window,
                        reri_paint_control,   reri_control_clicked, reri_control_focused,
                        reri_timer,           reri_mouse,           reri_key};

// Directory of the running executable, read from the /proc/self/exe link; "." when the link cannot
// be read or holds no slash. readlink does not terminate its buffer, so n bounds the string. For
// example, "/opt/t/bin/tavro" gives "/opt/t/bin".
std::string exe_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, size_t(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The module beside the executable (the build tree), else where
// `cmake --install` puts it.
const PlatformOps* load_module() {
    // Once tried, the outcome is final: a success returns the table and a failure returns null
    // with g_reason as it was left.
    if (g_tried) return g_ops;
    g_tried = true;
    std::string dir = exe_dir();
    void* lib = nullptr;
    std::string error;
    // Two candidates in order: for an executable in /opt/t/bin, these are
    // /opt/t/bin/tavro-view-gtk.so and then /opt/t/lib/tavro-view/tavro-view-gtk.so. RTLD_NOW
    // resolves every symbol here, so unmet dependencies fail at load rather than at a later call.
    for (const std::string& path : {dir + "/" TV_PLATFORM_MODULE, dir + "/../lib/tavro-view/" TV_PLATFORM_MODULE}) {
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib) break;
        // Keeps only the first failure's text, the one for the path beside the executable.
        if (error.empty()) error = dlerror();
    }
    if (!lib) {
        g_reason = "the windowing module cannot be loaded (" + error + ")";
        return nullptr;
    }
    // The handle is not closed here, so the module stays mapped for the rest of the run. A library
    // without the entry symbol leaves g_ops null.
    auto entry = reinterpret_cast<decltype(&tv_platform_ops)>(dlsym(lib, TV_PLATFORM_ENTRY));
    g_ops = entry ? entry(&k_host) : nullptr;
    if (!g_ops) g_reason = "the windowing module has no entry point";
    return g_ops;
}

// DisplayWidth and DisplayHeight of the default screen, through libX11
// opened for the purpose (Xlib's macros have function forms).
bool x_screen_size(int* w, int* h) {
    // When libX11 itself cannot be opened, the answer is false and *w and *h are left untouched.
    void* x = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x) return false;
    using OpenFn = void* (*)(const char*);
    using CloseFn = int (*)(void*);
    using ScreenFn = int (*)(void*);
    using SizeFn = int (*)(void*, int);
    auto open = reinterpret_cast<OpenFn>(dlsym(x, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseFn>(dlsym(x, "XCloseDisplay"));
    auto screen = reinterpret_cast<ScreenFn>(dlsym(x, "XDefaultScreen"));
    auto width = reinterpret_cast<SizeFn>(dlsym(x, "XDisplayWidth"));
    auto height = reinterpret_cast<SizeFn>(dlsym(x, "XDisplayHeight"));
    bool ok = false;
    // All five symbols must resolve. XOpenDisplay(nullptr) connects to the display DISPLAY names,
    // and a failed connection answers false. The library is closed on every path.
    if (open && close && screen && width && height) {
        if (void* d = open(nullptr)) {
            int s = screen(d);
            *w = width(d, s), *h = height(d, s);
            close(d);
            ok = true;
        }
    }
    dlclose(x);
    return ok;
}

// True only for a variable that is set and non-empty, so DISPLAY= counts as unset.
bool named(const char* var) {
    const char* v = std::getenv(var);
    return v && *v;
}

}  // namespace

// Before the module is loaded, with neither variable set, this answers false without loading it.
// Once g_ops exists the check is skipped and the module's own display_open decides.
bool display_open() {
    if (!g_ops && !named("DISPLAY") && !named("WAYLAND_DISPLAY")) {
        g_reason = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return false;
    }
    const PlatformOps* ops = load_module();
    return ops && ops->display_open();
}

// After a load the module's reason wins, since only it knows why its display failed; before that,
// the cause recorded here is given.
const char* no_display_reason() { return g_ops ? g_ops->no_display_reason() : g_reason.c_str(); }

bool screen_size(int* w, int* h) {
    // With the module unloaded and DISPLAY set, the size comes from a bare X connection and the
    // module stays unloaded. With only WAYLAND_DISPLAY set, the module is loaded and its display
    // opened.
    if (!g_ops && named("DISPLAY")) return x_screen_size(w, h);
    return display_open() && g_ops->screen_size(w, h);
}

// The event loop runs only once the module is there.
void iterate(bool may_block) {
    if (g_ops) g_ops->iterate(may_block);
}
// Without the module, iterate_for answers false at once, loop_prepare adds nothing and leaves
// *timeout_ms as given, and loop_check dispatches nothing.
bool iterate_for(int ms) { return g_ops && g_ops->iterate_for(ms); }
size_t loop_prepare(std::vector<PollEntry>& fds, int* timeout_ms) {
    return g_ops ? g_ops->loop_prepare(fds, timeout_ms) : 0;
}
void loop_check(const PollEntry* fds, size_t n) {
    if (g_ops) g_ops->loop_check(fds, n);
}
// A default Modifiers has shift, control and alt all false.
Modifiers modifier_state() { return g_ops ? g_ops->modifier_state() : Modifiers{}; }
// Dialogs need the screen.
void message_box(const char* t) {
    // Loads the module and opens its display when needed; with no display the text is dropped
    // without notice.
    if (display_open()) g_ops->message_box(t);
}
bool file_dialog(const FileDialog& d, std::vector<std::string>* chosen) {
    return display_open() && g_ops->file_dialog(d, chosen);
}
void text_extent(const FontSpec& f, const char* t, int* w, int* h) {
    *w = *h = 0;
    // The sizes start at 0 so a failed load reports an empty extent. Only the module is needed,
    // not an open display, unlike the dialogs.
    if (const PlatformOps* ops = load_module()) ops->text_extent(f, t, w, h);
}

// Everything else acts on windows, controls or paints, which only exist
// once the module is loaded.
#define TV_FORWARD(ret, name, params, args) \
    ret name params { return g_ops->name args; }
#define TV_SKIP(ret, name, params, args)
// Each line expands to a function of that name whose body is return g_ops->name(args); for
// example, window_show(w) becomes return g_ops->window_show(w). Together with the hand-written
// wrappers, these lines cover every entry of TV_PLATFORM_OPS.
TV_FORWARD(Window*, window_new, (const WindowSpec& s), (s))
TV_FORWARD(void, window_destroy, (Window * w), (w))
TV_FORWARD(void, window_set_title, (Window * w, const char* t), (w, t))
TV_FORWARD(void, window_client_size, (Window * w, int* cw, int* ch), (w, cw, ch))
TV_FORWARD(void, window_set_client_size, (Window * w, int cw, int ch), (w, cw, ch))
TV_FORWARD(void, window_show, (Window * w), (w))
TV_FORWARD(void, window_hide, (Window * w), (w))
TV_FORWARD(void, window_activate, (Window * w), (w))
TV_FORWARD(void, window_repaint, (Window * w), (w))
TV_FORWARD(void, post_activate, (Window * w), (w))
TV_FORWARD(void, post_hide, (Window * w), (w))
TV_FORWARD(Control*, control_new, (Window * w, ControlKind k, Handle o, int x, int y, int cw, int ch, const char* t),
           (w, k, o, x, y, cw, ch, t))
TV_FORWARD(void, control_destroy, (Control * c), (c))
TV_FORWARD(void, control_move, (Control * c, int x, int y, int cw, int ch), (c, x, y, cw, ch))
TV_FORWARD(void, control_set_text, (Control * c, const char* t), (c, t))
TV_FORWARD(std::string, control_text, (Control * c), (c))
TV_FORWARD(void, control_set_checked, (Control * c, bool on), (c, on))
TV_FORWARD(bool, control_checked, (Control * c), (c))
TV_FORWARD(void, control_set_font, (Control * c, const FontSpec& f), (c, f))
TV_FORWARD(void, control_focus, (Control * c, int caret), (c, caret))
TV_FORWARD(bool, control_has_focus, (Control * c), (c))
TV_FORWARD(void, control_repaint, (Control * c), (c))
TV_FORWARD(void, control_repaint_rect, (Control * c, int x, int y, int w, int h), (c, x, y, w, h))
TV_FORWARD(ControlKind, control_kind, (Control * c), (c))
TV_FORWARD(Window*, control_window, (Control * c), (c))
TV_FORWARD(unsigned, timer_start, (Handle o, int ms), (o, ms))
TV_FORWARD(bool, cursor_position, (Window * w, int* x, int* y), (w, x, y))
TV_FORWARD(void, paint_save, (Painter * p), (p))
TV_FORWARD(void, paint_restore, (Painter * p), (p))
TV_FORWARD(void, paint_translate, (Painter * p, int dx, int dy), (p, dx, dy))
TV_FORWARD(void, paint_clip, (Painter * p, int x, int y, int w, int h), (p, x, y, w, h))
TV_FORWARD(void, paint_fill_rect, (Painter * p, int x, int y, int w, int h, Color c), (p, x, y, w, h, c))
TV_FORWARD(void, paint_rect_outline, (Painter * p, int x, int y, int w, int h, Color c, int pen),
           (p, x, y, w, h, c, pen))
TV_FORWARD(void, paint_polygon,
           (Painter * p, const int* xs, const int* ys, int n, Color fill, bool filled, Color line, int pen),
           (p, xs, ys, n, fill, filled, line, pen))
TV_FORWARD(void, paint_text, (Painter * p, const FontSpec& f, Color c, int x, int y, int w, TextAlign a, const char* t),
           (p, f, c, x, y, w, a, t))
TV_FORWARD(bool, paint_dirty_box, (Painter * p, int* x, int* y, int* w, int* h), (p, x, y, w, h))
TV_FORWARD(void, text_mask, (const FontSpec& f, const char* t, int x, int y, uint8_t* m, int w, int h),
           (f, t, x, y, m, w, h))
TV_FORWARD(void, paint_image,
           (Painter * p, const ImageBuffer* i, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh),
           (p, i, sx, sy, sw, sh, dx, dy, dw, dh))
#undef TV_FORWARD
#undef TV_SKIP

void timer_stop(unsigned id) {
    // Id 0 is timer_start's failure value, so stopping it does nothing. Without the module no
    // timer exists to stop.
    if (g_ops && id) g_ops->timer_stop(id);
}

}  // namespace tv::plat

// ---- what the lower layers see ----------------------------------------------------------

namespace tv {

// Each call goes through plat::screen_size anew, so while the module is unloaded, asking width and
// then height opens and closes two X connections. The result is 0 when no screen is found.
int screen_width() {
    int w, h;
    return plat::screen_size(&w, &h) ? w : 0;
}

// Like screen_width, this reports 0 when plat::screen_size finds no screen, leaving callers to
// their defaults.
int screen_height() {
    int w, h;
    return plat::screen_size(&w, &h) ? h : 0;
}

}  // namespace tv
