// TCP and UDP ports: opening, accepting, receiving and sending. The port
// model and the generic natives live in port.cpp and call these at their
// dispatch points; `wait` (wait.cpp) polls the descriptors.
#pragma once
#include <cstdint>
#include <string>

#include "ports/ports.h"

namespace tv {

// The parts of a parsed port description a socket needs.
struct SocketSpec {
    std::string host, user, pass;
    int64_t port_id = 0;
    bool port_given = false;
};

// Refuse a tcp:// or udp:// url whose authority is not host[:digits]
// (garbage after the host, a port number that does not fit).
void check_socket_url(const std::string& text);
// open of a tcp or udp description: a client, a listener or a datagram endpoint.
Value open_socket_port(bool udp, const SocketSpec& s, const OpenFlags& f);
// One delivery (read, copy); part < 0 means no /part.
Value socket_deliver(PortRecord* r, int64_t part, bool force_binary);
// Send bytes; returns the count sent (UDP: the count asked for).
int64_t socket_send(PortRecord* r, const char* p, size_t n);
int64_t socket_read_io(PortRecord* r, Value& buffer, int64_t length);
// first/pick on a listener: the accepted connection's port, or none.
Value socket_accept(PortRecord* r);
// query: refresh local-ip, local-port, remote-ip and remote-port from the
// socket (a listener opened on port 0 learns the port it got).
void socket_query(PortRecord* r);
// The record's timeout from the object's `timeout` field.
void refresh_timeout(PortRecord* r);

}  // namespace tv
