// read of dns:// urls: the rest of the url is a name, looked up IPv4 first,
// then in any family; the first address comes back as numeric text. An
// empty name gives this machine's host name.
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ports/net.h"
#include "ports/ports.h"

namespace tv {

namespace {

bool first_address(const std::string& name, int family, std::string* out) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    char host[NI_MAXHOST];
    bool ok = getnameinfo(list->ai_addr, list->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0;
    freeaddrinfo(list);
    if (ok) *out = host;
    return ok;
}

}  // namespace

Value dns_lookup(const std::string& name) {
    if (name.empty()) {
        char host[256];
        if (gethostname(host, sizeof host) != 0) return make_none();
        host[sizeof host - 1] = 0;
        return make_string(host);
    }
    // A NUL inside the name would look up a shorter one.
    if (name.find('\0') != std::string::npos) return make_none();
    std::string addr;
    if (!first_address(name, AF_INET, &addr) && !first_address(name, AF_UNSPEC, &addr)) return make_none();
    return make_string_n(addr.data(), addr.size());
}

// Read from the interfaces rather than by resolving the host name: start-up
// must not wait on a name server.
Value local_host_address() {
    uint8_t ip[4] = {127, 0, 0, 1};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
            uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            for (int k = 0; k < 4; k++) ip[k] = uint8_t(a >> (24 - 8 * k));
            break;
        }
        freeifaddrs(list);
    }
    return make_tuple_n(ip, 4);
}

}  // namespace tv
