#pragma once
// How long idle OpenMP threads spin before they sleep. Without a setting of
// the user's, the runtime lets the threads of a finished parallel region spin
// for 300,000 rounds before they sleep; on a machine whose cores other
// processes want, that spinning takes the time slices the working threads
// need. Sleeping at once (the passive policy) costs a wake-up at every one of
// the many short parallel regions of an iteration and made the example three
// times slower on a quiet machine; a spin of 100,000 rounds keeps the quiet
// machine's speed, and on a busy one every iteration's team is cut to the free
// cores anyway (IterationTeam), so few threads wait at all. The runtime reads
// its spin count only once, when it is loaded, before main; so the program
// starts itself anew, once, with GOMP_SPINCOUNT set. A user who set
// OMP_WAIT_POLICY, GOMP_SPINCOUNT or OMP_DYNAMIC keeps the runtime exactly as
// chosen.

namespace waitpolicy {

// Environment variable that marks the second start; its presence stops a
// further start, so the program never starts itself in a loop.
inline constexpr const char* kRestartMarker = "TOVRANE_WAIT_POLICY_RESTART";

// The spin count the program runs with when the user chose none.
inline constexpr const char* kSpinCount = "100000";

// First thing in main. Without a user's choice and without the marker: sets
// GOMP_SPINCOUNT and the marker and starts the executable anew with the same
// arguments; returns only when that start failed (the run goes on as it is,
// with both variables removed again). On the second start (the marker set) the
// runtime has read the spin count: both variables are removed, so that the
// process and what it starts see the user's own environment.
void StartWithShortSpinning(const char* const* argv);

}  // namespace waitpolicy
