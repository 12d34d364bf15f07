// read of imap:// urls: every message of a mailbox (INBOX unless the path
// names one) as a block of strings, fetched with BODY.PEEK so nothing is
// marked as seen.
#include "core/series.h"
#include "ports/net.h"

namespace tv {

namespace {

// Lines up to the tagged reply; false when the connection ends first or
// the tagged reply is not OK. Every other line goes to on_line.
template <class F> bool until_tagged(Conn* c, const char* tag, F on_line) {
    std::string line;
    while (conn_line(c, &line, k_message_line)) {
        if (imap_tagged(line, tag)) return line.find(" OK") != std::string::npos;
        if (!on_line(line)) return false;
    }
    return false;
}

bool ignore(const std::string&) { return true; }

}  // namespace

Value imap_read(const std::string& url) {
    UrlParts u;
    if (!parse_net_url(url, &u) || !u.has_userinfo || u.user.empty()) return make_none();
    size_t start = u.path.find_first_not_of('/');
    std::string box = start == std::string::npos ? "INBOX" : u.path.substr(start);
    Conn c;
    std::string line;
    if (!net_connect(&c, u.host, u.port ? u.port : 143) || !conn_line(&c, &line, k_message_line) ||
        line.find("OK") == std::string::npos)
        return make_none();
    // Quoting escapes quotes and backslashes; line breaks cannot be quoted.
    if (u.user.find_first_of("\r\n") != std::string::npos || u.pass.find_first_of("\r\n") != std::string::npos ||
        box.find_first_of("\r\n") != std::string::npos)
        return make_none();
    if (!send_command(&c, "a1 LOGIN " + imap_quote(u.user, 600) + " " + imap_quote(u.pass, 600)) ||
        !until_tagged(&c, "a1", ignore))
        return make_none();
    if (!send_command(&c, "a2 SELECT " + imap_quote(box, 1200)) || !until_tagged(&c, "a2", ignore))
        return make_none();
    Value block = make_block(16);
    std::string msg;
    bool ok = send_command(&c, "a3 FETCH 1:* BODY.PEEK[]");
    if (ok) {
        until_tagged(&c, "a3", [&](const std::string& l) {
            int64_t n = imap_literal_size(l);
            if (n <= 0) return true;
            if (!conn_exact(&c, size_t(n), &msg)) return false;
            series_append_value(block.ser.s, make_string_n(msg.data(), msg.size()));
            std::string rest;
            return conn_line(&c, &rest, k_message_line);
        });
    }
    conn_sign_off(&c, "a4 LOGOUT", "a4");
    return block;
}

}  // namespace tv
