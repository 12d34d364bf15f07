// The load and save natives, and the hooks through which the subsystems
// built later (images and sounds, network reads, the foreign interface)
// take part in them. A null hook means that subsystem is not in the build.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/value.h"

namespace tv {

struct LoadHooks {
    // Decode bytes as an image or a sound; true with *out set when they are
    // one, false to let them be loaded as text.
    bool (*decode_media)(const uint8_t* bytes, size_t n, Value* out) = nullptr;
    // Read a url through the port layer: a binary!, or none on failure.
    Value (*read_url)(const Value& url) = nullptr;
    // load/library of a string or file.
    Value (*load_library)(const Value& source) = nullptr;
    // Write an image as PNG; false when the file cannot be written.
    bool (*save_png)(const char* path, const Value& image) = nullptr;
};
extern LoadHooks g_load_hooks;

// Load bytes as `load` does for a binary: media first, else text (a block
// of one element gives that element).
Value load_bytes(const uint8_t* bytes, size_t n);

}  // namespace tv
