// The mail port: an SMTP session opened by the first `insert`, kept for
// further messages, ended by `close` or by a failed send.
//
// The port object holds the session's descriptor in __sock; the session
// itself (receive buffer, TLS state) lives in a table keyed by that
// descriptor, so a forged __sock names no session and is refused.
//
// When the server offers STARTTLS the session is upgraded, with the
// certificate checked, before any credentials. Credentials are never sent
// in the clear to a host other than loopback unless
// system/schemes/esmtp/plain-auth is true.
#include <strings.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbol.h"
#include "ports/net.h"
#include "ports/ports.h"

namespace tv {

namespace {

std::map<int, std::unique_ptr<Conn>>& sessions() {
    static auto* m = new std::map<int, std::unique_ptr<Conn>>;
    return *m;
}

// The text of a string-like value or a word's spelling; "" otherwise.
std::string mail_text(const Value& v) {
    if (is_string_type(v.type)) return name_text(v);
    if (is_word_type(v.type)) return sym_name(v.word.sym);
    return {};
}

Value field(const Value& obj, const char* name) {
    if (obj.type != T_OBJECT) return make_none();
    int32_t i = context_find(obj.obj.ctx, sym_canon(intern(name)));
    return i >= 0 ? obj.obj.ctx->values[i] : make_none();
}

bool plain_auth_allowed() {
    Value* sys = chain_find(g_global, sym::system);
    Value v = field(field(field(sys ? *sys : make_none(), "schemes"), "esmtp"), "plain-auth");
    return v.type == T_LOGIC && is_true(v);
}

bool command(Conn* c, const std::string& text, Reply* r) {
    return send_command(c, text) && read_smtp_reply(c->lines(), r);
}

bool offers(const Reply& ehlo, const char* keyword) {
    size_t start = 0;
    size_t n = std::strlen(keyword);
    while (start <= ehlo.text.size()) {
        size_t end = ehlo.text.find('\n', start);
        if (end == std::string::npos) end = ehlo.text.size();
        std::string_view line(ehlo.text.data() + start, end - start);
        if (line.size() >= 4 + n && !strncasecmp(line.data() + 4, keyword, n) &&
            (line.size() == 4 + n || line[4 + n] == ' '))
            return true;
        start = end + 1;
    }
    return false;
}

bool greet(Conn* c, const std::string& client, Reply* r) {
    if (command(c, "EHLO " + client, r) && r->code == 250) return true;
    return command(c, "HELO " + client, r) && r->code == 250;
}

bool authenticate(Conn* c, const std::string& user, const std::string& pass) {
    Reply r;
    std::string plain = std::string(1, '\0') + user + '\0' + pass;
    if (plain.size() > 1533) plain.resize(1533);
    // A server that does not answer at all is not asked again.
    if (!command(c, "AUTH PLAIN " + base64(plain), &r)) return false;
    if (r.code == 235) return true;
    return command(c, "AUTH LOGIN", &r) && r.code == 334 && command(c, base64(user), &r) && r.code == 334 &&
           command(c, base64(pass), &r) && r.code == 235;
}

// Connect, greet, upgrade and log in; the session's connection, or an
// error naming the host and the step that failed.
Conn* open_session(const Value& port, std::string* host) {
    *host = mail_text(field(port, "host"));
    Value pid = field(port, "port-id");
    int port_no = pid.type == T_INTEGER && pid.i >= 1 && pid.i <= 65535 ? int(pid.i) : 25;
    std::string user = mail_text(field(port, "user")), pass = mail_text(field(port, "pass"));
    auto c = std::make_unique<Conn>();
    Reply r;
    if (!net_connect(c.get(), *host, port_no) || !read_smtp_reply(c->lines(), &r) || r.code != 220)
        raise_error("cannot-open", host->c_str());
    char name[256];
    std::string client = gethostname(name, sizeof name) == 0 ? (name[sizeof name - 1] = 0, name) : "localhost";
    if (client.empty()) client = "localhost";
    if (!greet(c.get(), client, &r)) raise_error("cannot-open", host->c_str());
    if (offers(r, "STARTTLS")) {
        Reply t;
        if (!command(c.get(), "STARTTLS", &t) || t.code != 220 || !conn_start_tls(c.get()))
            raise_error("cannot-open", host->c_str(), "the TLS upgrade failed");
        if (!greet(c.get(), client, &r)) raise_error("cannot-open", host->c_str());
    }
    if (!user.empty()) {
        if (!c->tls && !is_loopback_peer(c->fd) && !plain_auth_allowed())
            raise_error("cannot-open", host->c_str(),
                        "the server offers no TLS; credentials are not sent in the clear "
                        "(set system/schemes/esmtp/plain-auth to allow it)");
        if (!authenticate(c.get(), user, pass)) raise_error("cannot-open", host->c_str(), "authentication failed");
    }
    int fd = c->fd;
    sessions()[fd] = std::move(c);
    set_port_field(port, "__sock", make_integer(fd));
    return sessions()[fd].get();
}

Conn* session_of(const Value& port) {
    Value s = field(port, "__sock");
    if (s.type != T_INTEGER || s.i < 0) return nullptr;
    auto it = sessions().find(int(s.i));
    return it == sessions().end() ? nullptr : it->second.get();
}

void end_session(const Value& port, Conn* c, bool quit) {
    if (c) {
        Reply r;
        if (quit) command(c, "QUIT", &r);
        int fd = c->fd;
        sessions().erase(fd);  // closes the connection
    }
    set_port_field(port, "__sock", make_integer(-1));
}

bool send_message(Conn* c, const std::string& from, const std::vector<std::string>& to, const std::string& text) {
    Reply r;
    if (!command(c, "MAIL FROM:<" + from + ">", &r) || (r.code != 250 && r.code != 251)) return false;
    for (const std::string& a : to) {
        if (a.empty()) continue;
        if (!command(c, "RCPT TO:<" + a + ">", &r) || (r.code != 250 && r.code != 251)) return false;
    }
    if (!command(c, "DATA", &r) || r.code != 354) return false;
    std::string body = smtp_data(text) + ".\r\n";
    return conn_send(c, body.data(), body.size()) && read_smtp_reply(c->lines(), &r) && r.code == 250;
}

// Addresses may not carry line breaks or angle brackets: they would end
// the command and start another one.
bool clean_address(const std::string& a) { return a.find_first_of("\r\n<>") == std::string::npos; }

}  // namespace

void mail_insert(const Value& port, const Value& msg) {
    if (msg.type != T_BLOCK || series_len(msg) < 3) raise_error("invalid-arg", "smtp message");
    const Value* e = msg.ser.s->values + msg.index;
    std::string from = mail_text(e[0]);
    std::vector<std::string> to;
    if (e[1].type == T_BLOCK) {
        for (int32_t i = e[1].index; e[1].ser.s && i < e[1].ser.s->tail && to.size() < 128; i++) {
            const Value& a = e[1].ser.s->values[i];
            if (a.type == T_FILE || a.type == T_URL || a.type == T_EMAIL || a.type == T_STRING)
                to.push_back(name_text(a));
        }
    } else if (e[1].type == T_EMAIL || e[1].type == T_STRING) {
        to.push_back(name_text(e[1]));
    }
    std::string text = mail_text(e[2]);
    if (!clean_address(from)) raise_error("invalid-arg", "smtp message", from.c_str());
    for (const std::string& a : to)
        if (!clean_address(a)) raise_error("invalid-arg", "smtp message", a.c_str());
    std::string host = mail_text(field(port, "host"));
    Conn* c = session_of(port);
    if (!c) c = open_session(port, &host);
    if (!send_message(c, from, to, text)) {
        end_session(port, c, true);
        raise_error("cannot-open", host.c_str());
    }
}

void mail_close(const Value& port) { end_session(port, session_of(port), true); }

}  // namespace tv
