// What the windowing layer reports to the Reri logic. Each function runs on
// the interpreter thread from inside a GTK dispatch, so each one enters
// script code only through a CallbackGuard. Handles name the window or
// control record given when the window or control was made; a handle whose
// record is gone finds nothing and the event is dropped.
#pragma once
#include "core/handles.h"
#include "view/platform/windowing.h"

namespace tv {

// The user (or the window manager) asks to close a top-level window.
void reri_window_close(Handle window);
// The client area of a resizable window changed size.
void reri_window_resized(Handle window, int w, int h);
// Paint the background of a window's client area.
void reri_paint_window(Handle window, plat::Painter* p, int w, int h);
// Paint a canvas, or an owner-drawn button (pressed while held down).
void reri_paint_control(Handle control, plat::Painter* p, int w, int h, bool pressed);
// A button was clicked, a check box or radio button toggled by the user.
void reri_control_clicked(Handle control);
// An edit control received the keyboard focus.
void reri_control_focused(Handle control);
// The window's periodic timer fired.
void reri_timer(Handle window);

// The wheel turned by one notch, toward the user (down) or away (up).
enum MouseAction { MOUSE_DOWN, MOUSE_UP, MOUSE_OVER, MOUSE_AWAY, MOUSE_WHEEL_UP, MOUSE_WHEEL_DOWN };
// Left button and pointer movement over a canvas, in canvas coordinates.
void reri_mouse(Handle control, MouseAction a, int x, int y);
// A key pressed in a window (Windows-style virtual key code, plus the
// Control state); true when the Reri logic consumed it, so the focused
// control does not see it.
bool reri_key(Handle window, unsigned vk, bool control);

}  // namespace tv
