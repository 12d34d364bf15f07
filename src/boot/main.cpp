// Program entry: runs the interpreter on a thread with a large stack so deep
// (but bounded) recursion raises an error instead of overflowing.
#include "boot/startup.h"

int main(int argc, char** argv) { return tv::run_main(argc, argv); }
