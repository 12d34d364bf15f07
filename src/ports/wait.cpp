// wait: block on ports and times while keeping the event pump alive.
//
// One poll watches every socket of the ports waited on (and, in the untimed
// waits, the window system's descriptors), so a silent port never holds up
// the others. Untimed waits poll in 200 ms slices and pump events between
// them; a timed block wait runs to its deadline by the monotonic clock.
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <vector>

#include "core/native.h"
#include "core/context.h"
#include "core/series.h"
#include "core/symbol.h"
#include "eval/eval.h"
#include "natives/series_util.h"
#include "ports/ports.h"
#include "ports/pump.h"

namespace tv {

namespace {

constexpr int k_slice_ms = 200;

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Milliseconds of a number of seconds, kept far from overflow (about
// 285 000 years at most).
int64_t ms_of(double seconds) { return seconds >= 9e12 ? int64_t(9e15) : int64_t(seconds * 1000); }

// Pump for ms: once when 0, for that long when positive, until every window
// is closed when negative.
void pump_ms(int64_t ms) {
    if (ms == 0) pump_once();
    else if (ms > 0) pump_for(ms);
    else pump_until_closed();
}

bool ready_at_once(const PortRecord* r) {
    return r->kind == PK_FILE || r->kind == PK_CONSOLE || r->socket < 0 || r->buf_len > 0;
}

// The readiness poll: the ports (a block of native ports) ready within ms,
// appended to out in list order. Ports that need no waiting (file and
// console ports, no socket, buffered bytes) answer at once without a poll.
void poll_ports(Series* ports, int ms, bool with_events, Series* out) {
    for (int32_t i = 0; i < ports->tail; i++) {
        PortRecord* r = port_record(ports->values[i]);
        if (r && ready_at_once(r)) series_append_value(out, ports->values[i]);
    }
    if (out->tail > 0) return;
    std::vector<pollfd> fds;
    for (int32_t i = 0; i < ports->tail; i++) {
        PortRecord* r = port_record(ports->values[i]);
        bool seen = false;
        for (const pollfd& p : fds) seen = seen || p.fd == r->socket;
        if (!seen) fds.push_back({r->socket, POLLIN, 0});
    }
    size_t sockets = fds.size();
    size_t extra = with_events ? pump_prepare(fds, &ms) : 0;
    int n;
    do n = poll(fds.data(), fds.size(), ms);
    while (n < 0 && errno == EINTR);
    if (with_events) pump_check(fds.data() + sockets, extra);
    if (n <= 0) return;
    for (int32_t i = 0; i < ports->tail; i++) {
        PortRecord* r = port_record(ports->values[i]);
        for (size_t k = 0; k < sockets; k++)
            if (fds[k].fd == r->socket && fds[k].revents) series_append_value(out, ports->values[i]);
    }
}

void run_awake(const Value& port) {
    Value fn = port_field(port, "awake");
    if (fn.type == T_FUNCTION || fn.type == T_NATIVE) call_with_args(fn, &port, 1);
}

// Poll in slices until some port is ready, pumping events between rounds
// while a window is open.
void wait_untimed(Series* ports, Series* ready) {
    for (;;) {
        poll_ports(ports, k_slice_ms, true, ready);
        if (ready->tail > 0) return;
        if (pump_windows_open()) pump_once();
    }
}

void wait_timed(Series* ports, double seconds, Series* ready) {
    if (seconds <= 0) return;
    int64_t deadline = now_ms() + ms_of(seconds);
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0) return;
        // Windows keep painting and their timers keep running meanwhile.
        poll_ports(ports, int(left < k_slice_ms ? left : k_slice_ms), pump_windows_open(), ready);
        if (ready->tail > 0) return;
    }
}

int64_t time_ms(const Value& t) { return ms_of(double(t.time.secs)) + t.time.nanos / 1000000; }

void wait_block(Value* r, const Value& blk, bool all) {
    Value vals = reduce_block(blk);
    Value ports = make_block();
    double seconds = 0;
    bool timed = false;
    int32_t seen = 0;
    for (int32_t i = vals.index; vals.ser.s && i < vals.ser.s->tail; i++, seen++) {
        const Value& v = vals.ser.s->values[i];
        if (port_record(v)) {
            series_append_value(ports.ser.s, v);
        } else if (v.type == T_INTEGER) {
            seconds += double(v.i), timed = true;
        } else if (v.type == T_DECIMAL) {
            seconds += v.d, timed = true;
        } else if (v.type == T_TIME) {
            seconds += double(v.time.secs) + double(v.time.nanos) / 1e9, timed = true;
        }
    }
    *r = make_none();
    if (seen == 0) {
        if (!pump_popup_wait()) pump_until_closed();
        return;
    }
    if (ports.ser.s->tail == 0) {
        if (timed && seconds > 0) pump_ms(ms_of(seconds));
        return;
    }
    Value ready = make_block();
    if (timed) wait_timed(ports.ser.s, seconds, ready.ser.s);
    else wait_untimed(ports.ser.s, ready.ser.s);
    if (ready.ser.s->tail == 0) return;
    for (int32_t i = 0; i < ready.ser.s->tail; i++) run_awake(ready.ser.s->values[i]);
    *r = all ? ready : ready.ser.s->values[0];
}

// wait value /all
void n_wait(Value* r, Value* a, int count) {
    const Value& v = a[0];
    bool all = (count > 1 && is_true(a[1])) || (count > 2 && is_true(a[2]));
    *r = make_none();
    if (port_record(v)) {
        Value one = make_block(), ready = make_block();
        series_append_value(one.ser.s, v);
        wait_untimed(one.ser.s, ready.ser.s);
        run_awake(v);
        *r = v;
        return;
    }
    switch (v.type) {
        case T_OBJECT:
            if (is_port_object(v)) {
                Value state = port_field(v, "state");
                if (state.type == T_INTEGER && state.i > 0) pump_ms(state.i);
            }
            return;
        case T_INTEGER:
            if (v.i > 0) pump_ms(ms_of(double(v.i)));
            return;
        case T_DECIMAL:
            if (v.d > 0) pump_ms(ms_of(v.d));
            return;
        case T_TIME:
            if (time_ms(v) > 0) pump_ms(time_ms(v));
            return;
        case T_NONE:
        case T_UNSET: pump_once(); return;
        case T_BLOCK: wait_block(r, v, all); return;
        default: return;
    }
}

const NativeImpl wait_natives[] = {{"wait", n_wait}};
TV_REGISTER_NATIVES(wait_natives);

}  // namespace

}  // namespace tv
