// The port layer's entry points while it is not built: ports cannot be
// made yet, and urls cannot be read.
#include "core/error.h"
#include "ports/ports.h"

namespace tv {

void port_series_action(PortAction action, Value*, Value*, int) {
    static const char* const names[] = {"first", "length?", "insert", "copy"};
    raise_error("invalid-action", names[int(action)]);
}

Value read_url(const Value&) { raise_error("native-not-implemented", "read"); }

}  // namespace tv
