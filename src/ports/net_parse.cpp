// Parsers shared by the network clients: urls, FTP and SMTP replies,
// passive-mode replies, directory listings, POP and IMAP reply lines, and
// the SMTP message body. Pure functions over text: no sockets, no values.
#include <strings.h>

#include <cstring>

#include "ports/net.h"

namespace tv {

namespace {

// The value of one hex digit in either case, or -1, which makes percent_decode copy a malformed
// escape as text.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and two hex digits become that byte; any other "%" stays.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        // Two characters must follow the "%": "%2F" becomes "/", while "%zz" and a trailing "%4"
        // are copied unchanged.
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hex_digit(s[i + 1]), l = hex_digit(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out += char(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && !strncasecmp(s.data(), prefix.data(), prefix.size());
}

}  // namespace

bool parse_net_url(std::string_view t, UrlParts* u) {
    *u = UrlParts{};
    size_t sep = t.find("://");
    // The scheme must be 1 to 15 characters and is lowercased.
    if (sep == std::string_view::npos || sep < 1 || sep > 15) return false;
    for (size_t i = 0; i < sep; i++) u->scheme += char(std::tolower(static_cast<unsigned char>(t[i])));
    std::string_view rest = t.substr(sep + 3);
    size_t slash = rest.find('/');
    std::string_view auth = rest.substr(0, slash);
    size_t at = auth.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view info = auth.substr(0, at);
        // The first ":" splits user from password, so a user name can hold ":" only as "%3A".
        size_t colon = info.find(':');
        u->user = percent_decode(info.substr(0, colon));
        if (colon != std::string_view::npos) u->pass = percent_decode(info.substr(colon + 1));
        // has_userinfo is set even for "@host" with an empty user; imap_read rejects that case.
        u->has_userinfo = true;
        auth = auth.substr(at + 1);
    }
    size_t after;
    // A bracketed IPv6 host is stored without its brackets: "[::1]:993" gives host "::1" and port
    // 993.
    if (!auth.empty() && auth[0] == '[') {
        size_t close = auth.find(']');
        if (close == std::string_view::npos) return false;
        u->host = std::string(auth.substr(1, close - 1));
        after = close + 1;
    } else {
        after = auth.find(':');
        if (after == std::string_view::npos) after = auth.size();
        u->host = std::string(auth.substr(0, after));
    }
    if (after < auth.size() && auth[after] == ':') {
        // A port too large to be one is kept out of range so connecting fails.
        long port = 0;
        // Digits stop at the first non-digit, so "h:80x" gives 80 and "h:" gives 0, which means no
        // port was given.
        for (size_t i = after + 1; i < auth.size() && auth[i] >= '0' && auth[i] <= '9'; i++)
            port = port > 100000 ? port : port * 10 + (auth[i] - '0');
        u->port = int(port);
    }
    // The path keeps its leading "/".
    if (slash != std::string_view::npos) u->path = percent_decode(rest.substr(slash));
    // Texts past their limits are refused rather than cut: a cut host or
    // path would name a different resource.
    if (u->host.empty() || u->host.size() > 255 || u->user.size() > 255 || u->pass.size() > 255 ||
        u->path.size() > 2047)
        return false;
    return true;
}

// At most nine digits are read, so the int cannot overflow. "250-OK" gives 250, and "abc" or an
// empty line gives -1.
int reply_code(std::string_view line) {
    size_t i = 0;
    int code = 0;
    while (i < line.size() && i < 9 && line[i] >= '0' && line[i] <= '9') code = code * 10 + (line[i++] - '0');
    return i ? code : -1;
}

bool read_ftp_reply(const LineSource& in, Reply* r) {
    std::string line;
    if (!in.get(&line, k_reply_line)) return false;
    r->code = reply_code(line);
    r->text = line;
    // Without "-" in the fourth place the reply is a single line, such as "220 ready". For a
    // multi-line reply, r->text keeps only the first line.
    if (line.size() < 4 || line[3] != '-') return true;
    std::string prefix = line.substr(0, 3);
    // A multi-line reply ends with "code " (same code, then a space); a
    // server that never ends one is cut off after many lines.
    for (int n = 0; n < 10000; n++) {
        if (!in.get(&line, k_reply_line)) return false;
        // The end line must repeat the first three characters followed by a space. "230-"
        // continuation lines, and lines with another code, are read and skipped.
        if (line.size() >= 4 && line.compare(0, 3, prefix) == 0 && line[3] == ' ') return true;
    }
    return false;
}

bool read_smtp_reply(const LineSource& in, Reply* r) {
    std::string line;
    r->text.clear();
    bool first = true;
    // Continuation lines are bounded: a server that never ends its reply
    // is cut off like one that sends garbage.
    for (int n = 0; n < 1000; n++) {
        if (!in.get(&line, k_reply_line)) return false;
        // Only the first line's code is kept. Every line's full text, code included, is joined
        // with LF.
        if (first) r->code = reply_code(line);
        else r->text += '\n';
        first = false;
        r->text += line;
        // The first line without "-" in its fourth place ends the reply.
        if (line.size() < 4 || line[3] != '-') return true;
    }
    return false;
}

// Reads six comma-separated numbers after the first "(", each 0..255 with at most four digits,
// then requires ")". "(10,0,0,1,19,137)" gives port 19*256+137 = 5001; a port of 0 fails.
bool parse_pasv(std::string_view line, uint8_t addr[4], int* port) {
    size_t open = line.find('(');
    if (open == std::string_view::npos) return false;
    int v[6];
    size_t i = open + 1;
    for (int k = 0; k < 6; k++) {
        if (k > 0) {
            if (i >= line.size() || line[i] != ',') return false;
            i++;
        }
        size_t start = i;
        int n = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - start < 4) n = n * 10 + (line[i++] - '0');
        if (i == start || n > 255) return false;
        v[k] = n;
    }
    if (i >= line.size() || line[i] != ')') return false;
    for (int k = 0; k < 4; k++) addr[k] = uint8_t(v[k]);
    *port = v[4] * 256 + v[5];
    return *port > 0;
}

int parse_epsv(std::string_view line) {
    size_t open = line.find('(');
    if (open == std::string_view::npos) return 0;
    size_t bar = line.find('|', open);
    if (bar == std::string_view::npos) return 0;
    // "(|||port|)": the number after the first bar's run of bars.
    size_t i = bar;
    while (i < line.size() && line[i] == '|') i++;
    // Example: "(|||6446|)" skips the bars and gives 6446. At most six digits are read, and any
    // value outside 1..65535 gives 0.
    long n = 0;
    size_t start = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - start < 6) n = n * 10 + (line[i++] - '0');
    return n >= 1 && n <= 65535 ? int(n) : 0;
}

namespace {

// Drops empty names, "." and "..", and adds a trailing "/" to a directory that lacks one.
void add_entry(std::vector<std::string>* out, std::string name, bool dir) {
    if (name.empty() || name == "." || name == "..") return;
    if (dir && name.back() != '/') name += '/';
    out->push_back(std::move(name));
}

void listing_line(std::string_view line, std::vector<std::string>* out) {
    if (line.empty() || line.size() > 2047) return;
    if (line.substr(0, 6) == "total ") return;
    // Any ";" marks a machine-listing line, which is tested before the long-listing parse.
    if (line.find(';') != std::string_view::npos) {
        // Machine listing: facts, "; ", name.
        size_t sep = line.find("; ");
        if (sep == std::string_view::npos) return;
        std::string_view facts = line.substr(0, sep);
        size_t type = facts.find("type=");
        // A line counts as a directory only when its first type fact starts with "type=dir", in
        // any case.
        bool dir = type != std::string_view::npos && starts_with_ci(facts.substr(type), "type=dir");
        add_entry(out, std::string(line.substr(sep + 2)), dir);
        return;
    }
    // Long listing: permissions, links, owner, group, size, three date
    // fields, then the name (which may hold spaces, and " -> target").
    std::vector<std::string_view> fields;
    size_t i = 0;
    // Fields are split on runs of spaces and tabs, at most 32 of them.
    while (i < line.size() && fields.size() < 32) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        if (i >= line.size()) break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
        fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() < 9) return;
    char kind = line[0];
    // Only directories, links and plain files are kept; lines of other kinds are dropped.
    if (kind != 'd' && kind != 'l' && kind != '-') return;
    std::string name;
    // Fields from the ninth on are rejoined with single spaces to form the name, so "a  b" becomes
    // "a b" and a link keeps " -> target".
    for (size_t k = 8; k < fields.size(); k++) {
        if (k > 8) name += ' ';
        name += fields[k];
    }
    if (name.size() > 2047) return;
    add_entry(out, std::move(name), kind == 'd');
}

}  // namespace

std::vector<std::string> parse_ftp_listing(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t nl = text.find('\n', i);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(i, end - i);
        // Lines may end in LF or CR LF, and a last line without an LF is parsed too.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        listing_line(line, &out);
        if (nl == std::string_view::npos) break;
        i = nl + 1;
    }
    return out;
}

bool pop_ok(std::string_view line) { return line.substr(0, 3) == "+OK"; }

// Example: "+OK 3 1200" gives 3, while "+OK" alone or "-ERR" gives 0.
int pop_stat_count(std::string_view line) {
    if (!pop_ok(line)) return 0;
    size_t i = 3;
    while (i < line.size() && line[i] == ' ') i++;
    long n = 0;
    size_t start = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        n = n * 10 + (line[i++] - '0');
        if (n > 2000) n = 2000;
    }
    return i == start ? 0 : int(n);
}

std::string_view pop_unstuff(std::string_view line, bool* end) {
    *end = line == ".";
    // The end marker is tested first; then any leading dot is removed, so ".." becomes "." and
    // ".x" becomes "x".
    if (!line.empty() && line[0] == '.') line.remove_prefix(1);
    return line;
}

// Escapes quotes and backslashes, and stops before any character that would push the result, both
// quotes included, past limit bytes. An escape is never split: with limit 6, text ab"c becomes
// "ab\"" and the c is dropped.
std::string imap_quote(std::string_view text, size_t limit) {
    std::string out = "\"";
    for (char c : text) {
        size_t need = (c == '"' || c == '\\') ? 2 : 1;
        // Room for this character and the closing quote.
        if (out.size() + need + 1 > limit) break;
        if (need == 2) out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool imap_tagged(std::string_view line, std::string_view tag) {
    // The tag matches case-insensitively and must be followed by a space or the end of the line,
    // so tag a1 does not match a10.
    if (!starts_with_ci(line, tag)) return false;
    return line.size() == tag.size() || line[tag.size()] == ' ';
}

int64_t imap_literal_size(std::string_view line) {
    // Only FETCH lines count, and the last "{" on the line is read: "* 1 FETCH (BODY[] {342}"
    // gives 342.
    if (line.find("FETCH") == std::string_view::npos) return 0;
    size_t open = line.rfind('{');
    if (open == std::string_view::npos) return 0;
    int64_t n = 0;
    size_t i = open + 1;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && n <= 33554431) n = n * 10 + (line[i++] - '0');
    return n >= 1 && n <= 33554431 ? n : 0;
}

// Each LF- or CR LF-ended line is re-ended with CR LF. A message ending in LF adds no extra empty
// line, and an empty message gives a single CR LF.
std::string smtp_data(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 32 + 8);
    size_t i = 0;
    do {
        size_t nl = message.find('\n', i);
        size_t end = nl == std::string_view::npos ? message.size() : nl;
        std::string_view line = message.substr(i, end - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line that starts with "." gets a second dot, so the server cannot mistake it for the
        // end of the data.
        if (!line.empty() && line[0] == '.') out += '.';
        out.append(line);
        out += "\r\n";
        if (nl == std::string_view::npos) break;
        i = nl + 1;
    } while (i < message.size());
    return out;
}

std::string base64(std::string_view in) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Every three bytes form a 24-bit value v, split into four 6-bit indices.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        out += k[v >> 18], out += k[(v >> 12) & 63], out += k[(v >> 6) & 63], out += k[v & 63];
    }
    // One leftover byte gives two characters and "=="; two give three characters and "=". Four
    // bytes therefore encode to eight characters.
    if (i + 1 == in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        out += k[v >> 18], out += k[(v >> 12) & 63], out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
        out += k[v >> 18], out += k[(v >> 12) & 63], out += k[(v >> 6) & 63], out += '=';
    }
    return out;
}

}  // namespace tv
