// The console port: lines from standard input, writes to standard output,
// and system/ports/input and output, made at start-up.
//
// The console loop reads standard input through the C stream too, so both
// share one buffer and no typed-ahead line is lost between them.
#include <cstdio>
#include <cstring>

#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbol.h"
#include "ports/ports.h"

namespace tv {

namespace {

constexpr int LINE_MAX_BYTES = 4095;

// One line of at most 4095 bytes, its line end included; false at end of input.
bool read_line(std::string* out) {
    char buf[LINE_MAX_BYTES + 1];
    if (!std::fgets(buf, sizeof buf, stdin)) return false;
    out->assign(buf, std::strlen(buf));
    return true;
}

}  // namespace

Value open_console_port() {
    PortRecord* r;
    Value port = make_port(PK_CONSOLE, &r);
    Value empty = make_block();
    set_port_field(port, "state", make_port_state(4719107, empty, make_integer(0), make_none(), "\r\n", 1));
    return port;
}

Value console_deliver(PortRecord* r, bool force_binary) {
    std::string line;
    if (!read_line(&line)) return make_none();
    if (r->lines) return split_lines(line.data(), line.size());
    return bytes_value(line.data(), line.size(), r->binary || force_binary);
}

int64_t console_write(const char* p, size_t n) {
    size_t done = std::fwrite(p, 1, n, stdout);
    std::fflush(stdout);
    return int64_t(done);
}

// The rest of a line longer than the length is dropped.
int64_t console_read_io(Value& buffer, int64_t length) {
    std::string line;
    if (!read_line(&line)) return 0;
    size_t n = line.size() < size_t(length) ? line.size() : size_t(length);
    append_to_buffer(buffer, line.data(), n);
    return int64_t(n);
}

void init_console_ports() {
    Value* sys = chain_find(g_global, sym::system);
    if (!sys || sys->type != T_OBJECT) return;
    int32_t i = context_find(sys->obj.ctx, sym_canon(intern("ports")));
    if (i < 0) return;
    Value ports = sys->obj.ctx->values[i];
    if (ports.type != T_OBJECT) return;
    context_set(ports.obj.ctx, intern("input"), open_console_port());
    context_set(ports.obj.ctx, intern("output"), open_console_port());
}

}  // namespace tv
