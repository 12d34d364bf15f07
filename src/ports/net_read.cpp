// read of a network url: the client is chosen by the url's prefix, compared
// without regard to case; anything that is not dns, ftp, pop or imap is
// fetched over HTTP.
#include <strings.h>

#include <cstring>

#include "ports/net.h"
#include "ports/ports.h"

namespace tv {

Value read_network_url(const Value& url, bool binary, bool lines) {
    std::string t = name_text(url);
    auto prefix = [&](const char* p) { return !strncasecmp(t.c_str(), p, std::strlen(p)); };
    if (prefix("dns://")) {
        Value v = dns_lookup(t.substr(6));
        return v;
    }
    if (prefix("ftp://")) return ftp_read(t, binary, lines);
    if (prefix("pop://")) return pop_read(t);
    if (prefix("imap://")) return imap_read(t);
    return http_get(t, binary, lines);
}

}  // namespace tv
