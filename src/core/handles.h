// Records that only C libraries point to, and OS resources released when
// their record is collected.
//
// Handles. A GTK widget's user data, a curl handle's write target or a
// Cairo surface over an image's pixels are pointers the collector cannot
// see (they live in the libraries' malloc memory). handle_new roots such a
// record in one table the collector scans, and gives back a handle: a
// number that can be stored anywhere (a Value's integer, a C library's
// user-data word) and copied freely. handle_get finds the record again;
// handle_free drops the root. A freed handle, or one never made, gives null,
// even when its table slot has been reused since.
//
// Finalisers. register_finaliser(record, fn) asks for fn(record) once the
// record is no longer reachable, to close descriptors, unload libraries or
// destroy widgets. The collector only queues them; they run at safe points
// of the interpreter loop (finaliser_safe_point: every block a native
// evaluates, every function call, and before the loop waits), never inside a collection and never while a
// callback from a C library is running (that library may be in the middle
// of using the very resource).
#pragma once
#include <cstdint>

namespace tv {

using Handle = uint64_t;  // 0 is no handle
Handle handle_new(void* record);
void* handle_get(Handle h);
void handle_free(Handle h);

using Finaliser = void (*)(void* record);
// record must come from the collector (gc_alloc or gc_alloc_atomic); one
// finaliser per record, a later registration replaces it (null removes it).
void register_finaliser(void* record, Finaliser fn);

// Runs the finalisers queued by the collector (nothing inside a callback).
void run_finalisers();
// Set by the collector when finalisers are queued.
extern volatile bool g_finalisers_due;
// Callbacks from C libraries being run (eval/callback_guard.h counts them).
extern int g_callback_depth;
inline void finaliser_safe_point() {
    if (g_finalisers_due) [[unlikely]] run_finalisers();
}

// Collector set-up (memory_init calls it).
void handles_init();

}  // namespace tv
