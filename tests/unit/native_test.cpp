// The registry's kinds: every evaluator fast path must find its native, and
// a record of that native must be classified for it.
#include <gtest/gtest.h>

#include "core/native.h"
#include "eval/function.h"
#include "support.h"

using namespace tv;

namespace {

// The array has NK_MAKE + 1 slots, so every kind up to NK_MAKE can be counted, and each row adds
// one to its kind. Every kind from NK_ADD through NK_MAKE must then own at least one row.
TEST(NativeKinds, EachFastPathHasItsNative) {
    int rows_of_kind[NK_MAKE + 1] = {};
    for (int row = 0; row < NATIVE_COUNT; row++) rows_of_kind[native_kind_for_row(row)]++;
    for (int k = NK_ADD; k <= NK_MAKE; k++) EXPECT_GE(rows_of_kind[k], 1) << "kind " << k;
    // Rows outside the registry on either side fall back to NK_PLAIN, and one past the end has no
    // function pointer.
    EXPECT_EQ(native_kind_for_row(-1), NK_PLAIN);
    EXPECT_EQ(native_kind_for_row(NATIVE_COUNT), NK_PLAIN);
    EXPECT_EQ(native_fn_for_row(NATIVE_COUNT), nullptr);
}

// Each case pairs a native name with the fast-path kind and call kind its record must carry.
// "append" and "repeat" check that plain natives still get CALL_NATIVE or CALL_GENERAL.
TEST(NativeKinds, RecordsTakeTheirRowsKind) {
    struct Case {
        const char* name;
        NativeKind kind;
        uint8_t call_kind;
    } cases[] = {
        {"add", NK_ADD, CALL_NATIVE},    {"lesser?", NK_LESSER, CALL_NATIVE},
        {"if", NK_IF, CALL_IF},          {"either", NK_EITHER, CALL_EITHER},
        {"do", NK_DO, CALL_GENERAL},     {"make", NK_MAKE, CALL_GENERAL},
        {"append", NK_PLAIN, CALL_NATIVE}, {"repeat", NK_PLAIN, CALL_GENERAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int row = native_index(c.name);
        // The ASSERT ends this case before make_native_record could be handed the negative row of
        // a name that is not registered.
        ASSERT_GE(row, 0);
        FunctionRecord* r = make_native_record(row);
        EXPECT_EQ(r->fast_op, c.kind);
        EXPECT_EQ(r->call_kind, c.call_kind);
        EXPECT_EQ(r->fn, native_impl(c.name));
    }
}

}  // namespace
