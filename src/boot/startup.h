// Start-up: global context, native registration, boot texts, command line.
#pragma once

namespace tv {
int run_main(int argc, char** argv);
// Build the global environment (natives, operators, datatypes, constants).
void startup_environment();
}  // namespace tv
