#pragma once
// Between two iterations of a solve the calling thread's team follows the cores
// that other processes leave free (platform/LoadWatch.h), so that a burst of
// load that starts during a long solve shrinks its team instead of leaving
// threads to wait at every barrier for a thread that is not running, and the
// team grows again when the burst ends. Nothing changes when the solve follows
// nothing (no ScopedSolveTeam, or the user chose the OpenMP waiting). The
// results do not depend on the team size (fixed chunks, fixed reduction order).
#include <omp.h>

#include "platform/LoadWatch.h"

inline void FollowFreeCores() {
  const int current = omp_get_max_threads();
  const int team = platform::FollowedTeam(current);
  if (team > 0 && team != current) omp_set_num_threads(team);
}
