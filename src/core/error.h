// Errors, throws and the pending-exit state.
//
// Three ways to cut evaluation short:
//  - an error: raise_error records id/arg1/arg2 in the pending error and
//    throws ErrorSignal, a C++ exception caught by the innermost error frame
//    (try, attempt, the console and module traps). With no frame installed
//    the process prints the untrapped message and exits 1 at once.
//  - a throw: ThrowSignal, caught by the innermost catch frame; the thrown
//    value waits in g_thrown (static data, so the collector sees it).
//  - break / return / exit: no jump at all. They set g_exit_state and every
//    enclosing block evaluation stops until a loop or a call consumes it.
// C++ exceptions were chosen over setjmp so that RAII guards restore the
// frame counters and C++ locals unwind correctly; the cost only matters on
// the error path.
#pragma once
#include <string>

#include "core/value.h"

namespace tv {

struct PendingError {
    std::string id;
    std::string arg1, arg2, arg3;
    bool has_id = false, has1 = false, has2 = false, has3 = false;
    // Where it was raised: the innermost block and the start of the
    // expression being evaluated (null outside any block).
    struct Series* near = nullptr;
    int32_t near_index = 0;
    // The error! record when a script raised an error value (do of one),
    // so try gives it back whole and the trap prints its message.
    const struct ErrorRecord* record = nullptr;
};
extern PendingError g_error;

struct ErrorSignal {};
struct ThrowSignal {};
struct QuitSignal { int status; };  // quit/halt: unwinds to the entry point
// Ctrl-C at the console: unwinds to the console trap; try, attempt and
// catch let it pass.
struct InterruptSignal {};

extern int g_error_frames;  // installed error frames
extern int g_catch_frames;  // installed catch frames
extern Value g_thrown;      // value carried by the throw in flight
extern Value g_thrown_name; // /name word of the throw in flight, or none

// Pending-exit state: 0 nothing, 1 break, 2 return (value in g_exit_value).
enum { EXIT_NONE = 0, EXIT_BREAK = 1, EXIT_RETURN = 2 };
extern int g_exit_state;
extern Value g_exit_value;

[[noreturn]] void raise_error(const char* id, const char* arg1 = nullptr, const char* arg2 = nullptr);
// raise "expect-arg" recording arg3, a blank-separated list of type names.
[[noreturn]] void raise_expect_arg(const char* arg1, const char* arg2, const char* types);
[[noreturn]] void raise_no_memory();
[[noreturn]] void raise_stack_overflow();
// Throw to the innermost catch frame ("no-catch" when there is none).
[[noreturn]] void throw_value(const Value& v, const Value& name);

// RAII error frame: counts the frame and restores the current context on
// the way out, normal or not.
struct ErrorFrame {
    struct Context* saved_ctx;
    ErrorFrame();
    ~ErrorFrame();
};
struct CatchFrame {
    struct Context* saved_ctx;
    int saved_error_frames;
    CatchFrame();
    ~CatchFrame();
};

// The record behind an error! value.
struct ErrorRecord {
    int64_t code;
    const char* type;  // null when absent
    const char* id;
    const char* args[3];
    int kinds[3];      // 0 none, 1 lit-word, 2 string, 3 datatype block, 4 word,
                       // 5 the value kept in values[]
    struct Series* near;
    Value values[3];
    const char* message;  // the catalogue message with its arguments, or null
};

// Raise an error! value made by a script (make error!, then do).
[[noreturn]] void raise_error_value(const Value& err);

// Build an error! from the pending error by the id mapping table.
Value error_from_pending(struct Series* near);
// `error` native's result: every field zero.
Value make_empty_error();
// `disarm`: an error! becomes an object; anything else is returned as is.
Value disarm_error(const Value& v);

// Called with each error recorded, before it is delivered; null for none
// (start-up installs the T2_TRACE dump, which needs the evaluator).
extern void (*g_error_trace)();
// Where the evaluator stands when an error is raised (the block and the
// index of its expression), and a value's molded text for error arguments
// that hold values; the evaluator and the molder install them.
extern struct Series* (*g_error_near)(int32_t* index);
extern const char* (*g_error_mold)(const Value& v);

// Print the untrapped-error message ("** Script error: ...").
void print_script_error(const char* prefix = "** Script error");

}  // namespace tv
