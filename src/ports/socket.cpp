// TCP and UDP ports.
//
// Sockets stay blocking except while connecting; every wait for data or for
// room to send goes through poll with the port's time-out, so a silent or
// stalled peer costs a time-out, never a hang. Sends use MSG_NOSIGNAL: a
// peer that resets the connection gives a short count, not a SIGPIPE.
#include "ports/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/series.h"
#include "core/symbol.h"

namespace tv {

namespace {

// Largest single receive. Bigger than a typical segment run so a fast
// stream needs few calls; a whole UDP datagram always fits.
constexpr size_t k_recv_chunk = 65536;
// Upper bound on the wait for a non-blocking connect to finish; past it the address counts as
// failed and the next one is tried.
constexpr int k_connect_ms = 10000;
// Each wait for send room in tcp_send may last this long, and a fresh wait starts after every
// partial send, so a slow but moving peer is not cut off.
constexpr int k_send_wait_ms = 5000;

// Owns the getaddrinfo list that resolve stores in head, so every return or raise in a caller
// frees it; head stays null when resolution fails.
struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        if (head) freeaddrinfo(head);
    }
};

// Wait for an event on one descriptor; true when it came before the time-out.
bool wait_fd(int fd, short events, int ms) {
    // An interrupted poll restarts with the full ms, so signals can stretch the total wait.
    pollfd p{fd, events, 0};
    for (;;) {
        int n = poll(&p, 1, ms);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true;  // let the following call report it
    }
}

std::string addr_text(const sockaddr_storage& ss, int* port) {
    char buf[64];
    *port = 0;
    if (ss.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        auto* b = reinterpret_cast<const uint8_t*>(&a->sin_addr);
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        *port = ntohs(a->sin_port);
        return buf;
    }
    if (ss.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        auto* b = a->sin6_addr.s6_addr;
        *port = ntohs(a->sin6_port);
        // An IPv4 peer of a dual-stack listener reads as its IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
            std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
            return buf;
        }
        std::snprintf(buf, sizeof buf, "%x:%x:%x:%x:%x:%x:%x:%x", b[0] << 8 | b[1], b[2] << 8 | b[3],
                      b[4] << 8 | b[5], b[6] << 8 | b[7], b[8] << 8 | b[9], b[10] << 8 | b[11],
                      b[12] << 8 | b[13], b[14] << 8 | b[15]);
        return buf;
    }
    return "0.0.0.0";
}

// Up to four dot-separated decimal numbers from the start of the text.
Value tuple_of(const std::string& text) {
    uint8_t b[4] = {0, 0, 0, 0};
    const char* p = text.c_str();
    for (int i = 0; i < 4; i++) {
        if (*p < '0' || *p > '9') break;
        unsigned n = 0;
        while (*p >= '0' && *p <= '9') n = n * 10 + unsigned(*p++ - '0');
        b[i] = uint8_t(n);
        if (*p != '.') break;
        p++;
    }
    return make_tuple_n(b, 4);
}

std::string local_text(int fd, int* port) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) ss.ss_family = AF_UNSPEC;
    return addr_text(ss, port);
}

std::string peer_text(int fd, int* port) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) ss.ss_family = AF_UNSPEC;
    return addr_text(ss, port);
}

// Failures are ignored: each option set through this is an adjustment, not a requirement.
void set_int_option(int fd, int level, int option, int v) { setsockopt(fd, level, option, &v, sizeof v); }

// Milliseconds split into seconds and microseconds: 12000 gives {12, 0}, 1500 gives {1, 500000}.
void set_recv_timeout(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// When F_GETFL fails the descriptor is left as it is.
void set_blocking(int fd, bool on) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, on ? fl & ~O_NONBLOCK : fl | O_NONBLOCK);
}

// Names under .invalid never resolve; answering at once keeps a lookup of
// one off the network.
bool reserved_invalid(const std::string& host) {
    // Trailing dots are dropped, then the last seven characters are compared case-insensitively
    // with the label, which must be the whole name or follow a dot: "a.INVALID." matches,
    // "notinvalid" does not.
    std::string h = host;
    while (!h.empty() && h.back() == '.') h.pop_back();
    return h.size() >= 7 && !strcasecmp(h.c_str() + h.size() - 7, "invalid") &&
           (h.size() == 7 || h[h.size() - 8] == '.');
}

// A null host with passive set asks for the wildcard address used for binding. True only when
// getaddrinfo succeeds and yields at least one entry; the list then belongs to out.
bool resolve(const char* host, const std::string& service, int family, int socktype, bool passive,
             AddrInfoList* out) {
    if (host && reserved_invalid(host)) return false;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    if (passive) hints.ai_flags = AI_PASSIVE;
    return getaddrinfo(host, service.c_str(), &hints, &out->head) == 0 && out->head;
}

// Connect without blocking for longer than the connect time-out.
int connect_one(const addrinfo* ai) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) return -1;
    set_blocking(fd, false);
    int rc;
    do rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    while (rc != 0 && errno == EINTR);
    bool ok = rc == 0;
    if (!ok && errno == EINPROGRESS && wait_fd(fd, POLLOUT, k_connect_ms)) {
        int err = 1;
        socklen_t len = sizeof err;
        ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    set_blocking(fd, true);
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Built anew on each call so every connected port gets its own state object, with CRLF as its line
// terminator.
Value tcp_state() { return make_port_state(524803, make_block(), make_integer(0), make_none(), "\r\n", 3); }

// Fill the address fields of a connected TCP port.
void fill_connected(PortRecord* r, const Value& port) {
    int lport = 0, rport = 0;
    std::string local = local_text(r->socket, &lport), remote = peer_text(r->socket, &rport);
    std::snprintf(r->local_addr, sizeof r->local_addr, "%s", local.c_str());
    std::snprintf(r->remote_addr, sizeof r->remote_addr, "%s", remote.c_str());
    r->remote_known = true;
    r->connected = true;
    set_port_field(port, "host", tuple_of(remote));
    set_port_field(port, "port-id", make_integer(rport));
    set_port_field(port, "local-port", make_integer(lport));
    set_port_field(port, "remote-port", make_integer(rport));
    set_port_field(port, "local-ip", tuple_of(local));
    set_port_field(port, "remote-ip", tuple_of(remote));
    set_port_field(port, "state", tcp_state());
    set_recv_timeout(r->socket, 12000);
}

Value open_tcp_client(const SocketSpec& s, const OpenFlags& f) {
    // Port 80 is used when the spec gives none; the caller only comes here with a non-empty host.
    std::string service = s.port_given ? std::to_string(s.port_id) : "80";
    AddrInfoList list;
    if (!resolve(s.host.c_str(), service, AF_UNSPEC, SOCK_STREAM, false, &list))
        raise_error("cannot-connect", s.host.c_str());
    int fd = -1;
    // IPv4 addresses first, then IPv6 ones.
    for (int family : {AF_INET, AF_INET6})
        for (addrinfo* ai = list.head; ai && fd < 0; ai = ai->ai_next)
            if (ai->ai_family == family) fd = connect_one(ai);
    if (fd < 0) raise_error("cannot-connect", s.host.c_str());
    // The record is made only once a connection exists, so a failed open leaves no port behind.
    PortRecord* r;
    Value port = make_port(PK_TCP, &r);
    r->socket = fd;
    r->binary = f.binary;
    r->lines = f.lines;
    fill_connected(r, port);
    return port;
}

// A listener takes IPv6 and IPv4 peers alike when the machine has IPv6
// (a dual-stack socket), otherwise IPv4 only.
int listen_on(int64_t port_id) {
    // IPv6 is tried first with IPV6_V6ONLY cleared so one socket takes both families. SO_REUSEADDR
    // lets a restarted listener bind while old connections on the port linger. The first address
    // that binds and listens wins; -1 when none does.
    std::string service = std::to_string(port_id);
    for (int family : {AF_INET6, AF_INET}) {
        AddrInfoList list;
        if (!resolve(nullptr, service, family, SOCK_STREAM, true, &list)) continue;
        for (addrinfo* ai = list.head; ai; ai = ai->ai_next) {
            int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
            if (fd < 0) continue;
            set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
            if (family == AF_INET6) set_int_option(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
            // A full backlog: many clients connecting at once all get in.
            if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) return fd;
            ::close(fd);
        }
    }
    return -1;
}

Value open_tcp_listener(const SocketSpec& s, const OpenFlags& f) {
    int fd = listen_on(s.port_id);
    if (fd < 0) raise_error("cannot-open", s.host.c_str());
    PortRecord* r;
    Value port = make_port(PK_TCP, &r);
    r->socket = fd;
    r->listening = true;
    r->binary = f.binary;
    r->lines = f.lines;
    std::snprintf(r->local_addr, sizeof r->local_addr, "0.0.0.0");
    set_port_field(port, "port-id", make_integer(s.port_id));
    set_port_field(port, "local-port", make_integer(s.port_id));
    set_port_field(port, "local-ip", make_tuple_n((const uint8_t*)"\0\0\0\0", 4));
    set_port_field(port, "state", make_port_state(4719107, make_block(), make_integer(0), make_none(), "\n", 6));
    return port;
}

// IPv4 only. Port 0 lets the kernel choose, and text and bound receive the address actually bound
// (read back with getsockname), so a chosen port such as 40000 is what the caller sees.
int bind_udp(int64_t port_id, std::string* text, int* bound) {
    AddrInfoList list;
    if (!resolve(nullptr, std::to_string(port_id), AF_INET, SOCK_DGRAM, true, &list)) return -1;
    for (addrinfo* ai = list.head; ai; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            *text = local_text(fd, bound);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

Value open_udp(const SocketSpec& s, const OpenFlags& f) {
    std::string text;
    int bound = 0;
    bool has_host = !s.host.empty();
    // With a host the spec's port is the destination and the local port is left to the kernel;
    // without one the spec's port is bound to receive on.
    int fd = bind_udp(has_host ? 0 : s.port_id, &text, &bound);
    if (fd < 0) raise_error("cannot-open");
    PortRecord* r;
    Value port = make_port(PK_UDP, &r);
    r->socket = fd;
    r->binary = f.binary;
    r->lines = f.lines;
    if (has_host) {
        // Only the first resolved address is kept, and only if it fits in dest; remote-ip is a
        // tuple of the host text, so a host name gives 0.0.0.0.
        int64_t dest_port = s.port_given ? s.port_id : 80;
        AddrInfoList list;
        // An unresolved destination is not an error: writes then send nothing.
        if (resolve(s.host.c_str(), std::to_string(dest_port), AF_INET, SOCK_DGRAM, false, &list) &&
            list.head->ai_addrlen <= sizeof r->dest) {
            std::memcpy(r->dest, list.head->ai_addr, list.head->ai_addrlen);
            r->dest_len = list.head->ai_addrlen;
        }
        std::snprintf(r->remote_addr, sizeof r->remote_addr, "%s", s.host.c_str());
        r->remote_known = true;
        set_port_field(port, "port-id", make_integer(dest_port));
        set_port_field(port, "remote-port", make_integer(dest_port));
        set_port_field(port, "remote-ip", tuple_of(s.host));
        set_port_field(port, "local-port", make_integer(0));
        set_port_field(port, "local-ip", tuple_of("0.0.0.0"));
    } else {
        std::snprintf(r->local_addr, sizeof r->local_addr, "%s", text.c_str());
        set_port_field(port, "port-id", make_integer(bound));
        set_port_field(port, "local-port", make_integer(bound));
        set_port_field(port, "local-ip", tuple_of(text));
    }
    set_port_field(port, "state", make_port_state(4719107, make_block(), make_integer(0), make_none(), "\n", 4));
    return port;
}

// Take up to n bytes from the front of the port's buffer.
size_t take_buffered(PortRecord* r, char* out, size_t n) {
    // Clamps n to what is held and moves the rest to the front: with 10 bytes held, taking 4
    // returns 4 and leaves 6 starting at buffer[0].
    if (size_t(r->buf_len) < n) n = size_t(r->buf_len);
    std::memcpy(out, r->buffer, n);
    std::memmove(r->buffer, r->buffer + n, size_t(r->buf_len) - n);
    r->buf_len -= int64_t(n);
    return n;
}

void keep_excess(PortRecord* r, const char* p, size_t n) {
    // Capacity starts at 4096 (or the current one) and doubles until the data fits: 3000 held,
    // capacity 4096, 2000 more need 5000, so 8192. The new block comes from the collector's atomic
    // (pointer-free) memory and the old one is left to the collector.
    if (r->buf_len + int64_t(n) > r->buf_cap) {
        int64_t cap = r->buf_cap ? r->buf_cap : 4096;
        while (cap < r->buf_len + int64_t(n)) cap *= 2;
        auto* nb = static_cast<uint8_t*>(gc_alloc_atomic(size_t(cap)));
        if (r->buf_len) std::memcpy(nb, r->buffer, size_t(r->buf_len));
        r->buffer = nb;
        r->buf_cap = cap;
    }
    std::memcpy(r->buffer + r->buf_len, p, n);
    r->buf_len += int64_t(n);
}

// Receive once, waiting up to ms for data: the byte count, 0 at end of
// stream, -1 on an error, -2 on a time-out.
ssize_t receive(PortRecord* r, char* buf, size_t n, int64_t ms) {
    // Tries a non-blocking receive first; only EAGAIN/EWOULDBLOCK leads to a poll, whose time-out
    // is clamped to int range, then the receive is retried. For UDP the sender's address is
    // discarded.
    for (;;) {
        ssize_t got = r->kind == PK_UDP ? recvfrom(r->socket, buf, n, MSG_DONTWAIT, nullptr, nullptr)
                                        : recv(r->socket, buf, n, MSG_DONTWAIT);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!wait_fd(r->socket, POLLIN, int(ms > INT32_MAX ? INT32_MAX : ms))) return -2;
    }
}

int64_t wait_ms(PortRecord* r) {
    // The timeout field is re-read on every call so a script's change takes effect at once; zero
    // or unset means 5 s.
    refresh_timeout(r);
    return r->timeout > 0 ? r->timeout : 5000;
}

Value delivery(PortRecord* r, const char* p, size_t n, bool force_binary) {
    // Line mode wins: the result is a block of lines even when binary or force_binary is set.
    if (r->lines) return split_lines(p, n);
    return bytes_value(p, n, r->binary || force_binary);
}

}  // namespace

void refresh_timeout(PortRecord* r) {
    // Integer and decimal values are seconds, a time gives milliseconds from its seconds and
    // nanoseconds: 2.5 gives 2500, secs 1 with nanos 500000000 gives 1500. Any other value leaves
    // the previous time-out.
    Value t = port_field(r->object, "timeout");
    if (t.type == T_INTEGER) r->timeout = t.i * 1000;
    else if (t.type == T_DECIMAL) r->timeout = int64_t(t.d * 1000);
    else if (t.type == T_TIME) r->timeout = t.time.secs * 1000 + t.time.nanos / 1000000;
}

void check_socket_url(const std::string& text) {
    size_t at = text.find("://");
    std::string rest = at == std::string::npos ? text : text.substr(at + 3);
    std::string auth = rest.substr(0, rest.find('/'));
    size_t amp = auth.rfind('@');
    if (amp != std::string::npos) auth = auth.substr(amp + 1);
    size_t colon = auth.find(':');
    std::string host = auth.substr(0, colon);
    bool ok = true;
    for (char c : host) ok = ok && (isalnum(uint8_t(c)) || c == '-' || c == '.' || c == '_');
    if (colon != std::string::npos) {
        std::string digits = auth.substr(colon + 1);
        for (char c : digits) ok = ok && c >= '0' && c <= '9';
        if (ok && (digits.size() > 5 || (!digits.empty() && std::stol(digits) > 65535)))
            raise_error("out-of-range", digits.c_str());
    }
    if (!ok) raise_error("invalid-spec", text.c_str());
}

Value open_socket_port(bool udp, const SocketSpec& s, const OpenFlags& f) {
    // Choice of opener: UDP always goes to open_udp; TCP with no host listens, with a host
    // connects.
    if (s.port_id < 0 || s.port_id > 65535) raise_error("out-of-range", std::to_string(s.port_id).c_str());
    Value port = udp ? open_udp(s, f) : s.host.empty() ? open_tcp_listener(s, f) : open_tcp_client(s, f);
    if (udp) set_port_field(port, "host", s.host.empty() ? make_none() : tuple_of(s.host));
    if (!s.user.empty()) set_port_field(port, "user", make_string(s.user.c_str()));
    if (!s.pass.empty()) set_port_field(port, "pass", make_string(s.pass.c_str()));
    return port;
}

// Bytes kept from an earlier receive are served before the socket is touched. With part 100 and
// 300 bytes received, 100 are returned and 200 kept; a later call with part < 0 gets those 200
// without receiving. A time-out raises no-data for a whole read but gives none for a partial one;
// end of stream or an error marks the port closed.
Value socket_deliver(PortRecord* r, int64_t part, bool force_binary) {
    if (r->closed || r->socket < 0) return make_none();
    if (r->listening) return socket_accept(r);
    int64_t ms = wait_ms(r);
    if (r->buf_len > 0) {
        size_t n = part >= 0 && part < r->buf_len ? size_t(part) : size_t(r->buf_len);
        std::string out(n, '\0');
        take_buffered(r, out.data(), n);
        return delivery(r, out.data(), n, force_binary);
    }
    // One thread and no call back into scripts before the bytes are copied
    // out, so one buffer serves every receive (and keeps it off the stack).
    static char buf[k_recv_chunk];
    ssize_t got = receive(r, buf, sizeof buf, ms);
    if (got == -2) {
        if (part < 0) raise_error("no-data");
        return make_none();
    }
    if (got <= 0) {
        r->closed = true;
        return make_none();
    }
    size_t n = size_t(got);
    if (part >= 0 && n > size_t(part)) {
        keep_excess(r, buf + part, n - size_t(part));
        n = size_t(part);
    }
    return delivery(r, buf, n, force_binary);
}

// Leftover buffered bytes are served even after closed is set. A receive takes at most 65536
// bytes, written straight after the series tail and kept zero-terminated. Time-out, end and error
// all return 0 here without marking the port closed.
int64_t socket_read_io(PortRecord* r, Value& buffer, int64_t length) {
    if (r->socket < 0) return 0;
    if (r->buf_len > 0) {
        size_t n = size_t(length < r->buf_len ? length : r->buf_len);
        std::string out(n, '\0');
        take_buffered(r, out.data(), n);
        append_to_buffer(buffer, out.data(), n);
        return int64_t(n);
    }
    if (r->closed) return 0;
    // Receive straight into the buffer's spare room.
    Series* s = buffer.ser.s;
    if (!s) return 0;
    size_t want = size_t(length) < k_recv_chunk ? size_t(length) : k_recv_chunk;
    series_changed(s, s->tail);
    series_ensure(s, int64_t(s->tail) + int64_t(want));
    ssize_t got = receive(r, reinterpret_cast<char*>(s->bytes + s->tail), want, wait_ms(r));
    if (got <= 0) {
        s->bytes[s->tail] = 0;
        return 0;
    }
    s->tail += int32_t(got);
    s->bytes[s->tail] = 0;
    return got;
}

namespace {

// The state's outBuffer holds the last data sent.
void note_sent(PortRecord* r, const char* p, size_t n) {
    // Only done when state is an object; the field is replaced with a binary of the bytes passed
    // in.
    Value state = port_field(r->object, "state");
    if (state.type == T_OBJECT) context_set(state.obj.ctx, intern("outBuffer"), make_binary(p, n));
}

// Keeps sending until all bytes are out. With 100000 bytes, if 65536 are taken and the peer then
// accepts nothing for 5 s, 65536 is returned.
int64_t tcp_send(PortRecord* r, const char* p, size_t n) {
    size_t sent = 0;
    while (sent < n) {
        ssize_t k = send(r->socket, p + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            sent += size_t(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_fd(r->socket, POLLOUT, k_send_wait_ms))
            continue;
        break;  // reset by the peer, or no room for the whole wait
    }
    return int64_t(sent);
}

}  // namespace

// For UDP the result is always n, whether or not a datagram went out, and nothing is sent while no
// destination was resolved. The whole n bytes go to outBuffer even when TCP sent fewer.
int64_t socket_send(PortRecord* r, const char* p, size_t n) {
    if (r->socket < 0) return 0;
    int64_t sent = int64_t(n);
    if (r->kind == PK_TCP) {
        sent = tcp_send(r, p, n);
    } else if (r->remote_known && r->dest_len) {
        sendto(r->socket, p, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(r->dest), r->dest_len);
    }
    note_sent(r, p, n);
    return sent;
}

// Waits for a pending connection for the port's time-out, or 10 s when it has none; a time-out or
// failed accept gives none. The new port takes the listener's binary and lines settings.
Value socket_accept(PortRecord* r) {
    refresh_timeout(r);
    int64_t ms = r->timeout > 0 ? r->timeout : 10000;
    if (!wait_fd(r->socket, POLLIN, int(ms > INT32_MAX ? INT32_MAX : ms))) return make_none();
    int fd;
    do fd = accept4(r->socket, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return make_none();
    PortRecord* c;
    Value port = make_port(PK_TCP, &c);
    c->socket = fd;
    c->binary = r->binary;
    c->lines = r->lines;
    fill_connected(c, port);
    return port;
}

// Local fields are always refreshed; remote fields only for a connected TCP port, so a UDP port
// keeps the ones set at open.
void socket_query(PortRecord* r) {
    if (r->socket < 0) return;
    int lport = 0, rport = 0;
    std::string local = local_text(r->socket, &lport);
    set_port_field(r->object, "local-ip", tuple_of(local));
    set_port_field(r->object, "local-port", make_integer(lport));
    if (r->kind == PK_TCP && r->connected) {
        std::string remote = peer_text(r->socket, &rport);
        set_port_field(r->object, "remote-ip", tuple_of(remote));
        set_port_field(r->object, "remote-port", make_integer(rport));
    }
}

}  // namespace tv
