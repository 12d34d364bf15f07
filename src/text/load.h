// The load and save natives. Images and sounds (graphics/graphics.h),
// network reads (ports/ports.h) and libraries take part through the
// subsystems' own entry points.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/value.h"

namespace tv {

// load/library of a string or file; defined by the foreign interface (ffi/).
Value load_library(const Value& source);

// Load bytes as `load` does for a binary: media first, else text (a block
// of one element gives that element).
Value load_bytes(const uint8_t* bytes, size_t n);

}  // namespace tv
