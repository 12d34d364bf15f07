// Sound output: a decoded WAV's samples reach ALSA with their own rate,
// channels and sample size (checked through ALSA's file plugin, which
// writes what it is given as a WAV file), and a missing device is silent.
#include <gtest/gtest.h>

#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "graphics/image_file.h"
#include "graphics/sound.h"

using namespace tv;

namespace {

// Builds a minimal PCM WAV: a RIFF size of 36 plus the data length, a 16-byte fmt chunk with
// format 1, then the data chunk. For example, 2 channels at 22050 Hz and 16 bits give a byte rate
// of 88200 and a block align of 4.
std::string wav(uint16_t channels, uint32_t rate, uint16_t bits, const std::string& data) {
    // Appends the low n bytes of v, least significant first.
    auto le = [](std::string* s, uint32_t v, int n) {
        for (int i = 0; i < n; i++) s->push_back(char(v >> (8 * i)));
    };
    std::string s = "RIFF";
    le(&s, uint32_t(36 + data.size()), 4);
    s += "WAVEfmt ";
    le(&s, 16, 4), le(&s, 1, 2), le(&s, channels, 2), le(&s, rate, 4);
    le(&s, rate * channels * bits / 8, 4), le(&s, channels * bits / 8, 2), le(&s, bits, 2);
    s += "data";
    le(&s, uint32_t(data.size()), 4);
    return s + data;
}

uint32_t le_at(const std::string& s, size_t off, int n) {
    uint32_t v = 0;
    // Walks from the last byte down, so each shift lifts the earlier bytes and the result is read
    // little-endian.
    for (int i = n - 1; i >= 0; i--) v = v << 8 | uint8_t(s[off + size_t(i)]);
    return v;
}

// Makes a fresh directory under /tmp and removes it with all its contents when the object goes out
// of scope.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/tv_sound_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

TEST(Sound, SamplesReachTheDeviceWithTheirFormat) {
    struct Case {
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
    };
    for (Case c : {Case{2, 22050, 16}, Case{1, 8000, 8}, Case{1, 44100, 32}}) {
        TempDir dir;
        std::string out = dir.path + "/out.wav";
        // Sets the output device through the environment before playing and unsets it after
        // waiting, so the next case and later tests see no leftover value.
        std::string device = "file:'" + out + "',wav";
        setenv("T2_SOUND_DEVICE", device.c_str(), 1);
        std::string samples;
        // 64 frames of distinct bytes, for example 64 × 2 × 16 / 8 = 256 bytes. The char cast
        // wraps i*7 modulo 256.
        for (int i = 0; i < 64 * c.channels * c.bits / 8; i++) samples.push_back(char(i * 7));
        std::string in = wav(c.channels, c.rate, c.bits, samples);
        Value sound = sound_decode(reinterpret_cast<const uint8_t*>(in.data()), in.size());
        ASSERT_EQ(sound.type, T_OBJECT);
        ASSERT_TRUE(sound_play_object(sound)) << c.bits;
        // Waits for playback to finish before reading the file.
        sound_wait();
        unsetenv("T2_SOUND_DEVICE");
        FILE* f = std::fopen(out.c_str(), "rb");
        ASSERT_TRUE(f);
        std::string got;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
        std::fclose(f);
        ASSERT_GE(got.size(), 44u);
        // These offsets match the header layout built by wav: channels at 22, rate at 24, bits at
        // 34, samples from 44.
        EXPECT_EQ(le_at(got, 22, 2), c.channels);
        EXPECT_EQ(le_at(got, 24, 4), c.rate);
        EXPECT_EQ(le_at(got, 34, 2), c.bits);
        EXPECT_EQ(got.substr(44), samples);
    }
}

TEST(Sound, NoDeviceOrUnplayableFormatPlaysNothing) {
    setenv("T2_SOUND_DEVICE", "hw:97,0", 1);
    std::string pcm(400, '\1');
    // The device cannot be opened, so nothing plays.
    EXPECT_FALSE(sound_play(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size(), 8000, 1, 16));
    unsetenv("T2_SOUND_DEVICE");
    const auto* p = reinterpret_cast<const uint8_t*>(pcm.data());
    EXPECT_FALSE(sound_play(p, pcm.size(), 8000, 1, 12));  // no such sample size
    EXPECT_FALSE(sound_play(p, pcm.size(), 0, 1, 16));
    EXPECT_FALSE(sound_play(p, pcm.size(), 8000, 0, 16));
    // One byte is less than the 2-byte frame.
    EXPECT_FALSE(sound_play(p, 1, 8000, 1, 16));  // less than one frame
    sound_stop();                                  // nothing playing: returns at once
}

TEST(Sound, Duration) {
    // 44100 × 2 channels × 2 bytes = 176400 bytes per second, so 1000 ms.
    EXPECT_EQ(sound_duration_ms(176400, 44100, 2, 16), 1000);
    EXPECT_EQ(sound_duration_ms(8000, 8000, 1, 8), 1000);
    // 100 bytes at 16000 bytes per second is 6.25 ms, rounded down to 6.
    EXPECT_EQ(sound_duration_ms(100, 8000, 1, 16), 6);
    EXPECT_EQ(sound_duration_ms(0, 8000, 1, 16), 0);
    EXPECT_EQ(sound_duration_ms(100, 0, 1, 16), 0);
    EXPECT_EQ(sound_duration_ms(100, 8000, 1, 4), 0);
    // A product this large is expected to give 0.
    EXPECT_EQ(sound_duration_ms(size_t(1) << 40, int64_t(1) << 40, int64_t(1) << 20, 32), 0);
}

}  // namespace
