// What the lower layers may ask of the port layer. The port layer defines
// these functions; until it is built, ports_stubs.cpp answers as a build
// without ports would.
#pragma once
#include <cstdint>

#include "core/value.h"

namespace tv {

// The series natives that hand a port object on to the port layer.
enum class PortAction : uint8_t { first, length, insert, copy };

// first, length?, insert or copy given a port object; args and count are
// the native's own.
void port_series_action(PortAction action, Value* result, Value* args, int count);

// The data a url names, for load: a binary! (or string!), none on failure.
Value read_url(const Value& url);

}  // namespace tv
