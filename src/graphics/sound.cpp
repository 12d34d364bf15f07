// Sound output through ALSA. The samples are copied and played by a
// thread of their own that never touches interpreter values.
#include "graphics/sound.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/series.h"
#include "core/symbol.h"

namespace tv {

namespace {

// Holds the single playback thread and the stop flag it polls, so only one sound plays at a time;
// the destructor stops any sound still playing when the program ends.
struct Player {
    std::thread thread;
    std::atomic<bool> stop{false};
    ~Player() { finish(true); }
    // With drop set, play_thread leaves its loop at the next chunk and discards queued frames;
    // without it, the join waits for the whole sound. The flag is cleared after the join so the
    // next thread starts unstopped, and with no thread running only that reset happens.
    void finish(bool drop) {
        if (drop) stop = true;
        if (thread.joinable()) thread.join();
        stop = false;
    }
};
Player g_player;

// libasound is opened on the first sound played: linking it would cost
// every start of the interpreter its loading, sound or not.
struct Alsa {
    // True only when the library opened and every function below was found.
    bool ok = false;
    decltype(&snd_lib_error_set_handler) set_error_handler;
    decltype(&snd_pcm_open) open;
    decltype(&snd_pcm_set_params) set_params;
    decltype(&snd_pcm_writei) writei;
    decltype(&snd_pcm_recover) recover;
    decltype(&snd_pcm_drop) drop;
    decltype(&snd_pcm_drain) drain;
    decltype(&snd_pcm_close) close;
};

template <class F> bool bind_symbol(void* lib, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

// The library is loaded and bound once, on the first call, trying the versioned name before the
// plain one; if it cannot be loaded, ok stays false and later calls return that same failed
// record.
const Alsa& alsa() {
    static const Alsa a = [] {
        Alsa k;
        void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = dlopen("libasound.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return k;
        k.ok = bind_symbol(lib, "snd_lib_error_set_handler", k.set_error_handler) &&
               bind_symbol(lib, "snd_pcm_open", k.open) && bind_symbol(lib, "snd_pcm_set_params", k.set_params) &&
               bind_symbol(lib, "snd_pcm_writei", k.writei) && bind_symbol(lib, "snd_pcm_recover", k.recover) &&
               bind_symbol(lib, "snd_pcm_drop", k.drop) && bind_symbol(lib, "snd_pcm_drain", k.drain) &&
               bind_symbol(lib, "snd_pcm_close", k.close);
        return k;
    }();
    return a;
}

// ALSA reports a missing device on standard error by default; a machine
// without sound plays silently.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// Takes its own copy of the samples and owns pcm, closing it at the end. A trailing partial frame
// is never written: 10002 bytes of 16-bit stereo (frame_bytes 4) give 2500 frames. Chunks of at
// most 4096 frames let a stop take effect between writes.
void play_thread(snd_pcm_t* pcm, std::vector<uint8_t> samples, size_t frame_bytes) {
    size_t frames = samples.size() / frame_bytes, done = 0;
    while (done < frames && !g_player.stop) {
        size_t chunk = std::min<size_t>(frames - done, 4096);
        snd_pcm_sframes_t n = alsa().writei(pcm, samples.data() + done * frame_bytes, chunk);
        // After a write error that recover repairs, n becomes 0 and the same chunk is written
        // again; if recover fails, playback ends.
        if (n < 0) n = alsa().recover(pcm, int(n), 1) < 0 ? -1 : 0;
        if (n < 0) break;
        done += size_t(n);
    }
    // A stop discards what ALSA still holds; otherwise drain waits until the buffered frames have
    // played.
    if (g_player.stop) alsa().drop(pcm);
    else alsa().drain(pcm);
    alsa().close(pcm);
}

// Gives the fallback when the field is absent or not an integer.
int64_t field_int(Context* c, const char* name, int64_t fallback) {
    int32_t i = context_find(c, sym_canon(intern(name)));
    if (i < 0 || c->values[i].type != T_INTEGER) return fallback;
    return c->values[i].i;
}

}  // namespace

// 128-bit arithmetic keeps bytes * 1000 from overflowing. Example: 176400 bytes at 44100 Hz, 2
// channels, 16 bits gives divisor 176400, so 1000 ms.
int64_t sound_duration_ms(size_t bytes, int64_t rate, int64_t channels, int64_t bits) {
    if (bytes == 0 || rate <= 0 || channels <= 0 || bits < 8) return 0;
    __int128 divisor = __int128(rate) * channels * (bits / 8);
    return int64_t(__int128(bytes) * 1000 / divisor);
}

bool sound_play(const uint8_t* data, size_t n, int64_t rate, int64_t channels, int64_t bits) {
    // The previous sound is stopped and its thread joined before g_player.thread is reassigned.
    sound_stop();
    snd_pcm_format_t format;
    switch (bits) {
        case 8: format = SND_PCM_FORMAT_U8; break;
        case 16: format = SND_PCM_FORMAT_S16_LE; break;
        case 24: format = SND_PCM_FORMAT_S24_3LE; break;
        case 32: format = SND_PCM_FORMAT_S32_LE; break;
        default: return false;
    }
    if (rate <= 0 || rate > 1000000 || channels <= 0 || channels > 64) return false;
    size_t frame_bytes = size_t(channels) * size_t(bits / 8);
    if (n < frame_bytes) return false;
    const Alsa& lib = alsa();
    if (!lib.ok) return false;  // no sound library: plays silently, like no device
    lib.set_error_handler(quiet_alsa);
    const char* device = std::getenv("T2_SOUND_DEVICE");
    snd_pcm_t* pcm = nullptr;
    if (lib.open(&pcm, device && *device ? device : "default", SND_PCM_STREAM_PLAYBACK, 0) < 0)
        return false;
    // Lets ALSA resample (1) and asks for 200000 µs of latency.
    if (lib.set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(channels),
                           unsigned(rate), 1, 200000) < 0) {
        lib.close(pcm);
        return false;
    }
    // After this point pcm belongs to the thread, which closes it.
    std::vector<uint8_t> samples(data, data + n);
    g_player.thread = std::thread(play_thread, pcm, std::move(samples), frame_bytes);
    return true;
}

bool sound_play_object(const Value& sound) {
    if (sound.type != T_OBJECT) return false;
    Context* c = sound.obj.ctx;
    int32_t i = context_find(c, sym_canon(intern("data")));
    if (i < 0 || c->values[i].type != T_BINARY || !c->values[i].ser.s) return false;
    const Value& d = c->values[i];
    // Plays from the binary's current index to its tail; a missing rate reads as 0, which
    // sound_play rejects.
    int32_t from = d.index < 0 ? 0 : d.index;
    if (from >= d.ser.s->tail) return false;
    return sound_play(d.ser.s->bytes + from, size_t(d.ser.s->tail - from), field_int(c, "rate", 0),
                      field_int(c, "channels", 1), field_int(c, "bits", 16));
}

void sound_stop() { g_player.finish(true); }
void sound_wait() { g_player.finish(false); }

}  // namespace tv
