// The console, script runner and the error traps around them.
#pragma once
#include <cstddef>

#include "core/value.h"

namespace tv {

int console_loop();
// Run a script file (#! line, header, system/script); returns the exit
// status: 1 when an error stopped it.
int run_script_file(const char* path);
// The same for a script read whole from standard input.
int run_script_stdin();
// Evaluate --do text; the exit status as for a script.
int run_do_text(const char* text);
// Load and evaluate source under the console error trap; result or none.
Value run_source_trapped(const char* text, size_t len);
// Evaluate a loaded block under the console error trap.
Value eval_trapped(const Value& block);
// Evaluate the embedded boot block and modules.
void startup_boot_scripts();

}  // namespace tv
