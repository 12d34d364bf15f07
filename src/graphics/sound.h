// Playing sound samples through ALSA, one sound at a time, in the
// background. Without a sound device playing does nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/value.h"

namespace tv {

// Playing time of the samples in milliseconds (0 when there are none or the
// format gives no positive divisor).
int64_t sound_duration_ms(size_t bytes, int64_t rate, int64_t channels, int64_t bits);

// Starts playing interleaved little-endian samples (8-bit unsigned, or 16, 24
// or 32-bit signed) on the PCM device named by T2_SOUND_DEVICE, else
// "default"; stops any sound still playing first. False when nothing
// plays: no device, an unplayable format or no samples.
bool sound_play(const uint8_t* data, size_t n, int64_t rate, int64_t channels, int64_t bits);
// Plays the samples of a sound object (fields data, rate, channels, bits).
bool sound_play_object(const Value& sound);
// Stops the sound playing, if any, and returns when it has stopped.
void sound_stop();
// Waits until the current sound has been played out.
void sound_wait();

}  // namespace tv
