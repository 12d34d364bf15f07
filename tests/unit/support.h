// Shared set-up for the unit tests: one runtime (collector, name pool,
// global environment) for the whole test binary, and small value builders.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

#include "boot/startup.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"

namespace tv::test {

inline void start_runtime() {
    static bool started = false;
    if (started) return;
    started = true;
    memory_init();
    symbols_init();
    eval_init();
    startup_environment();
}

struct RuntimeEnv : ::testing::Environment {
    void SetUp() override { start_runtime(); }
};
// An inline variable: registered once however many test files include this.
inline ::testing::Environment* const g_runtime_env = ::testing::AddGlobalTestEnvironment(new RuntimeEnv);

inline Value str(std::string_view text, uint8_t type = T_STRING) {
    Value v = make_string_n(text.data(), text.size());
    v.type = type;
    return v;
}
inline Value at(Value v, int32_t index) {
    v.index = index;
    return v;
}
inline Value blk(std::initializer_list<Value> items, uint8_t type = T_BLOCK) {
    Value b = make_block();
    for (const Value& x : items) series_append_value(b.ser.s, x);
    b.type = type;
    return b;
}

}  // namespace tv::test
