// Molder (placeholder until the molder lands).
#include "text/mold.h"

namespace tv {
void mold_append(Series* out, const Value&, bool) { series_append_text(out, "?"); }
Value mold_value(const Value& v, bool mold) {
    Value s = make_string("");
    mold_append(s.ser.s, v, mold);
    return s;
}
const char* mold_text(const Value& v, bool mold) { return value_text(mold_value(v, mold)); }
}  // namespace tv
