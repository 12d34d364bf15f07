// Image and sound files: decoding PNG, JPEG, GIF, BMP and PSD bytes into
// images, WAV bytes into sound objects, and writing images as PNG.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/value.h"
#include "graphics/image.h"

namespace tv {

// Largest image a file may produce (pixels); a header claiming more is a
// failed decode, never an allocation. (A variable so the fuzzer can lower it.)
inline int64_t g_image_max_pixels = int64_t(1) << 28;
// An image file may claim at most this many pixels per byte of the file (no
// format the decoder reads packs them tighter), so a few bytes never make a
// huge image, decoded or blank.
constexpr int64_t IMAGE_PIXELS_PER_BYTE = 16384;
// WAV files larger than this are not taken for sounds.
constexpr size_t SOUND_FILE_MAX_BYTES = size_t(64) << 20;

// An all-zero (opaque black) image, sides made at least 1; none when it is
// larger than g_image_max_pixels or cannot be allocated.
Value image_blank(int64_t w, int64_t h);

// The image the bytes hold (decoded, or blank of the size a known header
// names when they cannot be decoded), or none.
Value image_decode(const uint8_t* bytes, size_t n);
// The sound object of RIFF WAVE bytes, or none.
Value sound_decode(const uint8_t* bytes, size_t n);

// The PNG file of an image (8-bit RGBA); false when the image is empty or
// compression fails.
bool image_encode_png(const ImageBuffer* img, std::string* out);
// Writes the PNG file; raises cannot-open when it cannot be created and
// write-error when it is not written whole.
void image_save_png(const char* path, const Value& image);

// Hue, saturation and value bytes of red, green and blue bytes, and back.
void rgb_to_hsv(const uint8_t rgb[3], uint8_t hsv[3]);
void hsv_to_rgb(const uint8_t hsv[3], uint8_t rgb[3]);

// The decoder for common PNG files: 1 with *out set (null when the size is
// refused) when it decoded them, 0 when they are for stb_image.
int png_decode_fast(const uint8_t* bytes, size_t n, ImageBuffer* (*alloc)(int64_t w, int64_t h),
                    ImageBuffer** out);
// The decoder behind image_decode for everything else (stb_image.cpp).
bool stb_image_size(const uint8_t* bytes, size_t n, int* w, int* h);
uint8_t* stb_decode_rgba(const uint8_t* bytes, size_t n, int* w, int* h);
void stb_free(uint8_t* pixels);

}  // namespace tv
