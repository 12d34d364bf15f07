// The boot texts compiled into the executable: as text (every program
// linking the objects) and, in the interpreter only, in the form prepared
// at build time (text/prescan.h). Both tables end with a null name.
#pragma once
#include <cstddef>

namespace tv {

struct EmbeddedScript {
    const char* name;
    const unsigned char* data;
    size_t size;
};

extern const EmbeddedScript k_embedded_scripts[];
// Weak: absent from programs other than the interpreter.
extern const EmbeddedScript k_prescanned_scripts[] __attribute__((weak));

}  // namespace tv
