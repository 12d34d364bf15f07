// read of http:// and https:// urls through libcurl: one GET with our user
// agent, redirects followed (at most 20), a 15 s limit for connecting and
// for any 15 s without data, and the body returned whatever the status.
// Certificates and host names are always verified; CURL_CA_BUNDLE or
// SSL_CERT_FILE, when set, name the CA bundle (libcurl itself does not read
// them). The proxy comes from libcurl's usual environment variables.
//
// libcurl is loaded on the first request: linked, it and its dependencies
// would add their relocations to every start-up.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>

#include "core/error.h"
#include "core/series.h"
#include "eval/eval.h"
#include "ports/net.h"
#include "ports/ports.h"

namespace tv {

namespace {

struct Curl {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) init;
    decltype(&curl_easy_setopt) setopt;
    decltype(&curl_easy_perform) perform;
    decltype(&curl_easy_getinfo) getinfo;
    decltype(&curl_easy_cleanup) cleanup;
    bool ok;
};

const Curl& curl_lib() {
    static const Curl c = [] {
        Curl k{};
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return k;
        k.global_init = reinterpret_cast<decltype(k.global_init)>(dlsym(lib, "curl_global_init"));
        k.init = reinterpret_cast<decltype(k.init)>(dlsym(lib, "curl_easy_init"));
        k.setopt = reinterpret_cast<decltype(k.setopt)>(dlsym(lib, "curl_easy_setopt"));
        k.perform = reinterpret_cast<decltype(k.perform)>(dlsym(lib, "curl_easy_perform"));
        k.getinfo = reinterpret_cast<decltype(k.getinfo)>(dlsym(lib, "curl_easy_getinfo"));
        k.cleanup = reinterpret_cast<decltype(k.cleanup)>(dlsym(lib, "curl_easy_cleanup"));
        k.ok = k.global_init && k.init && k.setopt && k.perform && k.getinfo && k.cleanup &&
               k.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        return k;
    }();
    return c;
}

// A declared length larger than this is not trusted for the first
// allocation; the body still grows past it as bytes arrive.
constexpr int64_t k_presize_limit = int64_t(512) << 20;

struct Body {
    const Curl* lib;
    CURL* handle;
    Series* s;  // collector memory, reachable from this stack frame
    bool sized;
    bool failed;
};

// libcurl's write function. Nothing may be thrown through libcurl, so an
// allocation failure (a body past the largest series) stops the transfer
// by returning a short count.
size_t on_body(char* p, size_t size, size_t n, void* user) {
    auto* b = static_cast<Body*>(user);
    size_t len = size * n;
    try {
        if (!b->sized) {
            b->sized = true;
            curl_off_t declared = -1;
            if (b->lib->getinfo(b->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
                declared > 0)
                series_ensure(b->s, std::min<int64_t>(declared, k_presize_limit) + 1);
        }
        series_ensure(b->s, int64_t(b->s->tail) + int64_t(len));
    } catch (...) {
        b->failed = true;
        return 0;
    }
    std::memcpy(b->s->bytes + b->s->tail, p, len);
    b->s->tail += int32_t(len);
    return len;
}

// Ctrl-C stops the transfer; the interrupt is raised once libcurl returns.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g_interrupt ? 1 : 0; }

struct EasyHandle {
    const Curl& lib;
    CURL* h;
    ~EasyHandle() {
        if (h) lib.cleanup(h);
    }
};

}  // namespace

Value http_get(const std::string& url, bool binary, bool lines) {
    const Curl& lib = curl_lib();
    if (!lib.ok) raise_error("cannot-open", url.c_str(), "libcurl (libcurl.so.4) could not be loaded");
    EasyHandle e{lib, lib.init()};
    if (!e.h) return make_none();
    Body body{&lib, e.h, series_new(binary && !lines ? SK_BYTES : SK_TEXT, 64), false, false};
    CURL* h = e.h;
    lib.setopt(h, CURLOPT_URL, url.c_str());
    lib.setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    lib.setopt(h, CURLOPT_MAXREDIRS, 20L);
    lib.setopt(h, CURLOPT_USERAGENT, "TAVRO2-clone/1.0");
    lib.setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    // No byte for 15 seconds ends the transfer.
    lib.setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib.setopt(h, CURLOPT_LOW_SPEED_TIME, 15L);
    lib.setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    for (const char* var : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* f = std::getenv(var);
        if (f && *f) {
            lib.setopt(h, CURLOPT_CAINFO, f);
            break;
        }
    }
    if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) lib.setopt(h, CURLOPT_CAPATH, d);
    lib.setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib.setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
    lib.setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    lib.setopt(h, CURLOPT_WRITEDATA, &body);
    lib.setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    lib.setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (std::getenv("T2_NET_DEBUG")) lib.setopt(h, CURLOPT_VERBOSE, 1L);
    CURLcode rc = lib.perform(h);
    if (g_interrupt) raise_interrupt();
    if (rc != CURLE_OK || body.failed || body.s->tail == 0) return make_none();
    body.s->bytes[body.s->tail] = 0;
    if (lines) return split_lines(reinterpret_cast<const char*>(body.s->bytes), size_t(body.s->tail));
    return make_series_value(binary ? T_BINARY : T_STRING, body.s);
}

}  // namespace tv
