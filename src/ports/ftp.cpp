// FTP: read of files and listings, write (store or append), and dir?.
//
// Passive data connections always go to the control connection's peer,
// whatever address a PASV reply names: a server may not point us at
// another host. The control connection is closed without QUIT.
#include "core/series.h"
#include "ports/net.h"
#include "ports/ports.h"

namespace tv {

namespace {

// Sends one command and reads its reply into r. It is false when either the send or the read
// fails, so callers still have to check r.code themselves.
bool ftp_command(Conn* c, const std::string& text, Reply* r) {
    return send_command(c, text) && read_ftp_reply(c->lines(), r);
}

// Paths and names with line breaks would end the command early.
bool clean(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

// The user, password and path are checked for line breaks before any connection is made. The port
// defaults to 21 and the greeting must be 220. PASS is sent only when USER answers 331, so a
// server that accepts USER alone (230) logs in without it.
bool login(Conn* c, const UrlParts& u) {
    Reply r;
    if (!clean(u.user) || !clean(u.pass) || !clean(u.path)) return false;
    if (!net_connect(c, u.host, u.port ? u.port : 21) || !read_ftp_reply(c->lines(), &r) || r.code != 220)
        return false;
    std::string user = u.has_userinfo && !u.user.empty() ? u.user : "anonymous";
    if (!ftp_command(c, "USER " + user, &r)) return false;
    if (r.code == 331) {
        std::string pass = u.has_userinfo && !u.pass.empty() ? u.pass : "guestcall@";
        if (!ftp_command(c, "PASS " + pass, &r)) return false;
    }
    return r.code == 200 || r.code == 202 || r.code == 230;
}

// PASV is tried first. Only its port is used, and the connection goes to the control peer. EPSV
// (229) is the fallback when the PASV command, its parsing or its connection fails.
bool open_data(Conn* c, Conn* data) {
    Reply r;
    std::string peer = peer_address(c->fd);
    uint8_t addr[4];
    int port = 0;
    if (ftp_command(c, "PASV", &r) && r.code == 227 && parse_pasv(r.text, addr, &port) &&
        net_connect(data, peer, port))
        return true;
    if (!ftp_command(c, "EPSV", &r) || r.code != 229) return false;
    port = parse_epsv(r.text);
    return port > 0 && net_connect(data, peer, port);
}

// The data connection must be open before the command, because the server answers 125 or 150 and
// then sends on it. The body is read until the server closes it, and only then is the final 226 or
// 250 reply read.
bool transfer_in(Conn* c, const std::string& command, std::string* out) {
    Conn data;
    Reply r;
    if (!open_data(c, &data)) return false;
    if (!ftp_command(c, command, &r) || (r.code != 125 && r.code != 150)) return false;
    out->clear();
    if (!conn_drain(&data, out)) return false;
    data.close();
    return read_ftp_reply(c->lines(), &r) && (r.code == 226 || r.code == 250);
}

// An empty name lists ".". MLSD is tried first and LIST second, and each parsed entry becomes a
// file! value.
Value listing(Conn* c, const std::string& name) {
    Reply r;
    std::string n = name.empty() ? "." : name;
    ftp_command(c, "TYPE A", &r);
    std::string text;
    if (!transfer_in(c, "MLSD " + n, &text) && !transfer_in(c, "LIST " + n, &text)) return make_none();
    Value block = make_block(16);
    for (const std::string& e : parse_ftp_listing(text)) {
        Value f = make_string_n(e.data(), e.size());
        f.type = T_FILE;
        series_append_value(block.ser.s, f);
    }
    return block;
}

}  // namespace

Value ftp_read(const std::string& url, bool binary, bool lines) {
    UrlParts u;
    if (!parse_net_url(url, &u)) return make_none();
    Conn c;
    if (!login(&c, u)) return make_none();
    Reply r;
    if (u.path.empty() || u.path.back() == '/') {
        ftp_command(&c, "TYPE A", &r);
        return listing(&c, u.path);
    }
    ftp_command(&c, "TYPE I", &r);
    std::string data;
    if (transfer_in(&c, "RETR " + u.path, &data)) {
        if (lines) return split_lines(data.data(), data.size());
        return bytes_value(data.data(), data.size(), binary);
    }
    // Not a file: a directory named without its trailing slash is listed.
    if (ftp_command(&c, "CWD " + u.path, &r) && r.code == 250) return listing(&c, ".");
    return make_none();
}

// Closing the data connection ends the upload. Only after that does the server send the 226 or 250
// reply that decides success.
bool ftp_write_url(const std::string& url, const char* p, size_t n, bool append) {
    UrlParts u;
    if (!parse_net_url(url, &u) || u.path.empty()) return false;
    Conn c;
    if (!login(&c, u)) return false;
    Reply r;
    ftp_command(&c, "TYPE I", &r);
    Conn data;
    if (!open_data(&c, &data)) return false;
    if (!ftp_command(&c, (append ? "APPE " : "STOR ") + u.path, &r) || (r.code != 125 && r.code != 150))
        return false;
    if (!conn_send(&data, p, n)) return false;
    data.close();
    return read_ftp_reply(c.lines(), &r) && (r.code == 226 || r.code == 250);
}

// An empty path or "/" counts as a directory without connecting. Any other path is a directory
// only when CWD answers 250.
bool ftp_dir_url(const std::string& url) {
    UrlParts u;
    if (!parse_net_url(url, &u)) return false;
    if (u.path.empty() || u.path == "/") return true;
    Conn c;
    Reply r;
    return login(&c, u) && ftp_command(&c, "CWD " + u.path, &r) && r.code == 250;
}

}  // namespace tv
