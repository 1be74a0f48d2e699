#pragma once
// The wait policy of the OpenMP runtime. Without a policy of the user's the
// runtime lets the threads of a finished parallel region spin for a while
// before they sleep; on a machine whose cores other processes want, that
// spinning takes the time slices the working threads need, and a run takes ten
// times as long as on one thread. The runtime reads its policy only once, when
// it is loaded, before main; so the program starts itself anew, once, with
// OMP_WAIT_POLICY=PASSIVE added. A user who set OMP_WAIT_POLICY,
// GOMP_SPINCOUNT or OMP_DYNAMIC keeps the runtime exactly as chosen.

namespace waitpolicy {

// Environment variable that marks the second start; its presence stops a
// further start, so the program never starts itself in a loop.
inline constexpr const char* kRestartMarker = "TOVRANE_PASSIVE_WAIT_RESTART";

// True when the user has set OMP_WAIT_POLICY, GOMP_SPINCOUNT or OMP_DYNAMIC.
bool UserChoseWaiting();

// First thing in main. Without a user's choice and without the marker: sets
// OMP_WAIT_POLICY=PASSIVE and the marker and starts the executable anew with
// the same arguments; returns only when that start failed (the run goes on as
// it is, with both variables removed again). On the second start (the marker
// set) the runtime has read the passive policy: both variables are removed,
// so that the process and what it starts see the user's own environment.
void StartWithPassiveWaiting(const char* const* argv);

}  // namespace waitpolicy
