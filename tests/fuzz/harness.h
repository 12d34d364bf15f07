// Shared set-up for the libFuzzer targets: the interpreter started once in
// the fuzzer's own thread, a stack limit taken from that thread, natives
// that would reach outside the process replaced by a refusal, and one guard
// around each input that swallows every way a script can end.
#pragma once
#define GC_NO_THREAD_REDIRECTS  // the fuzzer's main thread is the only one we use

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "boot/console.h"
#include "core/native.h"
#include "boot/startup.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/symbol.h"
#include "eval/eval.h"

namespace tv {
extern char* g_stack_limit;
}

namespace fuzz {

// Natives that wait, leave the process, or touch files, the network, other
// processes or windows: a fuzzer must never run them for real.
inline void refuse(tv::Value*, tv::Value*, int) { tv::raise_error("refused-in-fuzzer"); }
inline const tv::NativeImpl k_refused[] = {
    {"write", refuse},    {"save", refuse},     {"delete", refuse},     {"rename", refuse},
    {"make-dir", refuse}, {"open", refuse},     {"read", refuse},       {"read-io", refuse},
    {"write-io", refuse}, {"launch", refuse},   {"run", refuse},        {"browse", refuse},
    {"wait", refuse},     {"view", refuse},     {"do-events", refuse},  {"show", refuse},
    {"hide", refuse},     {"alert", refuse},    {"request-file", refuse},
    {"local-request-file", refuse},             {"do-browser", refuse},
};
// load and do read files (/dev/zero never ends): their file arguments are
// refused, everything else goes to the real native.
inline tv::NativeFn g_real_load = nullptr, g_real_do = nullptr;
inline void no_files(tv::Value* r, tv::Value* a, int n, tv::NativeFn real) {
    if (a[0].type == tv::T_FILE || a[0].type == tv::T_URL) refuse(r, a, n);
    real(r, a, n);
}
inline void fuzz_load(tv::Value* r, tv::Value* a, int n) { no_files(r, a, n, g_real_load); }
inline void fuzz_do(tv::Value* r, tv::Value* a, int n) { no_files(r, a, n, g_real_do); }
inline const tv::NativeImpl k_wrapped[] = {{"load", fuzz_load}, {"do", fuzz_do}};

// Values of the global context right after start-up, put back before each
// input so that one input's definitions do not steer the next. (Objects and
// series reachable from them are not restored; a crash that depends on an
// earlier input reproduces with the inputs run in order.)
inline tv::Value* g_saved_globals = nullptr;
inline uint32_t g_saved_count = 0;

// Start the interpreter once. `boot` runs the embedded boot scripts too;
// `desktop` keeps the layout dialect's module among them.
inline void start(bool boot, bool desktop = false) {
    static bool started = false;
    if (started) return;
    started = true;
    setenv("T2_LOOP_LIMIT", "16", 1);
    if (!desktop) setenv("T2_SKIP_VIEW", "1", 1);
    // Big allocations fail with no-memory well below the fuzzer's RSS limit.
    setenv("GC_MAXIMUM_HEAP_SIZE", "768M", 1);
    tv::memory_init();
    char* addr = nullptr;
    size_t size = 0;
    tv::current_thread_stack(&addr, &size);
    tv::g_stack_limit = addr + size / 4;
    g_real_load = tv::native_impl("load");
    g_real_do = tv::native_impl("do");
    tv::NativeRegistrar refused(k_refused, sizeof k_refused / sizeof k_refused[0]);
    tv::NativeRegistrar wrapped(k_wrapped, sizeof k_wrapped / sizeof k_wrapped[0]);
    tv::symbols_init();
    tv::eval_init();
    tv::startup_environment();
    if (boot) tv::startup_boot_scripts();
    g_saved_count = tv::g_global->count;
    g_saved_globals = tv::gc_new_array<tv::Value>(g_saved_count);
    std::memcpy(g_saved_globals, tv::g_global->values, sizeof(tv::Value) * g_saved_count);
}

// Run one input's work with an error frame in place and a step budget;
// errors, throws, quit and the spent budget all end it quietly.
template <class F> void guarded(F&& work, int64_t budget = 50000) {
    tv::context_truncate(tv::g_global, g_saved_count);
    std::memcpy(tv::g_global->values, g_saved_globals, sizeof(tv::Value) * g_saved_count);
    tv::g_current = tv::g_global;
    tv::g_exit_state = tv::EXIT_NONE;
    tv::g_step_budget = budget;
    try {
        tv::ErrorFrame frame;
        work();
    } catch (const tv::ErrorSignal&) {
    } catch (const tv::ThrowSignal&) {
    } catch (const tv::QuitSignal&) {
    } catch (const tv::StepBudgetSpent&) {
    }
    tv::g_step_budget = 0;
    tv::g_current = tv::g_global;
    tv::g_exit_state = tv::EXIT_NONE;
    if (tv::g_error_frames != 0 || tv::g_catch_frames != 0) std::abort();  // a frame leaked
}

}  // namespace fuzz
