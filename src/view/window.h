// Window records: one per shown window face, one child record per face of
// its pane, and the operations that reconcile them with the face tree.
#pragma once
#include <string>

#include "core/handles.h"
#include "core/value.h"
#include "view/platform/windowing.h"

namespace tv {

struct ChildRecord {
    int kind;            // plat::ControlKind
    Value face;
    plat::Control* control;  // null when it could not be made
    Handle handle;           // names this record to the windowing layer
    ChildRecord* next;
};

struct WindowRecord {
    Value face;
    plat::Window* window;  // null once destroyed
    ChildRecord* children;
    bool resizing;
    unsigned timer;
    Handle handle;
    WindowRecord* next;
};

// The records of open windows, newest first. The list lives in static data,
// so the collector sees every face the windowing layer reports events for.
extern WindowRecord* g_windows;
// True while a window is open and the event loop should keep waiting.
extern bool g_view_running;
// Raised while a modal message box runs its own loop (no face timers).
extern int g_view_modal;

// Face fields, absent ones as none.
Value face_get(const Value& face, const char* name);
bool face_has_field(const Value& face, const char* name);
// Sets a field the face has; a face without it is left alone.
void face_put(const Value& face, const char* name, const Value& v);
bool same_face(const Value& a, const Value& b);
// The text of a face as shown: strings from their index, other values
// formed (at most 511 characters), none as "".
std::string face_text(const Value& face);

Value screen_face();
bool view_windows_open();

// show of one face (the screen face, a window face or a child face).
void view_show(const Value& face);
// unview with an optional target face and the all-flag.
void view_unview(const Value* target, bool all);
// Destroys every window.
void view_close_all();
// The native do-events: dispatch until every window is closed or the
// loop is told to stop (pump.cpp).
void view_do_events();

// Reri logic shared with the event handlers.
WindowRecord* window_of(Handle h);
ChildRecord* child_of(Handle h, WindowRecord** owner);
void sync_children(WindowRecord* w);
void reposition_children(WindowRecord* w);
void destroy_window(WindowRecord* w);
void destroy_stale_windows();
// Runs a face's action (function called with face and none, or a block),
// reporting an error as a Reri action error.
void run_face_action(const Value& face);
// Calls a feel function with arguments under the callback guard; false when
// it failed (the error is reported as a Reri event error).
bool call_feel(const Value& fn, const Value* args, int n, Value* result);
// A fresh event object.
Value make_event(const char* type, const Value& offset, const Value& key, const Value& face,
                 const Value& window, bool with_modifiers);
// A window's detect function result for an event: true when consumed.
bool detect_consumes(const Value& window_face, const Value& event);

}  // namespace tv
