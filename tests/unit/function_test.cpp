// Defining contexts of user functions made again and again from one body
// literal: a new function must not take the frame of the function made
// from the same literal last time as its parent (frames would chain, and
// every unbound lookup would walk the chain).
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

// A function made inside another keeps the outer frame (its body reads the
// outer arguments), however often the outer one runs; the outer one itself,
// made in a loop, stays global.
TEST(FunctionDefining, InnerFunctionKeepsTheOuterFrame) {
    Value v = run("loop 3 [ft-outer: func [a] [ft-inner: func [x] [x + a] ft-inner 1] ft-outer 10]");
    EXPECT_EQ(v.i, 11);
    v = run("ft-outer 20");
    EXPECT_EQ(v.i, 21);
    FunctionRecord* outer = record(global("ft-outer"));
    FunctionRecord* inner = record(global("ft-inner"));
    ASSERT_TRUE(outer && inner);
    EXPECT_EQ(outer->defining, g_global);
    EXPECT_EQ(inner->defining, outer->frame);
}

}  // namespace
