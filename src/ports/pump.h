// The event pump that `wait` keeps alive. The windowing layer supplies
// these; with no window system (pump_none.cpp) nothing is dispatched, the
// windows-open test answers false and pumping for a duration waits it out.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv {

// True while any window is open.
bool pump_windows_open();
// Handle the events already queued and return.
void pump_once();
// Handle events for ms milliseconds, pausing 10 ms between rounds.
void pump_for(int64_t ms);
// Run the event loop until no window remains or it is told to stop.
void pump_until_closed();
// The pop-up wait an empty `wait []` runs first; true when it handled a
// pop-up face.
bool pump_popup_wait();

// `wait` polls sockets and the window system together: before polling it
// lets the pump add its descriptors to fds and shorten *timeout_ms (for
// its timers); after polling it hands the pump back that tail of fds.
// Returns how many descriptors were added, which may be none: the pump
// may have work ready without polling, so every prepare is followed by a
// check.
size_t pump_prepare(std::vector<pollfd>& fds, int* timeout_ms);
void pump_check(const pollfd* fds, size_t n);

}  // namespace tv
