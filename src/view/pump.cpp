// The event pump `wait` drives: GLib's main context, which serves the
// windows, their timers and posted requests. Until a window has been shown
// the display is not open, nothing is dispatched and timed pumps sleep.
#include <time.h>

#include <cerrno>

#include "core/handles.h"
#include "eval/callback_guard.h"
#include "eval/eval.h"
#include "ports/pump.h"
#include "view/platform/windowing.h"
#include "view/window.h"

namespace tv {

namespace {

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void sleep_ms(int64_t ms) {
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR && !g_interrupt) {
    }
}

// Between dispatches, outside every GTK frame: collect what the callbacks
// released and carry out a quit they asked for. Inside a callback (a
// `wait` run by a feel function) the outer pump does it.
void after_dispatch() {
    if (g_callback_depth > 0) return;
    finaliser_safe_point();
    honour_quit_request();
}

bool must_stop() { return g_quit_request.pending || g_interrupt; }

}  // namespace

bool pump_windows_open() { return view_windows_open(); }

void pump_once() {
    plat::iterate(false);
    after_dispatch();
}

void pump_for(int64_t ms) {
    if (ms <= 0) return;
    int64_t deadline = now_ms() + ms;
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0 || must_stop()) break;
        if (plat::iterate_for(int(left < 1000 ? left : 1000))) plat::iterate(false);
        else sleep_ms(left < 10 ? left : 10);
    }
    after_dispatch();
}

void pump_until_closed() {
    if (!view_windows_open()) return;
    g_view_running = true;
    for (;;) {
        plat::iterate(true);
        if (must_stop() || !g_view_running) break;
        if (!view_windows_open()) {
            g_view_running = false;
            break;
        }
    }
    after_dispatch();
}

void view_do_events() { pump_until_closed(); }

bool pump_popup_wait() {
    Value screen = screen_face();
    Value pane = face_get(screen, "pane");
    if (pane.type != T_BLOCK || !pane.ser.s) return false;
    int32_t from = pane.index < 0 ? 0 : pane.index;
    Value popup = make_none();
    for (int32_t i = from; i < pane.ser.s->tail; i++) {
        const Value& f = pane.ser.s->values[i];
        Value feel = face_get(f, "feel");
        if (feel.type == T_OBJECT && face_has_field(feel, "pop-detect")) popup = f;
    }
    if (popup.type != T_OBJECT) {
        if (pane.ser.s->tail - from < 2) return false;
        popup = pane.ser.s->values[pane.ser.s->tail - 1];
    }
    for (;;) {
        if (!view_windows_open() || must_stop()) break;
        Value now = face_get(screen_face(), "pane");
        bool still = false;
        if (now.type == T_BLOCK && now.ser.s)
            for (int32_t i = now.index < 0 ? 0 : now.index; i < now.ser.s->tail && !still; i++)
                still = same_face(now.ser.s->values[i], popup);
        if (!still) break;
        plat::iterate_for(10);
        plat::iterate(false);
    }
    after_dispatch();
    return true;
}

size_t pump_prepare(std::vector<pollfd>& fds, int* timeout_ms) {
    std::vector<plat::PollEntry> mine;
    size_t n = plat::loop_prepare(mine, timeout_ms);
    for (const plat::PollEntry& e : mine) fds.push_back({e.fd, e.events, 0});
    return n;
}

void pump_check(const pollfd* fds, size_t n) {
    std::vector<plat::PollEntry> mine(n);
    for (size_t i = 0; i < n; i++) mine[i] = {fds[i].fd, fds[i].events, fds[i].revents};
    plat::loop_check(mine.data(), n);
    after_dispatch();
}

}  // namespace tv
