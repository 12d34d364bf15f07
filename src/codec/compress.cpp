// compress and decompress: a zlib stream (level 6) followed by the 4-byte
// little-endian uncompressed length; decoding uses our own DEFLATE decoder.
#include <climits>

#include <zlib.h>

#include "core/native.h"
#include "codec/codec_util.h"
#include "codec/inflate.h"
#include "core/memory.h"
#include "core/series.h"

namespace tv {

// The largest series the storage layer accepts, less the decoder's slack.
static constexpr size_t MAX_OUTPUT = INT32_MAX / 2 - 512;

// compress data
static void n_compress(Value* r, Value* a, int) {
    const uint8_t* p;
    size_t n;
    if (a[0].type == T_STRING)
        series_bytes_from(a[0], a[0].index, &p, &n);
    else if (a[0].type == T_BINARY)
        series_bytes_from(a[0], 0, &p, &n);  // a binary compresses from its head
    else {
        *r = a[0];
        return;
    }
    size_t bound = n + n / 4096 + n / 16384 + (n >> 25) + 13;
    Series* s = series_new(SK_BYTES, 1);
    series_ensure(s, int64_t(bound + 4));
    z_stream z{};
    if (deflateInit(&z, 6) != Z_OK) {
        *r = make_none();
        return;
    }
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = uInt(n);
    z.next_out = s->bytes;
    z.avail_out = uInt(bound);
    int rc = deflate(&z, Z_FINISH);
    size_t out = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) {
        *r = make_none();
        return;
    }
    for (int i = 0; i < 4; i++) s->bytes[out + size_t(i)] = uint8_t(uint32_t(n) >> (8 * i));
    s->tail = int32_t(out + 4);
    s->bytes[s->tail] = 0;
    *r = make_series_value(T_BINARY, s);
}

// decompress data: none for anything that is not one whole zlib stream with
// a 0x78 header byte. The Adler-32 and the length trailer are not checked.
static void n_decompress(Value* r, Value* a, int) {
    if (a[0].type != T_BINARY) {
        *r = a[0];
        return;
    }
    const uint8_t* p;
    size_t n;
    series_bytes_from(a[0], 0, &p, &n);  // from the head, whatever the index
    if (n < 2 || p[0] != 0x78) {
        *r = make_none();
        return;
    }
    InflateOutput o;
    if (inflate_raw(p + 2, n - 2, &o, MAX_OUTPUT) != INFLATE_OK) {
        *r = make_none();
        return;
    }
    // The text series takes the decoder's buffer over; its spare byte
    // holds the terminator.
    Series* s = series_new(SK_TEXT, 1);
    s->bytes = o.data;
    s->capacity = int32_t(o.cap);
    s->tail = int32_t(o.len);
    s->bytes[s->tail] = 0;
    *r = make_series_value(T_STRING, s);
}

static const NativeImpl compress_natives[] = {
    {"compress", n_compress},
    {"decompress", n_decompress},
};
TV_REGISTER_NATIVES(compress_natives);

}  // namespace tv
