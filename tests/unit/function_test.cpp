// Defining contexts of user functions made again and again from one body
// literal, from copies of one body, or inside the calls of the last one:
// a new function must not hang its frame under the last function's frame
// (frames would chain, and every unbound lookup would walk the chain).
#include <gtest/gtest.h>

#include <cstring>

#include "core/context.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "eval/function.h"
#include "support.h"
#include "text/scan.h"

using namespace tv;

namespace {

Value run(const char* code) { return eval_block(load_text(code, std::strlen(code), nullptr), g_global); }

Value global(const char* name) {
    Value* v = chain_find(g_global, sym_canon(intern(name)));
    return v ? *v : make_none();
}

FunctionRecord* record(const Value& v) {
    EXPECT_EQ(v.type, T_FUNCTION);
    return v.type == T_FUNCTION ? v.fn.rec : nullptr;
}

TEST(FunctionDefining, LoopedLiteralKeepsTheGlobalContext) {
    run("loop 3 [ft-f: func [x] [x + 1] ft-f 1]");
    FunctionRecord* r = record(global("ft-f"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->defining, g_global);
    EXPECT_EQ(r->frame->parent, g_global);
}

TEST(FunctionDefining, LoopedMethodKeepsItsObject) {
    Value v = run("loop 3 [ft-o: make object! [a: 1 f: func [x] [x + a]] ft-o/f 1]");
    EXPECT_EQ(v.type, T_INTEGER);
    EXPECT_EQ(v.i, 2);
    Value o = global("ft-o");
    ASSERT_EQ(o.type, T_OBJECT);
    Value* f = chain_find(o.obj.ctx, sym_canon(intern("f")));
    ASSERT_TRUE(f);
    FunctionRecord* r = record(*f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->defining, o.obj.ctx);
}

// Frames on a context's parent chain (each one a run-time nesting level).
int frames_above(const Context* c) {
    int n = 0;
    for (; c; c = c->parent) n += c->is_frame;
    return n;
}

// A function made inside another reads the outer arguments through its
// words' binding, however often the outer one runs; neither takes a frame
// as its defining context (frames are reused by every call).
TEST(FunctionDefining, InnerFunctionReadsTheOuterFrameWithoutHangingUnderIt) {
    Value v = run("loop 3 [ft-outer: func [a] [ft-inner: func [x] [x + a] ft-inner 1] ft-outer 10]");
    EXPECT_EQ(v.i, 11);
    v = run("ft-outer 20");
    EXPECT_EQ(v.i, 21);
    FunctionRecord* outer = record(global("ft-outer"));
    FunctionRecord* inner = record(global("ft-inner"));
    ASSERT_TRUE(outer && inner);
    EXPECT_EQ(outer->defining, g_global);
    EXPECT_EQ(inner->defining, g_global);
}

// Each function made from a copy of the last one's body (its words bound
// to the last frame) still sits directly under the global context.
TEST(FunctionDefining, CopiedBodyDoesNotChain) {
    Value v = run("ft-g: func [x] [x * 2] loop 5 [ft-g: func [x] copy/deep body-of :ft-g] ft-g 21");
    EXPECT_EQ(v.i, 42);
    FunctionRecord* r = record(global("ft-g"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->defining, g_global);
}

// Unbound code made during a call belongs to the running frame (its lookups
// are dynamic), but a chain of such definitions, or of objects made by the
// newest object's method, stops growing at a fixed depth.
TEST(FunctionDefining, RunTimeNestingStaysBounded) {
    Value v = run("ft-z: 0 ft-o: func [/local ft-z] [ft-z: 3 do {ft-i: func [] [ft-z]} ft-i] ft-o");
    EXPECT_EQ(v.i, 3);
    FunctionRecord* inner = record(global("ft-i"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->defining, record(global("ft-o"))->frame);

    run("ft-code: {ft-h: make function! [] load ft-code} ft-h: make function! [] load ft-code loop 100 [ft-h]");
    FunctionRecord* h = record(global("ft-h"));
    ASSERT_TRUE(h);
    EXPECT_GT(frames_above(h->frame), 1);  // the dynamic nesting is kept ...
    EXPECT_LE(frames_above(h->frame), 17);  // ... up to a fixed depth

    run("ft-node: make object! [nxt: none grow: func [] [nxt: make self [nxt: none] nxt]] "
        "ft-p: ft-node loop 100 [ft-p: ft-p/grow]");
    Value p = global("ft-p");
    ASSERT_EQ(p.type, T_OBJECT);
    EXPECT_GT(frames_above(p.obj.ctx), 0);
    EXPECT_LE(frames_above(p.obj.ctx), 16);
}

}  // namespace
