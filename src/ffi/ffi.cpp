// Foreign interface entry points. Routines and structs cannot be made until
// the foreign interface is built, so these only answer for values that
// cannot exist yet (or raise, for the natives that would make them).
#include "ffi/ffi.h"

#include "core/error.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/function.h"
#include "natives/convert.h"
#include "natives/series_util.h"
#include "text/load.h"
#include "text/mold.h"

namespace tv {

Value call_routine(FunctionRecord* r, Value*, int) {
    raise_error("native-not-implemented", r->name != NO_NAME ? sym_name(r->name) : "routine");
}
Value get_struct_field(const Value&, uint32_t, bool* ok) {
    *ok = false;
    return make_none();
}
bool set_struct_field(Value&, uint32_t, const Value&) { return false; }

// ---- hand-off points declared by the lower layers ------------------------

Value make_struct_value(const Value*, int) {
    raise_error("native-not-implemented", "make struct!", "the foreign interface is not built yet");
}
Value make_routine_value(const Value*, int) {
    raise_error("native-not-implemented", "make routine!", "the foreign interface is not built yet");
}
Value struct_ordinal(const Value&, int) { return make_none(); }
void mold_struct(Series* out, const Value&, bool) { series_append_text(out, "make struct! [] []"); }
Value load_library(const Value&) { raise_error("native-not-implemented", "load/library"); }

}  // namespace tv
