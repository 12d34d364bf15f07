// Scanner (placeholder until the scanner lands).
#include "text/scan.h"

#include "core/error.h"

namespace tv {
Value scan_value(const char*&, const char*) { return make_unset(); }
Value load_text(const char*, size_t, Value*) { return make_block(); }
Value load_file(const char* path, Value*) { raise_error("cannot-open", path); }
}  // namespace tv
