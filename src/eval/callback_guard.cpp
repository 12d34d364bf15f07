// The evaluator state record and the callback entry guard.
#include "eval/callback_guard.h"

#include <cstring>

#include "core/context.h"
#include "core/handles.h"
#include "eval/function.h"
#include "eval/path.h"

namespace tv {

QuitRequest g_quit_request;

EvalState capture_eval_state() {
    EvalState s;
    s.current = g_current;
    s.cursor = g_cursor;
    s.current_function = g_current_function;
    s.error_frames = g_error_frames;
    s.catch_frames = g_catch_frames;
    s.exit_state = g_exit_state;
    s.exit_value = g_exit_value;
    s.thrown = g_thrown;
    s.thrown_name = g_thrown_name;
    s.path_ref_count = g_path_ref_count;
    std::memcpy(s.path_refs, g_path_refs, sizeof s.path_refs);
    s.error = g_error;
    return s;
}

void restore_eval_state(const EvalState& s) {
    g_current = s.current;
    g_cursor = s.cursor;
    g_current_function = s.current_function;
    g_error_frames = s.error_frames;
    g_catch_frames = s.catch_frames;
    g_exit_state = s.exit_state;
    g_exit_value = s.exit_value;
    g_thrown = s.thrown;
    g_thrown_name = s.thrown_name;
    g_path_ref_count = s.path_ref_count;
    std::memcpy(g_path_refs, s.path_refs, sizeof s.path_refs);
    g_error = s.error;
}

void honour_quit_request() {
    if (!g_quit_request.pending) return;
    g_quit_request.pending = false;
    throw QuitSignal{g_quit_request.status};
}

CallbackGuard::CallbackGuard() : saved_(capture_eval_state()) {
    error = make_none();
    // The callback's own frames: this guard's error frame and no catch
    // frame, so nothing it raises looks for a handler beyond the C frames.
    g_error_frames = 1;
    g_catch_frames = 0;
    g_exit_state = EXIT_NONE;
    g_path_ref_count = 0;
    g_callback_depth++;
}

CallbackGuard::~CallbackGuard() {
    g_callback_depth--;
    restore_eval_state(saved_);
}

void CallbackGuard::caught_error() noexcept {
    outcome = CallbackOutcome::error;
    try {
        error = error_from_pending(nullptr);
    } catch (...) {
        error = make_none();  // no memory for the error! itself
    }
}

void CallbackGuard::request_quit(int status) noexcept {
    outcome = CallbackOutcome::quit;
    if (!g_quit_request.pending) g_quit_request = {true, status};  // the first request wins
}

}  // namespace tv
