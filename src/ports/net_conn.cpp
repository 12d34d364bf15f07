// Client connections of the protocol clients: connecting with time-outs,
// buffered line and byte reads, sends, and the STARTTLS upgrade.
//
// libssl is loaded on the first upgrade: linking it would cost every
// start-up its relocations, and few scripts send mail.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "ports/net.h"

namespace tv {

// TlsState owns both the context and the session. Conn::close and the failure path of
// conn_start_tls free them together, session before context.
struct TlsState {
    SSL_CTX* ctx;
    SSL* ssl;
};

namespace {

// A single line may not run on for ever: past this many bytes the
// connection counts as failed.
constexpr size_t k_line_give_up = size_t(4) << 20;

// Applies one time-out to both receives and sends, so a stalled recv, SSL_read or send fails after
// ms instead of blocking for ever; 12000 ms becomes 12 s and 0 µs.
void set_timeouts(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Returns a connected, blocking descriptor with time-outs set, or -1. net_connect calls it for
// each resolved address until one succeeds.
int connect_addr(const addrinfo* ai) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) return -1;
    // Non-blocking connect so an unanswering address costs the time-out,
    // not the system's much longer one.
    int fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    int rc;
    do rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    while (rc != 0 && errno == EINTR);
    bool ok = rc == 0;
    // EINPROGRESS is the usual result of a non-blocking connect. Writability within
    // k_net_timeout_ms then signals completion, and SO_ERROR tells success from refusal.
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int n;
        do n = poll(&p, 1, k_net_timeout_ms);
        while (n < 0 && errno == EINTR);
        // err starts non-zero, so it reads as success only when getsockopt itself succeeded and
        // wrote 0.
        int err = 1;
        socklen_t len = sizeof err;
        ok = n > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    // Blocking mode is restored, so later reads and writes are bounded by the SO_RCVTIMEO and
    // SO_SNDTIMEO time-outs rather than by polling.
    fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if (!ok) {
        ::close(fd);
        return -1;
    }
    set_timeouts(fd, k_net_timeout_ms);
    return fd;
}

// ---- libssl, loaded on first use ----------------------------------------------
struct Ssl {
    // Each field has the exact type of the function it holds, so calls through it are type-checked
    // like direct calls. ok is false when a library or any symbol is missing.
    decltype(&TLS_client_method) client_method;
    decltype(&SSL_CTX_new) ctx_new;
    decltype(&SSL_CTX_free) ctx_free;
    decltype(&SSL_CTX_set_default_verify_paths) default_paths;
    decltype(&SSL_CTX_load_verify_locations) load_locations;
    decltype(&SSL_CTX_set_verify) set_verify;
    decltype(&SSL_new) ssl_new;
    decltype(&SSL_free) ssl_free;
    decltype(&SSL_set_fd) set_fd;
    decltype(&SSL_ctrl) ctrl;
    decltype(&SSL_set1_host) set1_host;
    decltype(&SSL_get0_param) get0_param;
    decltype(&X509_VERIFY_PARAM_set1_ip_asc) set1_ip;
    decltype(&SSL_connect) connect;
    decltype(&SSL_read) read;
    decltype(&SSL_write) write;
    decltype(&SSL_get_verify_result) verify_result;
    decltype(&SSL_shutdown) shutdown;
    bool ok;
};

// A missing symbol clears *ok, which then stays false; the remaining symbols are still looked up.
template <class T> void load_sym(void* lib, const char* name, T* out, bool* ok) {
    *out = reinterpret_cast<T>(dlsym(lib, name));
    if (!*out) *ok = false;
}

const Ssl& ssl_lib() {
    // A function-local static: it is built once, on the first call, and later calls reuse the same
    // handles.
    static const Ssl s = [] {
        Ssl k{};
        // The versioned name is tried first, then the unversioned one. Without either, k stays
        // zeroed with ok false, and conn_start_tls refuses to upgrade.
        void* lib = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = dlopen("libssl.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return k;
        // X509 parameters live in libcrypto, which libssl has loaded.
        void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!crypto) crypto = dlopen("libcrypto.so", RTLD_NOW | RTLD_LOCAL);
        // ok starts true only when libcrypto was found, so the X509 parameter function is required
        // as well.
        k.ok = crypto != nullptr;
        load_sym(lib, "TLS_client_method", &k.client_method, &k.ok);
        load_sym(lib, "SSL_CTX_new", &k.ctx_new, &k.ok);
        load_sym(lib, "SSL_CTX_free", &k.ctx_free, &k.ok);
        load_sym(lib, "SSL_CTX_set_default_verify_paths", &k.default_paths, &k.ok);
        load_sym(lib, "SSL_CTX_load_verify_locations", &k.load_locations, &k.ok);
        load_sym(lib, "SSL_CTX_set_verify", &k.set_verify, &k.ok);
        load_sym(lib, "SSL_new", &k.ssl_new, &k.ok);
        load_sym(lib, "SSL_free", &k.ssl_free, &k.ok);
        load_sym(lib, "SSL_set_fd", &k.set_fd, &k.ok);
        load_sym(lib, "SSL_ctrl", &k.ctrl, &k.ok);
        load_sym(lib, "SSL_set1_host", &k.set1_host, &k.ok);
        load_sym(lib, "SSL_get0_param", &k.get0_param, &k.ok);
        if (crypto) load_sym(crypto, "X509_VERIFY_PARAM_set1_ip_asc", &k.set1_ip, &k.ok);
        load_sym(lib, "SSL_connect", &k.connect, &k.ok);
        load_sym(lib, "SSL_read", &k.read, &k.ok);
        load_sym(lib, "SSL_write", &k.write, &k.ok);
        load_sym(lib, "SSL_get_verify_result", &k.verify_result, &k.ok);
        load_sym(lib, "SSL_shutdown", &k.shutdown, &k.ok);
        return k;
    }();
    return s;
}

// True for literal IPv4 or IPv6 text. Such hosts are matched against the certificate's IP entries
// and are sent no SNI name.
bool is_ip_text(const std::string& h) {
    unsigned char buf[16];
    return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// Adapts conn_line to LineSource, so the pure reply parsers can read from a Conn; ctx is the Conn.
bool line_from_conn(void* ctx, std::string* line, size_t limit) {
    return conn_line(static_cast<Conn*>(ctx), line, limit);
}

// Refill the receive buffer; false at the end of the stream or on failure.
bool fill(Conn* c) {
    // The buffer is emptied before reading, so callers refill only once beg has reached end;
    // otherwise unread bytes would be lost.
    c->beg = c->end = 0;
    for (;;) {
        ssize_t n;
        // Through TLS the read goes through SSL_read and is not retried on EINTR, while a plain
        // recv is. Zero means the peer closed; a negative value means failure or time-out.
        if (c->tls) n = ssl_lib().read(c->tls->ssl, c->buf, int(sizeof c->buf));
        else n = ::recv(c->fd, c->buf, sizeof c->buf, 0);
        if (n > 0) {
            c->end = size_t(n);
            return true;
        }
        if (n < 0 && !c->tls && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

// TLS is shut down before the descriptor is closed, because SSL_shutdown sends its close notice
// over fd. The Conn is left empty and reusable, which net_connect relies on.
void Conn::close() {
    if (tls) {
        const Ssl& s = ssl_lib();
        TlsState* t = tls;
        s.shutdown(t->ssl);
        s.ssl_free(t->ssl);
        s.ctx_free(t->ctx);
        delete t;
        tls = nullptr;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
    beg = end = 0;
}

// Hands the descriptor to the caller, who must then close it; the destructor's close no longer
// touches it.
int Conn::release() {
    int f = fd;
    fd = -1;
    return f;
}

LineSource Conn::lines() { return LineSource{line_from_conn, this}; }

bool net_connect(Conn* c, const std::string& host, int port) {
    // Any previous connection is closed first, so one Conn can be reconnected.
    c->close();
    if (port < 1 || port > 65535 || host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) return false;
    // Resolved addresses are tried in order until one connects. For example, a name with an IPv6
    // and an IPv4 address falls back to IPv4 when the first attempt fails or times out.
    for (addrinfo* ai = list; ai && c->fd < 0; ai = ai->ai_next) c->fd = connect_addr(ai);
    freeaddrinfo(list);
    // The host is kept as given, not as resolved, because conn_start_tls checks the certificate
    // against it.
    c->host = host;
    return c->fd >= 0;
}

std::string peer_address(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return host;
}

bool is_loopback_peer(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
    if (ss.ss_family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
    }
    if (ss.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
        // An IPv4 address mapped into IPv6 (::ffff:a.b.c.d) holds its first IPv4 byte at index 12.
        return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Reads up to the next LF, dropping every CR and keeping at most limit bytes of the rest. Bytes
// past the limit are consumed and discarded, so the next call starts at the next line. A final
// line without an LF still counts when it has bytes.
bool conn_line(Conn* c, std::string* line, size_t limit) {
    line->clear();
    size_t seen = 0;
    for (;;) {
        if (c->beg == c->end && !fill(c)) return seen > 0;
        const char* p = c->buf + c->beg;
        size_t n = c->end - c->beg;
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
        size_t take = nl ? size_t(nl - p) : n;
        for (size_t i = 0; i < take; i++)
            if (p[i] != '\r' && line->size() < limit) *line += p[i];
        seen += take + (nl ? 1 : 0);
        c->beg += take + (nl ? 1 : 0);
        if (nl) return true;
        // This is checked only after a buffer without an LF, so a line may overrun k_line_give_up
        // by up to one buffer before the read gives up.
        if (seen > k_line_give_up) return false;
    }
}

// Takes buffered bytes first, then refills. It serves IMAP literals of announced size, whose bytes
// may include line breaks; on failure out holds whatever arrived.
bool conn_exact(Conn* c, size_t n, std::string* out) {
    out->clear();
    while (out->size() < n) {
        if (c->beg == c->end && !fill(c)) return false;
        size_t take = std::min(n - out->size(), c->end - c->beg);
        out->append(c->buf + c->beg, take);
        c->beg += take;
    }
    return true;
}

bool conn_send(Conn* c, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w;
        if (c->tls) {
            // SSL_write takes an int length, so each call is capped at 1 MiB and the loop sends
            // the rest.
            w = ssl_lib().write(c->tls->ssl, p, int(std::min<size_t>(n, 1 << 20)));
        } else {
            // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising
            // SIGPIPE.
            w = ::send(c->fd, p, n, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
        }
        // After a partial write, p and n advance and the next pass sends the remainder.
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool send_command(Conn* c, const std::string& text) {
    std::string line = text + "\r\n";
    return conn_send(c, line.data(), line.size());
}

void conn_sign_off(Conn* c, const std::string& command, const std::string& tag) {
    if (c->fd < 0 || !send_command(c, command)) return;
    std::string line;
    // Reads at most eight lines, waiting up to a second before each. With a tag, reading stops at
    // the line that starts with the tag and a space, such as "a4 OK" for tag "a4".
    for (int lines = 0; lines < 8; lines++) {
        // poll sees only the socket, so it is skipped when bytes are already buffered or TLS is
        // active; conn_line then waits up to the socket time-out.
        if (c->beg == c->end && !c->tls) {
            pollfd p{c->fd, POLLIN, 0};
            int n;
            do n = poll(&p, 1, 1000);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return;
        }
        if (!conn_line(c, &line, 4096)) return;
        if (tag.empty() || line.compare(0, tag.size() + 1, tag + " ") == 0) return;
    }
}

bool conn_drain(Conn* c, std::string* out) {
    // Bytes already buffered go out first so nothing received is lost; then the buffer is emptied.
    out->append(c->buf + c->beg, c->end - c->beg);
    c->beg = c->end = 0;
    if (out->capacity() < 16384) out->reserve(16384);
    for (;;) {
        // Keeps at least 16384 bytes free by doubling the capacity, receives straight into the
        // string's spare room, then trims the string to what arrived.
        if (out->capacity() - out->size() < 16384) out->reserve(out->capacity() * 2);
        size_t at = out->size();
        out->resize(out->capacity());
        ssize_t n = ::recv(c->fd, &(*out)[at], out->size() - at, 0);
        out->resize(at + (n > 0 ? size_t(n) : 0));
        // Zero bytes means the peer closed, which is the normal end and returns true.
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
    }
}

bool conn_start_tls(Conn* c) {
    const Ssl& s = ssl_lib();
    if (!s.ok || c->fd < 0 || c->tls) return false;
    SSL_CTX* ctx = s.ctx_new(s.client_method());
    if (!ctx) return false;
    // The system's trust store, or the bundle the user names.
    s.default_paths(ctx);
    // Only the first of these variables that is set and non-empty is loaded, in addition to the
    // default paths.
    for (const char* var : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* f = std::getenv(var);
        if (f && *f) {
            s.load_locations(ctx, f, nullptr);
            break;
        }
    }
    // With SSL_VERIFY_PEER the handshake fails when the chain does not verify; the verify_result
    // check below also requires X509_V_OK.
    s.set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = s.ssl_new(ctx);
    if (!ssl) {
        s.ctx_free(ctx);
        return false;
    }
    auto* t = new TlsState{ctx, ssl};
    bool ok = s.set_fd(ssl, c->fd) == 1;
    // An IP literal is matched against the certificate's IP entries, while a name is sent as SNI
    // and matched against the certificate's host names.
    if (ok && is_ip_text(c->host)) {
        ok = s.set1_ip(s.get0_param(ssl), c->host.c_str()) == 1;
    } else if (ok) {
        s.ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(c->host.c_str()));
        ok = s.set1_host(ssl, c->host.c_str()) == 1;
    }
    ok = ok && s.connect(ssl) == 1 && s.verify_result(ssl) == X509_V_OK;
    if (!ok) {
        // On failure the socket stays open in the clear and c->tls stays null, so the caller
        // decides whether to continue.
        s.ssl_free(ssl);
        s.ctx_free(ctx);
        delete t;
        return false;
    }
    // Anything received in the clear before the handshake is discarded: a
    // server may not smuggle replies past the upgrade.
    c->beg = c->end = 0;
    // From here on, fill, conn_send and close all go through TLS.
    c->tls = t;
    return true;
}

}  // namespace tv
