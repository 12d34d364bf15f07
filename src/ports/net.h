// Network clients: read of http(s), ftp, pop, imap and dns urls, write and
// dir? of ftp urls, and the mail port's SMTP session.
//
// Every url operation connects, works and closes before it returns, and
// reports failure as none. The parsers of urls and protocol replies are
// pure functions over text so they can be tested and fuzzed without a
// network; the clients feed them from a Conn.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace tv {

// ---- what read, write, dir?, insert and close call -------------------------
// read of a url other than file://; none on failure.
Value read_network_url(const Value& url, bool binary, bool lines);
// write of an ftp:// url: true when the server reports success.
bool ftp_write_url(const std::string& url, const char* p, size_t n, bool append);
// dir? of an ftp:// url.
bool ftp_dir_url(const std::string& url);
// insert and close on a mail port (an object with __smtp).
void mail_insert(const Value& port, const Value& message);
void mail_close(const Value& port);

// The clients read_network_url dispatches to, by scheme.
Value http_get(const std::string& url, bool binary, bool lines);
Value ftp_read(const std::string& url, bool binary, bool lines);
Value pop_read(const std::string& url);
Value imap_read(const std::string& url);
Value dns_lookup(const std::string& name);

// ---- urls ---------------------------------------------------------------------
struct UrlParts {
    std::string scheme, user, pass, host, path;
    int port = 0;  // 0: not given
    bool has_userinfo = false;
};
// scheme://[user[:pass]@]host[:port][/path]; false when it cannot be parsed
// or the host is empty. User, pass and path are percent-decoded.
bool parse_net_url(std::string_view text, UrlParts* out);

// ---- replies (pure) -------------------------------------------------------------
// Line limits: FTP and SMTP reply lines, and message lines.
constexpr size_t k_reply_line = 1023;
constexpr size_t k_message_line = 8191;

// A source of lines: fills *line and returns true, or false when the
// connection ended before any byte of the line.
struct LineSource {
    bool (*next)(void* ctx, std::string* line, size_t limit);
    void* ctx;
    bool get(std::string* line, size_t limit) const { return next(ctx, line, limit); }
};

struct Reply {
    int code = -1;     // -1: the first line has no number
    std::string text;  // FTP: the first line; SMTP: all lines joined by LF
};
// The decimal number at the start of a line, -1 when there is none.
int reply_code(std::string_view line);
bool read_ftp_reply(const LineSource& in, Reply* r);
bool read_smtp_reply(const LineSource& in, Reply* r);

// FTP passive replies: the address and port of a 227 reply, the port of a
// 229 reply (0 when absent).
bool parse_pasv(std::string_view line, uint8_t addr[4], int* port);
int parse_epsv(std::string_view line);
// The entries of an MLSD or LIST listing, in order; directories end in "/".
std::vector<std::string> parse_ftp_listing(std::string_view text);

// POP: "+OK" replies and the message count of STAT (capped at 2000, 0
// when unreadable).
bool pop_ok(std::string_view line);
int pop_stat_count(std::string_view line);
// A message line as received: "." alone ends the message (true in *end);
// a leading dot is removed.
std::string_view pop_unstuff(std::string_view line, bool* end);

// IMAP: a quoted string; true when the line is the tagged reply for tag;
// the size of the literal a FETCH line announces (0 when none or out of range).
std::string imap_quote(std::string_view text, size_t limit);
bool imap_tagged(std::string_view line, std::string_view tag);
int64_t imap_literal_size(std::string_view line);

// SMTP: the DATA body of a message, dot-stuffed, each line ending CR LF,
// without the final ".".
std::string smtp_data(std::string_view message);
std::string base64(std::string_view bytes);

// ---- connections ------------------------------------------------------------------
struct TlsState;  // the SSL session of a connection upgraded with STARTTLS

// One client connection with a receive buffer. Lines are read through
// the buffer, so bytes after a line stay for the next read.
struct Conn {
    int fd = -1;
    TlsState* tls = nullptr;
    std::string host;  // as connected to, for certificate checks
    char buf[16384];
    size_t beg = 0, end = 0;
    Conn() = default;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn() { close(); }
    void close();
    // fd -1 and nothing buffered: the connection is given to someone else.
    int release();
    LineSource lines();
};
constexpr int k_net_timeout_ms = 12000;
// Connect to host:port (1..65535), each address in turn; time-outs set.
bool net_connect(Conn* c, const std::string& host, int port);
// The control connection's peer address as numeric text.
std::string peer_address(int fd);
bool conn_line(Conn* c, std::string* line, size_t limit);
// Exactly n bytes (false when fewer arrive).
bool conn_exact(Conn* c, size_t n, std::string* out);
bool conn_send(Conn* c, const char* p, size_t n);
// The command text followed by CR LF.
bool send_command(Conn* c, const std::string& text);
// Sends the sign-off command and reads the server's farewell (waiting at
// most a second for each line; with a tag, lines up to the one that starts
// with it), so the close leaves nothing unread: closing with a reply still
// unread resets the connection under the server.
void conn_sign_off(Conn* c, const std::string& command, const std::string& tag = "");
// Everything until the peer closes, appended to out; false on a receive
// error or time-out.
bool conn_drain(Conn* c, std::string* out);
// Upgrade to TLS with certificate and host name checks; false on any failure.
bool conn_start_tls(Conn* c);
// True for loopback addresses and the name localhost.
bool is_loopback_peer(int fd);

}  // namespace tv
