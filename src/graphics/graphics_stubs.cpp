// The graphics layer's entry points that are not built yet.
#include "core/error.h"
#include "graphics/graphics.h"

namespace tv {

Value face_to_image(const Value&) {
    raise_error("native-not-implemented", "to image!", "face rendering is not built yet");
}

}  // namespace tv
