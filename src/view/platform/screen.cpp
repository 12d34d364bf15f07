// Screen metrics. Until the windowing layer is built there is no screen:
// both report 0 and callers fall back to their defaults.
#include "view/platform/platform.h"

namespace tv {
int screen_width() { return 0; }
int screen_height() { return 0; }
}  // namespace tv
