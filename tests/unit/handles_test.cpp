// The handle table and the finalisers queued by the collector.
#include <gtest/gtest.h>

#include <cstring>

#include "core/handles.h"
#include "core/memory.h"
#include "eval/callback_guard.h"
#include "support.h"
#include "text/scan.h"

using namespace tv;

namespace {

struct Resource {
    int id;
    int payload[15];
};

int g_finalised = 0;
int g_finalised_ids = 0;  // sum of the finalised records' ids

void release(void* record) {
    g_finalised++;
    g_finalised_ids += static_cast<Resource*>(record)->id;
}

// Made in a frame of its own, so no pointer to the records stays in the
// caller's frame for the conservative collector to find.
[[gnu::noinline]] void make_dropped(int n, int id) {
    for (int i = 0; i < n; i++) {
        auto* r = gc_new<Resource>();
        r->id = id;
        register_finaliser(r, release);
    }
}

[[gnu::noinline]] Handle make_held(int id) {
    auto* r = gc_new<Resource>();
    r->id = id;
    r->payload[7] = 77;
    register_finaliser(r, release);
    return handle_new(r);
}

void collect() {
    for (int i = 0; i < 3; i++) gc_collect_now();
}

TEST(Finalisers, RunAtASafePointOnly) {
    run_finalisers();
    g_finalised = 0;
    make_dropped(200, 1);
    collect();
    EXPECT_EQ(g_finalised, 0);  // queued by the collection, not run by it
    {
        CallbackGuard guard;  // a callback from a C library is no safe point
        run_finalisers();
        EXPECT_EQ(g_finalised, 0);
    }
    // The evaluator's loop is one.
    const char* text = "1 + 1";
    Value code = load_text(text, std::strlen(text));
    do_block(code);
    EXPECT_GT(g_finalised, 150);  // a few may still look referenced
}

TEST(Handles, KeepTheirRecordAlive) {
    run_finalisers();
    g_finalised = 0;
    g_finalised_ids = 0;
    Handle h = make_held(1000);
    Value copy = make_integer(int64_t(h));  // a handle stored in a value
    Value again = copy;
    collect();
    run_finalisers();
    EXPECT_LT(g_finalised_ids, 1000);  // not finalised
    auto* r = static_cast<Resource*>(handle_get(Handle(again.i)));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, 1000);
    EXPECT_EQ(r->payload[7], 77);

    handle_free(h);
    EXPECT_EQ(handle_get(h), nullptr);
    r = nullptr;
    // The slot is reused; the old handle must not find the new record.
    Handle h2 = handle_new(gc_new<Resource>());
    EXPECT_NE(h2, h);
    EXPECT_EQ(handle_get(h), nullptr);
    EXPECT_NE(handle_get(h2), nullptr);
    handle_free(h2);
    EXPECT_EQ(handle_get(0), nullptr);
    EXPECT_EQ(handle_get(Handle(0xFFFFFFFFull) << 32 | 12345), nullptr);
}

TEST(Handles, ManyStayValidAcrossGrowth) {
    Handle hs[300];
    for (int i = 0; i < 300; i++) {
        auto* r = gc_new<Resource>();
        r->id = i;
        hs[i] = handle_new(r);
    }
    collect();
    for (int i = 0; i < 300; i++) {
        auto* r = static_cast<Resource*>(handle_get(hs[i]));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->id, i);
    }
    for (Handle h : hs) handle_free(h);
}

}  // namespace
