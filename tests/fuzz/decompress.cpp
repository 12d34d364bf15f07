// The DEFLATE decoder against zlib: whenever zlib decodes a raw stream to
// its end, our decoder must give the same bytes; whatever the bytes, the
// decompress native must answer with a string or none.
#include <zlib.h>

#include <vector>

#include "harness.h"
#include "codec/inflate.h"
#include "core/series.h"
#include "eval/function.h"

static tv::Value g_decompress;
static constexpr size_t LIMIT = size_t(1) << 20;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start(false);
    tv::Value* p = tv::chain_find(tv::g_global, tv::sym_canon(tv::intern("decompress")));
    if (!p || p->type != tv::T_NATIVE) std::abort();
    g_decompress = *p;
    return 0;
}

// zlib's raw inflate. Returns 1 when the stream ends cleanly within LIMIT
// bytes (out holds them), 0 when zlib rejects it, -1 when it decodes past
// LIMIT.
static int zlib_raw(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return 0;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(n);
    out.clear();
    uint8_t chunk[16384];
    int rc;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (rc == Z_OK && out.size() <= LIMIT && (z.avail_in > 0 || z.avail_out == 0));
    inflateEnd(&z);
    if (out.size() > LIMIT) return -1;
    return rc == Z_STREAM_END ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> want;
    int zlib = zlib_raw(data, size, want);
    bool zlib_ok = zlib == 1;
    fuzz::guarded([&] {
        tv::InflateOutput out;
        size_t used = 0;
        tv::InflateStatus st = tv::inflate_raw(data, size, &out, LIMIT, 16, &used);
        if (zlib_ok) {
            if (st != tv::INFLATE_OK || out.len != want.size() ||
                (out.len && std::memcmp(out.data, want.data(), out.len) != 0)) {
                std::fprintf(stderr, "decoder disagrees with zlib: status %d, %zu bytes, zlib %zu bytes\n",
                             int(st), out.len, want.size());
                std::abort();
            }
        }
        if (st == tv::INFLATE_OK && used > size) std::abort();
        // the native sees a zlib header before the same bytes (unless the
        // output would be huge: the native allows far more than LIMIT)
        if (zlib < 0 || st == tv::INFLATE_TOO_LARGE) return;
        tv::Value arg = tv::make_binary("\x78\x9c", 2);
        tv::series_append_bytes(arg.ser.s, data, size);
        tv::call_with_args(g_decompress, &arg, 1);
    });
    return 0;
}
