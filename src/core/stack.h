// The guard against running out of the interpreter thread's stack: every
// recursion that scripts can drive (evaluation, binding, molding, comparing,
// parsing) calls check_stack once per level.
#pragma once
#include "core/error.h"

namespace tv {

// Below this address evaluation stops with "stack-overflow"; null (no
// limit) until the interpreter thread has measured its stack.
extern char* g_stack_limit;

inline void check_stack() {
    char probe;
    if (&probe < g_stack_limit) [[unlikely]] raise_stack_overflow();
}

}  // namespace tv
