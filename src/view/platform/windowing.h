// The windowing operations the Reri core uses, over GTK 3, Cairo and Pango.
// Only view/ includes this header, and only the files of this directory
// include GTK's: everything above sees opaque records and plain numbers.
//
// Records GTK reports events for carry a handle (core/handles.h) of their
// Reri record instead of a pointer, so the collector keeps the record alive
// through the handle table and a stale event finds nothing. Events reach
// the Reri logic through the functions of view/events.h, called on the
// interpreter thread while the pump dispatches.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/handles.h"
#include "graphics/image.h"

namespace tv::plat {

struct Window;   // a top-level window with a layout area for its children
struct Control;  // a child window: a canvas or a native control
struct Painter;  // a drawing target during a paint

// ---- screen -----------------------------------------------------------------------------

// Opens the display on first use; false when there is none (no DISPLAY or
// WAYLAND_DISPLAY, or it cannot be opened). Later calls answer at once.
bool display_open();
// Why there is no screen, for error messages.
const char* no_display_reason();
// Screen size in pixels; false when there is no screen.
bool screen_size(int* w, int* h);

// ---- windows ----------------------------------------------------------------------------

struct WindowSpec {
    Handle owner;  // given back with every event of the window
    std::string title;
    int x, y;      // position on the screen
    int w, h;      // client size
    bool resizable;
};
Window* window_new(const WindowSpec& spec);
// Hides, then releases the window and every control in it (no events follow).
void window_destroy(Window* w);
void window_set_title(Window* w, const char* title);
void window_client_size(Window* w, int* cw, int* ch);
void window_set_client_size(Window* w, int cw, int ch);
void window_show(Window* w);
void window_hide(Window* w);
// Raise, make foreground and give it the keyboard focus.
void window_activate(Window* w);
void window_repaint(Window* w);
// The asynchronous requests of unview and of window creation: handled by a
// later dispatch of the pump, in order.
void post_activate(Window* w);
void post_hide(Window* w);

// ---- controls ---------------------------------------------------------------------------

enum ControlKind { CK_CANVAS = 0, CK_BUTTON = 1, CK_FIELD = 2, CK_AREA = 3, CK_CHECK = 4, CK_RADIO = 5 };
// Asked of control_new only: a radio button in a group of its own (a rotary
// cycles its texts and must not take the window's radio choice away). The
// control is a CK_RADIO from then on.
constexpr ControlKind CK_RADIO_ALONE = ControlKind(8);

struct FontSpec {
    std::string name = "sans-serif";
    int size = 12;  // character height in pixels
    bool bold = false, italic = false, underline = false;
};

Control* control_new(Window* w, ControlKind kind, Handle owner, int x, int y, int cw, int ch,
                     const char* text);
void control_destroy(Control* c);
void control_move(Control* c, int x, int y, int cw, int ch);
void control_set_text(Control* c, const char* text);
// Edit controls: the text typed so far; other kinds: the text they were given.
std::string control_text(Control* c);
void control_set_checked(Control* c, bool on);
bool control_checked(Control* c);
void control_set_font(Control* c, const FontSpec& f);
// caret: the character the text cursor goes before; negative leaves it.
void control_focus(Control* c, int caret);
bool control_has_focus(Control* c);
void control_repaint(Control* c);
// Repaints only the rectangle (x, y, w, h) of a canvas, in its own pixels.
void control_repaint_rect(Control* c, int x, int y, int w, int h);
ControlKind control_kind(Control* c);
// The top-level window that holds the control.
Window* control_window(Control* c);

// ---- timers -----------------------------------------------------------------------------

// Periodic timer for a window (ms is clamped to 10..60000); 0 on failure.
unsigned timer_start(Handle owner, int ms);
void timer_stop(unsigned id);

// ---- input ------------------------------------------------------------------------------

struct Modifiers {
    bool shift = false, control = false, alt = false;
};
Modifiers modifier_state();
// Pointer position in the window's client area; false when unknown.
bool cursor_position(Window* w, int* x, int* y);

// ---- drawing ----------------------------------------------------------------------------

struct Color {
    uint8_t r, g, b;
};
void paint_save(Painter* p);
void paint_restore(Painter* p);
void paint_translate(Painter* p, int dx, int dy);
void paint_clip(Painter* p, int x, int y, int w, int h);
void paint_fill_rect(Painter* p, int x, int y, int w, int h, Color c);
// One-pixel outline of the rectangle's inner edge.
void paint_rect_outline(Painter* p, int x, int y, int w, int h, Color c, int pen = 1);
void paint_polygon(Painter* p, const int* xs, const int* ys, int n, Color fill, bool filled, Color line,
                   int pen);
enum TextAlign { TA_LEFT, TA_CENTER, TA_RIGHT };
// Draws one line of text with its top left at (x, y), or centred/right
// aligned in the width w.
void paint_text(Painter* p, const FontSpec& f, Color c, int x, int y, int w, TextAlign a, const char* text);
// The part of the target this paint must cover (its clip), in the target's
// pixels, rounded outward; false when nothing is to be painted.
bool paint_dirty_box(Painter* p, int* x, int* y, int* w, int* h);
// The coverage (0 none .. 255 full) of one line of text in the font, with
// its top left at (x, y), laid over a w x h mask of one byte a pixel: the
// caller blends it in the colour it wants, so text lands in its own
// pixel buffers.
void text_mask(const FontSpec& f, const char* text, int x, int y, uint8_t* mask, int w, int h);
// The pixel width and height of a line of text in the font.
void text_extent(const FontSpec& f, const char* text, int* w, int* h);
// Source-over blit of an image (alpha is a transparency, 0 opaque) from
// its rectangle (sx, sy, sw, sh) stretched onto (dx, dy, dw, dh).
void paint_image(Painter* p, const ImageBuffer* img, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                 int dh);

// ---- dialogs ----------------------------------------------------------------------------

// A modal message box with the caption "TAVRO/Reri"; returns once closed.
void message_box(const char* text);
struct FileDialog {
    std::string title;
    std::string directory;  // initial directory, may be empty
    std::string name;       // pre-filled file name, may be empty
    std::vector<std::pair<std::string, std::string>> filters;  // (name, pattern)
    bool multiple = false;
    bool save = false;
};
// Chosen paths (absolute), or false on cancel.
bool file_dialog(const FileDialog& d, std::vector<std::string>* chosen);

// ---- the event loop ---------------------------------------------------------------------

// Dispatches what is pending; with may_block, waits for one event first.
// Nothing happens while the display is not open.
void iterate(bool may_block);
// Blocks in the loop for at most ms milliseconds or until an event was
// dispatched; false at once when the display is not open.
bool iterate_for(int ms);
// The loop's descriptors for a poll the caller runs: prepare appends them
// and may shorten *timeout_ms; check takes back the polled entries (same
// count) and dispatches what became ready.
struct PollEntry {
    int fd;
    short events, revents;
};
size_t loop_prepare(std::vector<PollEntry>& fds, int* timeout_ms);
void loop_check(const PollEntry* fds, size_t n);

}  // namespace tv::plat
