// Control natives driven through the evaluator: the pending-exit state,
// catch frames, error frames and the evaluator position they must leave
// behind, plus the quit signal.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/native.h"
#include "boot/startup.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "eval/function.h"
#include "natives/compare.h"

using namespace tv;

namespace {

// A small reader for the forms these tests use (integers, words of the four
// kinds, refinements, strings, blocks, parens), so the tests do not depend
// on the full loader.
struct Reader {
    const char* p;
    Value block(char close) {
        Value b = make_block();
        for (;;) {
            while (*p && std::isspace(uint8_t(*p))) p++;
            if (!*p || *p == close) {
                if (*p) p++;
                return b;
            }
            series_append_value(b.ser.s, one());
        }
    }
    Value one() {
        char c = *p;
        if (c == '[') {
            p++;
            return block(']');
        }
        if (c == '(') {
            p++;
            Value v = block(')');
            v.type = T_PAREN;
            return v;
        }
        if (c == '"') {
            const char* s = ++p;
            while (*p && *p != '"') p++;
            Value v = make_string_n(s, size_t(p - s));
            if (*p) p++;
            return v;
        }
        const char* s = p;
        while (*p && !std::isspace(uint8_t(*p)) && !std::strchr("[]()\"", *p)) p++;
        std::string t(s, size_t(p - s));
        if (std::isdigit(uint8_t(t[0])) || (t.size() > 1 && t[0] == '-' && std::isdigit(uint8_t(t[1]))))
            return make_integer(std::strtoll(t.c_str(), nullptr, 10));
        if (t[0] == '\'') return make_word(T_LIT_WORD, t.c_str() + 1);
        if (t[0] == ':') return make_word(T_GET_WORD, t.c_str() + 1);
        if (t[0] == '/' && t.size() > 1) return make_word(T_REFINEMENT, t.c_str() + 1);
        if (t.size() > 1 && t.back() == ':') return make_word(T_SET_WORD, t.substr(0, t.size() - 1).c_str());
        if (size_t slash = t.find('/'); slash != std::string::npos && slash > 0) {
            Value path = make_block();
            path.type = T_PATH;
            size_t from = 0;
            for (;;) {
                size_t to = t.find('/', from);
                std::string seg = t.substr(from, to == std::string::npos ? std::string::npos : to - from);
                series_append_value(path.ser.s, std::isdigit(uint8_t(seg[0]))
                                                    ? make_integer(std::strtoll(seg.c_str(), nullptr, 10))
                                                    : make_word(T_WORD, seg.c_str()));
                if (to == std::string::npos) break;
                from = to + 1;
            }
            return path;
        }
        return make_word(T_WORD, t.c_str());
    }
};

Value read(const char* text) {
    Reader r{text};
    return r.block(0);
}

// Test natives: `tick` appends its argument to a log block; `boom` raises
// divide-by-zero.
Value g_log;
void n_tick(Value* r, Value* a, int) {
    series_append_value(g_log.ser.s, a[0]);
    *r = a[0];
}
void n_boom(Value*, Value*, int) { raise_error("divide-by-zero"); }
// `countdown`: true while the counter set by the test is above zero.
int64_t g_counter = 0;
void n_countdown(Value* r, Value*, int) { *r = make_logic(g_counter-- > 0); }

void add_test_native(const char* name, const char* spec, NativeFn fn) {
    FunctionRecord* r = gc_new<FunctionRecord>();
    r->name = intern(name);
    r->is_native = true;
    r->native_index = native_index("comment");
    r->fn = fn;
    parse_function_spec(r, read(spec));  // (decides how the record is called, so last)
    context_set(g_global, intern(name), make_native(r));
}

// Set up once per suite (after every global environment, which may rebuild
// the global context).
struct Control : ::testing::Test {
    static void SetUpTestSuite() {
        if (!g_global) {
            memory_init();
            symbols_init();
            eval_init();
            startup_environment();
        }
        // Give every native its argument list from the table spec.
        for (int row = 0; row < NATIVE_COUNT; row++) {
            Value* slot = chain_find(g_global, sym_canon(intern(k_native_table[row].name)));
            if (slot && slot->type == T_NATIVE) parse_function_spec(slot->fn.rec, read(k_native_table[row].spec));
        }
        add_test_native("tick", "value", n_tick);
        add_test_native("boom", "", n_boom);
        add_test_native("countdown", "", n_countdown);
        g_log = make_block();
        context_set(g_global, intern("log-keeper"), g_log);
    }
};

// Evaluate source text at top level; the exit state is left for checking.
Value run(const char* text) {
    series_clear(g_log.ser.s);
    g_exit_state = EXIT_NONE;
    g_exit_value = make_none();
    return do_block(read(text));
}

// The log as a block compared with expected source.
::testing::AssertionResult log_is(const char* want) {
    Value w = read(want);
    for (int32_t i = 0; i < w.ser.s->tail; i++)
        if (w.ser.s->values[i].type == T_WORD && !std::strcmp(sym_name(w.ser.s->values[i].word.sym), "none"))
            w.ser.s->values[i] = make_none();
    if (equal_values(g_log, w, true)) return ::testing::AssertionSuccess();
    std::string got;
    for (int32_t i = 0; i < g_log.ser.s->tail; i++) {
        const Value& v = g_log.ser.s->values[i];
        got += v.type == T_INTEGER ? std::to_string(v.i)
               : is_word_type(v.type) ? sym_name(v.word.sym)
               : v.type == T_NONE     ? "none"
                                      : "?";
        got += ' ';
    }
    return ::testing::AssertionFailure() << "log is [" << got << "] expected [" << want << "]";
}

bool is_int(const Value& v, int64_t n) { return v.type == T_INTEGER && v.i == n; }

}  // namespace

TEST_F(Control, LoopsConsumeBreakAndStop) {
    struct {
        const char* src;
        const char* log;
    } cases[] = {
        {"loop 3 [tick 1]", "1 1 1"},
        {"loop 3 [tick 1 break tick 2]", "1"},
        {"repeat i 4 [tick i if i = 2 [break]]", "1 2"},
        {"foreach x [5 6 7] [tick x if x = 6 [break]]", "5 6"},
        {"foreach [a b] [1 2 3] [tick a tick b]", "1 2 3 none"},
        {"n: [1 2 3] forall n [tick n/1]", "1 2 3"},
        {"n: [1 2 3 4 5] forskip n 2 [tick n/1]", "1 3 5"},
        {"forever [tick 9 break]", "9"},
        {"until [tick 4 true]", "4"},
        {"while [true] [tick 8 break]", "8"},
        {"while [tick 1 break] [tick 2]", "1"},
        {"loop 2 [loop 2 [tick 1 break] tick 2]", "1 2 1 2"},
        {"repeat i 0 [tick i]", ""},
        {"loop -1 [tick 1]", ""},
    };
    for (const auto& c : cases) {
        run(c.src);
        EXPECT_EQ(g_exit_state, EXIT_NONE) << c.src;
        EXPECT_TRUE(log_is(c.log)) << c.src;
    }
}

TEST_F(Control, BreakReturnGivesTheLoopResult) {
    EXPECT_TRUE(is_int(run("loop 5 [if true [break/return 7]]"), 7));
    EXPECT_TRUE(is_none(run("loop 5 [break]")));
    EXPECT_TRUE(is_int(run("repeat i 5 [if i = 3 [break/return i]]"), 3));
}

TEST_F(Control, ReturnPassesThroughLoopsToTheFunction) {
    Value v = run("f: func [] [foreach x [1 2 3] [loop 2 [tick x if x = 2 [return 42]]] 0] f");
    EXPECT_TRUE(is_int(v, 42));
    EXPECT_EQ(g_exit_state, EXIT_NONE);
    EXPECT_TRUE(log_is("1 1 2"));
    // at top level a return stays pending: the rest of the block is skipped
    run("loop 3 [tick 1 return 5] tick 2");
    EXPECT_EQ(g_exit_state, EXIT_RETURN);
    EXPECT_TRUE(is_int(g_exit_value, 5));
    EXPECT_TRUE(log_is("1"));
    run("g: func [] [while [true] [exit] tick 3] g tick 4");
    EXPECT_EQ(g_exit_state, EXIT_NONE);
    EXPECT_TRUE(log_is("4"));
}

TEST_F(Control, BreakInsideAFunctionEndsTheCallersLoop) {
    run("h: func [] [break tick 1] loop 3 [tick 0 h tick 2] tick 3");
    EXPECT_EQ(g_exit_state, EXIT_NONE);
    EXPECT_TRUE(log_is("0 3"));
}

TEST_F(Control, CatchAndThrow) {
    EXPECT_TRUE(is_int(run("catch [tick 1 throw 5 tick 2]"), 5));
    EXPECT_TRUE(log_is("1"));
    EXPECT_EQ(g_catch_frames, 0);
    EXPECT_TRUE(is_int(run("catch [6]"), 6));
    // innermost catch wins; the outer block goes on
    EXPECT_TRUE(is_int(run("catch [tick catch [throw 1] 2]"), 2));
    EXPECT_TRUE(log_is("1"));
    // named throws skip catches of other names, plain catches take all
    EXPECT_TRUE(is_int(run("catch/name [catch/name [throw/name 3 'a] 'b] 'a"), 3));
    EXPECT_TRUE(is_int(run("catch [catch/name [throw/name 4 'z] 'b]"), 4));
    EXPECT_TRUE(is_int(run("catch/name [catch/name [throw/name 8 'r] 'q 9] [q r]"), 8));
    EXPECT_TRUE(is_int(run("catch [catch/name [throw 8] 'q 9]"), 8));
    EXPECT_EQ(g_catch_frames, 0);
    // the throw comes out of loops and functions
    EXPECT_TRUE(is_int(run("f: func [] [loop 3 [throw 11]] catch [f]"), 11));
}

TEST_F(Control, ThrowWithoutCatchAndErrorsThroughCatch) {
    Value e = run("try [throw 1]");
    ASSERT_EQ(e.type, T_ERROR);
    EXPECT_STREQ(e.err.rec->id, "no-catch");
    e = run("try [catch/name [throw/name 1 'x] 'y]");
    ASSERT_EQ(e.type, T_ERROR);
    EXPECT_STREQ(e.err.rec->id, "no-catch");
    EXPECT_EQ(g_catch_frames, 0);
    e = run("try [catch [boom]]");
    ASSERT_EQ(e.type, T_ERROR);
    EXPECT_STREQ(e.err.rec->id, "zero-divide");
    EXPECT_EQ(e.err.rec->code, 400);
    EXPECT_EQ(g_catch_frames, 0);
    EXPECT_EQ(g_error_frames, 0);
}

TEST_F(Control, TryAndAttemptRestoreState) {
    Context* before = g_current;
    Value blk = read("tick 1 boom tick 2");
    Value args[1] = {blk};
    Value* try_slot = chain_find(g_global, sym_canon(intern("try")));
    ASSERT_TRUE(try_slot);
    series_clear(g_log.ser.s);
    Value e = call_with_args(*try_slot, args, 1);
    ASSERT_EQ(e.type, T_ERROR);
    EXPECT_EQ(e.err.rec->near, blk.ser.s);  // near is the block try evaluated
    EXPECT_TRUE(log_is("1"));
    EXPECT_EQ(g_current, before);
    EXPECT_EQ(g_error_frames, 0);
    EXPECT_TRUE(is_none(run("attempt [boom]")));
    EXPECT_TRUE(is_int(run("attempt [tick 3]"), 3));
    EXPECT_TRUE(is_int(run("try [4]"), 4));
    // an error inside a function body leaves the current context restored
    run("f: func [a] [boom] try [f 1]");
    EXPECT_EQ(g_current, before);
}

TEST_F(Control, ForallRestoresItsWordButNotAfterAnError) {
    Value s = read("1 2 3");
    s.index = 1;
    context_set(g_global, intern("t"), s);
    run("forall t [tick t/1]");
    EXPECT_TRUE(log_is("2 3"));
    Value* t = chain_find(g_global, sym_canon(intern("t")));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->index, 1);
    run("u: [1 2 3] attempt [forall u [if u/1 = 2 [boom]]]");
    Value* u = chain_find(g_global, sym_canon(intern("u")));
    EXPECT_EQ(u->index, 1);
}

TEST_F(Control, ConditionalsAndSwitch) {
    EXPECT_TRUE(is_int(run("if true [1]"), 1));
    EXPECT_TRUE(is_none(run("if false [1]")));
    EXPECT_TRUE(is_int(run("if/else false [1] [2]"), 2));
    EXPECT_TRUE(is_int(run("either none [1] [2]"), 2));
    EXPECT_TRUE(is_int(run("unless false [3]"), 3));
    EXPECT_TRUE(is_int(run("case [false [1] true [2] true [3]]"), 2));
    EXPECT_TRUE(is_int(run("case/all [false [1] true [2] true [3]]"), 3));
    EXPECT_TRUE(is_int(run("case [1]"), 1));
    EXPECT_TRUE(is_int(run("switch type? 1 [integer! [1]]"), 1));
    EXPECT_TRUE(is_int(run("switch type? 1 [integer [1]]"), 1));
    EXPECT_TRUE(is_none(run("switch type? 1 [integ [1]]")));
    EXPECT_TRUE(is_int(run("switch 2 [1 2 [7]]"), 7));
    EXPECT_TRUE(is_none(run("switch 5 [1 [7]]")));
    EXPECT_TRUE(is_int(run("switch/default 5 [1 [7]] [8]"), 8));
    run("switch/all 1 [1 [tick 1] 2 [tick 2] 1 [tick 3]]");
    EXPECT_TRUE(log_is("1 3"));
    run("switch 1 [1 [tick 1] 1 [tick 3]]");
    EXPECT_TRUE(log_is("1"));
    EXPECT_TRUE(is_int(run("any [none false 3]"), 3));
    EXPECT_TRUE(is_none(run("any []")));
    EXPECT_TRUE(is_none(run("all []")));
    EXPECT_TRUE(is_int(run("all [1 2]"), 2));
    EXPECT_TRUE(is_none(run("all [1 none tick 2]")));
    EXPECT_TRUE(log_is(""));
}

TEST_F(Control, CaseAndSwitchWalkTheirBlockFromItsHead) {
    Value cases = read("true [1] true [2]");
    cases.index = 2;
    Value args[4] = {cases, make_none()};
    EXPECT_TRUE(is_int(call_with_args(*chain_find(g_global, sym_canon(intern("case"))), args, 2), 1));
    Value sw = read("1 [10] 2 [20]");
    sw.index = 2;
    Value sargs[5] = {make_integer(1), sw, make_none(), make_none(), make_none()};
    EXPECT_TRUE(is_int(call_with_args(*chain_find(g_global, sym_canon(intern("switch"))), sargs, 5), 10));
    // any and all start at the index
    Value anyb = read("7 8");
    anyb.index = 1;
    Value aargs[1] = {anyb};
    EXPECT_TRUE(is_int(call_with_args(*chain_find(g_global, sym_canon(intern("any"))), aargs, 1), 8));
}

TEST_F(Control, LoopVariablesFollowTheirBinding) {
    // the loop word of a function body is bound to the frame: the global of
    // that name is untouched
    run("i: 100 f: func [/local i] [repeat i 2 [tick i] i] tick f tick i");
    EXPECT_TRUE(log_is("1 2 2 100"));
    // an unbound word keeps its last value after the loop
    run("foreach w [7 8] [] tick w");
    EXPECT_TRUE(log_is("8"));
}

TEST_F(Control, QuitUnwindsWithItsStatus) {
    try {
        run("tick 1 quit tick 2");
        FAIL() << "quit returned";
    } catch (const QuitSignal& q) {
        EXPECT_EQ(q.status, 0);
    }
    try {
        run("quit/return 3");
        FAIL() << "quit returned";
    } catch (const QuitSignal& q) {
        EXPECT_EQ(q.status, 3);
    }
    try {
        run("try [halt]");
        FAIL() << "halt returned";
    } catch (const QuitSignal& q) {
        EXPECT_EQ(q.status, 0);
    }
    g_error_frames = 0;
    g_catch_frames = 0;
}

TEST_F(Control, LoopIterationsAllocateNothing) {
    // Heap growth over many iterations of a body that allocates nothing
    // itself must stay flat (warm up first so the loop word exists).
    context_set(g_global, intern("b"), read("x: i"));
    Value rep = read("repeat i 20000 b");
    do_block(rep);
    size_t before = GC_get_total_bytes();
    do_block(rep);
    EXPECT_LT(GC_get_total_bytes() - before, 4096u);

    Value wh = read("while [countdown] [x: 1]");
    g_counter = 10;
    do_block(wh);
    g_counter = 20000;
    before = GC_get_total_bytes();
    do_block(wh);
    EXPECT_LT(GC_get_total_bytes() - before, 4096u);
    EXPECT_LT(g_counter, 0);  // the condition ran until it was false
}
