// What the lower layers may ask of the graphics layer: media codecs for
// load and save, and rendering a face for `to image!`.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/value.h"

namespace tv {

// Decode bytes as an image or a sound: true with *out set when they are
// one, false to let load read them as text.
bool decode_media(const uint8_t* bytes, size_t n, Value* out);
// Write an image as PNG; false when the file cannot be written.
bool save_png(const char* path, const Value& image);
// `to image!` of a face object.
Value face_to_image(const Value& face);

}  // namespace tv
