// read of pop:// urls: every message of the mailbox (at most 2000) as a
// block of strings. Messages are left on the server.
#include "ports/net.h"
#include "core/series.h"

namespace tv {

namespace {

constexpr int k_pop_max = 2000;

bool ok_reply(Conn* c, std::string* line) { return conn_line(c, line, k_message_line) && pop_ok(*line); }

}  // namespace

Value pop_read(const std::string& url) {
    UrlParts u;
    if (!parse_net_url(url, &u) || !u.has_userinfo || u.user.empty()) return make_none();
    // A user or password with a line break would smuggle in a command.
    if (u.user.find_first_of("\r\n") != std::string::npos || u.pass.find_first_of("\r\n") != std::string::npos)
        return make_none();
    Conn c;
    std::string line;
    if (!net_connect(&c, u.host, u.port ? u.port : 110) || !ok_reply(&c, &line)) return make_none();
    if (!send_command(&c, "USER " + u.user) || !ok_reply(&c, &line)) return make_none();
    if (!send_command(&c, "PASS " + u.pass) || !ok_reply(&c, &line)) return make_none();
    int count = 0;
    if (send_command(&c, "STAT") && conn_line(&c, &line, k_message_line)) count = pop_stat_count(line);
    if (count > k_pop_max) count = k_pop_max;
    Value block = make_block(count + 1);
    std::string msg;
    for (int n = 1; n <= count; n++) {
        if (!send_command(&c, "RETR " + std::to_string(n)) || !conn_line(&c, &line, k_message_line)) break;
        if (!pop_ok(line)) continue;
        msg.clear();
        bool first = true, end = false;
        // A connection that ends inside a message drops that message.
        while (conn_line(&c, &line, k_message_line)) {
            std::string_view text = pop_unstuff(line, &end);
            if (end) break;
            if (!first) msg += '\n';
            first = false;
            msg.append(text);
        }
        if (!end) break;
        series_append_value(block.ser.s, make_string_n(msg.data(), msg.size()));
    }
    conn_sign_off(&c, "QUIT");
    return block;
}

}  // namespace tv
