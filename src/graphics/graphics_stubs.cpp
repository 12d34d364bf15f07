// The graphics layer's entry points while it is not built.
#include "core/error.h"
#include "graphics/graphics.h"

namespace tv {

bool decode_media(const uint8_t*, size_t, Value*) { return false; }

bool save_png(const char*, const Value&) { raise_error("native-not-implemented", "save/png"); }

Value face_to_image(const Value&) {
    raise_error("native-not-implemented", "to image!", "face rendering is not built yet");
}

}  // namespace tv
