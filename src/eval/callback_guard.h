// Re-entering the evaluator from a C library's callback (GTK signals, GLib
// timers, libcurl write functions, libffi closures).
//
// Errors, throws and quit are C++ exceptions steered by process-wide frame
// counts, and an untrapped error ends the process. Neither may cross a C
// frame: an exception unwinding through a C library leaves it corrupted,
// and ending the process inside a callback skips the library's clean-up.
// So every callback runs its script code inside a CallbackGuard:
//
//   static int on_compare(const void* a, const void* b) {
//       CallbackGuard guard;
//       Value result;
//       guard.run([&] { result = call_with_args(g_cmp, ...); });
//       return guard.ok() ? int(result.i) : 0;
//   }
//   ...
//   qsort(items, n, size, on_compare);
//   honour_quit_request();  // no C frame left between here and the entry point
//
// The guard saves the evaluator state (EvalState) and restores it when it
// goes out of scope. Inside, the callback has one error frame (the guard's)
// and no catch frame: an error stops the callback (its error! value is kept
// in `error`), a throw finds no catch and becomes a "no-catch" error, a
// break or return that escapes the callback is dropped, and quit or halt
// becomes a request that honour_quit_request carries out after the C
// function has returned.
#pragma once
#include <cstdint>
#include <utility>

#include "core/error.h"
#include "core/value.h"
#include "eval/eval.h"

namespace tv {

// Everything the evaluator keeps outside its C++ stack frames.
struct EvalState {
    struct Context* current;
    Cursor* cursor;
    struct FunctionRecord* current_function;
    int error_frames, catch_frames;
    int exit_state;
    Value exit_value, thrown, thrown_name;
    int path_ref_count;
    uint32_t path_refs[32];
    PendingError error;
};
EvalState capture_eval_state();
void restore_eval_state(const EvalState& s);

// quit or halt asked for inside a callback.
struct QuitRequest {
    bool pending = false;
    int status = 0;
};
extern QuitRequest g_quit_request;
// Carries out a pending quit request (throws QuitSignal); nothing when none.
void honour_quit_request();

enum class CallbackOutcome : uint8_t {
    done,     // the body finished
    error,    // an error (or a throw nobody inside caught) stopped it
    escaped,  // a break or return left the body and was dropped
    quit,     // quit or halt: now a pending request
    failed,   // any other exception (no memory in the C++ runtime ...)
};

class CallbackGuard {
public:
    CallbackGuard();
    ~CallbackGuard();
    CallbackGuard(const CallbackGuard&) = delete;
    CallbackGuard& operator=(const CallbackGuard&) = delete;

    // Runs body (script code); nothing it raises leaves this call.
    template <class F>
    CallbackOutcome run(F&& body) noexcept {
        try {
            std::forward<F>(body)();
            outcome = g_exit_state == EXIT_NONE ? CallbackOutcome::done : CallbackOutcome::escaped;
        } catch (const ErrorSignal&) {
            caught_error();
        } catch (const ThrowSignal&) {  // unreachable with no catch frame, kept for safety
            outcome = CallbackOutcome::error;
        } catch (const QuitSignal& q) {
            request_quit(q.status);
        } catch (const InterruptSignal&) {
            // Ctrl-C stops the callback and is raised again once the
            // evaluator runs outside the C library.
            g_interrupt = 1;
            outcome = CallbackOutcome::failed;
        } catch (...) {
            outcome = CallbackOutcome::failed;
        }
        g_exit_state = EXIT_NONE;
        return outcome;
    }
    bool ok() const { return outcome == CallbackOutcome::done; }

    CallbackOutcome outcome = CallbackOutcome::done;
    Value error;  // the error! when outcome is error, else none

private:
    void caught_error() noexcept;
    void request_quit(int status) noexcept;
    EvalState saved_;
};

}  // namespace tv
