// A loaded text in a compact form prepared when the interpreter is built,
// so start-up rebuilds the boot blocks without scanning their source.
//
// The form holds every name once, in the order the scanner first met them,
// and the values cell by cell. Rebuilding interns the names in that order
// first, so every symbol gets the id scanning the text would have given it,
// then makes the same values, flags and series contents the scanner makes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/value.h"

namespace tv {

// The form of a block from load_text_whole.
std::string prescan_encode(const Value& block);
// The block again (header not yet removed); false on a malformed form.
bool prescan_decode(const uint8_t* data, size_t size, Value* block);

}  // namespace tv
