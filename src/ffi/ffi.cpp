// Foreign interface entry points used by the evaluator. Routines and
// structs cannot be made until the foreign interface is built, so these
// only answer for values that cannot exist yet.
#include "core/error.h"
#include "core/symbol.h"
#include "eval/function.h"

namespace tv {

Value call_routine(FunctionRecord* r, Value*, int) {
    raise_error("native-not-implemented", r->name != NO_NAME ? sym_name(r->name) : "routine");
}
Value get_struct_field(const Value&, uint32_t, bool* ok) {
    *ok = false;
    return make_none();
}
bool set_struct_field(Value&, uint32_t, const Value&) { return false; }

}  // namespace tv
