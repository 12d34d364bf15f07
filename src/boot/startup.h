// Start-up: global context, native registration, boot texts, command line.
#pragma once
#include <cstddef>

namespace tv {
int run_main(int argc, char** argv);
// Build the global environment (natives, operators, datatypes, constants).
void startup_environment();
// Set a native's word again to a fresh record of its table row.
void reregister_native(const char* name);
// The lowest address and the size of the calling thread's stack.
void current_thread_stack(char** low, size_t* size);
}  // namespace tv
