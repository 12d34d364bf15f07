// The event pump with no window system: nothing to dispatch.
#include "ports/pump.h"

#include <time.h>

#include <cerrno>

namespace tv {

bool pump_windows_open() { return false; }

void pump_once() {}

void pump_for(int64_t ms) {
    if (ms <= 0) return;
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void pump_until_closed() {}

bool pump_popup_wait() { return false; }

size_t pump_prepare(std::vector<pollfd>&, int*) { return 0; }

void pump_check(const pollfd*, size_t) {}

}  // namespace tv
