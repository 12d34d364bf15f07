// Script code called back from a C library (qsort here) through the entry
// guard: whatever the script does, control returns through the C frames
// normally and the evaluator state is as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/context.h"
#include "core/error.h"
#include "eval/callback_guard.h"
#include "eval/eval.h"
#include "support.h"
#include "text/scan.h"

using namespace tv;

namespace {

Value g_compare;  // the script's comparison function
CallbackOutcome g_last = CallbackOutcome::done;
Value g_last_error;
int g_calls = 0;

int compare_by_script(const void* a, const void* b) {
    CallbackGuard guard;
    Value args[2] = {make_integer(*static_cast<const int*>(a)), make_integer(*static_cast<const int*>(b))};
    Value result;
    g_calls++;
    g_last = guard.run([&] { result = call_with_args(g_compare, args, 2); });
    if (!guard.ok()) g_last_error = guard.error;
    return guard.ok() && result.type == T_INTEGER ? int(result.i) : 0;
}

Value run(const char* text) { return do_block(load_text(text, std::strlen(text))); }

struct Snapshot {
    Context* current = g_current;
    Cursor* cursor = g_cursor;
    int error_frames = g_error_frames, catch_frames = g_catch_frames, exit_state = g_exit_state;
    void expect_same() const {
        EXPECT_EQ(g_current, current);
        EXPECT_EQ(g_cursor, cursor);
        EXPECT_EQ(g_error_frames, error_frames);
        EXPECT_EQ(g_catch_frames, catch_frames);
        EXPECT_EQ(g_exit_state, exit_state);
    }
};

// Sorts {3, 1, 2} with the comparison written in script; the outer frames
// (an error frame and a catch frame, as a script's try and catch would
// install) must not see anything the callback raises.
CallbackOutcome sort_with(const char* compare_source, int* out) {
    g_compare = run(compare_source);
    g_last = CallbackOutcome::done;
    g_last_error = make_none();
    g_calls = 0;
    int items[3] = {3, 1, 2};
    ErrorFrame outer_error;
    CatchFrame outer_catch;
    Snapshot before;
    CallbackOutcome worst = CallbackOutcome::done;
    try {
        std::qsort(items, 3, sizeof(int), compare_by_script);
        worst = g_last;
    } catch (...) {
        ADD_FAILURE() << "an exception crossed qsort";
    }
    before.expect_same();
    std::memcpy(out, items, sizeof items);
    return worst;
}

TEST(CallbackGuard, ScriptComparisonSorts) {
    int items[3];
    EXPECT_EQ(sort_with("func [a b] [a - b]", items), CallbackOutcome::done);
    EXPECT_EQ(items[0], 1);
    EXPECT_EQ(items[1], 2);
    EXPECT_EQ(items[2], 3);
    EXPECT_GT(g_calls, 1);
}

// Each way a callback can end early, with what the guard reports.
TEST(CallbackGuard, EndingsStopAtTheCallbackEdge) {
    struct Case {
        const char* source;
        CallbackOutcome outcome;
        const char* error_id;  // the error! kept by the guard, if any
    } cases[] = {
        {"func [a b] [a / 0]", CallbackOutcome::error, "zero-divide"},
        // the catch frame outside qsort is out of reach: no catch
        {"func [a b] [throw 7]", CallbackOutcome::error, "no-catch"},
        {"func [a b] [throw/name 7 'x]", CallbackOutcome::error, "no-catch"},
        {"does [break]", CallbackOutcome::escaped, nullptr},
        {"does [break/return 1]", CallbackOutcome::escaped, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        int items[3];
        EXPECT_EQ(sort_with(c.source, items), c.outcome);
        if (c.error_id) {
            ASSERT_EQ(g_last_error.type, T_ERROR);
            EXPECT_STREQ(g_last_error.err.rec->id, c.error_id);
        }
        EXPECT_EQ(g_exit_state, EXIT_NONE);
        EXPECT_FALSE(g_quit_request.pending);
    }
}

// A break inside the callback must not end a loop around the C call, and a
// pending break of the caller survives the callback.
TEST(CallbackGuard, PendingExitStateIsRestored) {
    g_exit_state = EXIT_BREAK;
    {
        CallbackGuard guard;
        EXPECT_EQ(g_exit_state, EXIT_NONE);  // the callback starts clean
        EXPECT_EQ(guard.run([] { run("1 + 1"); }), CallbackOutcome::done);
    }
    EXPECT_EQ(g_exit_state, EXIT_BREAK);
    g_exit_state = EXIT_NONE;
}

// quit and halt never end the process inside the callback: the sort runs to
// its end, and the request is carried out once qsort has returned.
TEST(CallbackGuard, QuitBecomesARequest) {
    for (const char* source : {"does [quit/return 3]", "does [halt]"}) {
        SCOPED_TRACE(source);
        int items[3];
        EXPECT_EQ(sort_with(source, items), CallbackOutcome::quit);
        EXPECT_GT(g_calls, 1);  // every later comparison still ran
        ASSERT_TRUE(g_quit_request.pending);
        int status = -1;
        try {
            honour_quit_request();
        } catch (const QuitSignal& q) {
            status = q.status;
        }
        EXPECT_EQ(status, std::strstr(source, "quit") ? 3 : 0);
        EXPECT_FALSE(g_quit_request.pending);
    }
    EXPECT_NO_THROW(honour_quit_request());  // nothing pending: nothing happens
}

// Ctrl-C inside a callback stops it and stays pending for the evaluator
// outside the C call.
TEST(CallbackGuard, InterruptStaysPending) {
    CallbackGuard guard;
    EXPECT_EQ(guard.run([] { g_interrupt = 1; run("loop 3 [1 + 1]"); }), CallbackOutcome::failed);
    EXPECT_TRUE(g_interrupt);
    EXPECT_THROW(run("loop 3 [1 + 1]"), InterruptSignal);
    EXPECT_FALSE(g_interrupt);
}

// With no error frame at all (a callback from the top level), an error
// must still not reach the untrapped path that ends the process.
TEST(CallbackGuard, NoFrameOutsideStillTraps) {
    ASSERT_EQ(g_error_frames, 0);
    CallbackGuard guard;
    EXPECT_EQ(guard.run([] { run("1 / 0"); }), CallbackOutcome::error);
    ASSERT_EQ(guard.error.type, T_ERROR);
}

}  // namespace
