// The network clients' parsers on arbitrary bytes: urls, FTP and SMTP
// replies read line by line (with the clients' line limits), passive-mode
// replies, listings, POP and IMAP reply lines, and the SMTP body. The
// first byte picks the parser; beside not crashing, each result is
// checked against what the clients rely on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ports/net.h"

namespace {

struct Memory {
    std::string_view rest;
};

// Lines as a connection's reader gives them: CR dropped, LF ends the line,
// bytes past the limit dropped, false only when nothing is left.
bool next_line(void* ctx, std::string* line, size_t limit) {
    auto* m = static_cast<Memory*>(ctx);
    if (m->rest.empty()) return false;
    line->clear();
    size_t nl = m->rest.find('\n');
    std::string_view l = m->rest.substr(0, nl);
    for (char c : l)
        if (c != '\r' && line->size() < limit) *line += c;
    m->rest = nl == std::string_view::npos ? std::string_view() : m->rest.substr(nl + 1);
    return true;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    Memory mem{text};
    tv::LineSource in{next_line, &mem};
    switch (data[0] % 8) {
        case 0: {
            tv::UrlParts u;
            if (tv::parse_net_url(text, &u))
                check(!u.host.empty() && u.host.size() <= 255 && u.path.size() <= 2047 &&
                      u.scheme.size() <= 15 && (u.path.empty() || u.path[0] == '/'));
            break;
        }
        case 1: {
            tv::Reply r;
            if (tv::read_ftp_reply(in, &r)) check(r.text.size() <= tv::k_reply_line);
            break;
        }
        case 2: {
            tv::Reply r;
            if (tv::read_smtp_reply(in, &r)) check(r.text.size() <= 1000 * (tv::k_reply_line + 1));
            break;
        }
        case 3: {
            std::string line;
            while (in.get(&line, tv::k_message_line)) {
                int n = tv::pop_stat_count(line);
                check(n >= 0 && n <= 2000);
                bool end;
                std::string_view body = tv::pop_unstuff(line, &end);
                check(body.size() <= line.size());
            }
            break;
        }
        case 4: {
            std::string line;
            while (in.get(&line, tv::k_message_line)) {
                int64_t n = tv::imap_literal_size(line);
                check(n >= 0 && n <= 33554431);
                tv::imap_tagged(line, "a3");
                std::string q = tv::imap_quote(line, 600);
                check(q.size() <= 600 && q.size() >= 2 && q.front() == '"' && q.back() == '"');
            }
            break;
        }
        case 5: {
            for (const std::string& name : tv::parse_ftp_listing(text))
                check(!name.empty() && name != "." && name != ".." && name.size() <= 2048);
            break;
        }
        case 6: {
            uint8_t addr[4];
            int port = 0;
            if (tv::parse_pasv(text, addr, &port)) check(port > 0 && port <= 65535);
            int e = tv::parse_epsv(text);
            check(e >= 0 && e <= 65535);
            break;
        }
        default: {
            // The body never holds the end-of-data mark before its own end.
            std::string body = tv::smtp_data(text);
            check(body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0);
            check(body.find("\r\n.\r\n") == std::string::npos && body.rfind(".\r\n", 0) != 0);
            std::string b = tv::base64(text);
            check(b.size() == (text.size() + 2) / 3 * 4);
            break;
        }
    }
    return 0;
}
