#pragma once
// Checks of invariants, the program's two ways to say "this cannot happen":
//
//   TOVRANE_CHECK(condition, what)        always compiled in; a false condition
//                                         throws tovrane::RunError naming the
//                                         condition, `what` and the place, so
//                                         the run ends with an ERROR line and
//                                         exit status 2 instead of going on
//                                         with broken data.
//   TOVRANE_DEBUG_CHECK(condition, what)  the same in builds without NDEBUG
//                                         (Debug, the sanitizer build); in
//                                         optimised builds the condition is
//                                         not evaluated. For checks too costly
//                                         for every run, such as re-walking a
//                                         structure to compare it with an
//                                         incrementally kept copy.
//
// TOVRANE_DEBUG_CHECKS is 1 where the debug checks are compiled in, for state
// that only those checks need (a version counter, a recomputed copy).
#include <string>

#include "platform/Error.h"

namespace tovrane {

// Throws the RunError of a failed check: "ERROR(1999): check failed: <condition>
// (<what>) at <file>:<line>". Kept out of line so that a check costs one branch.
[[noreturn]] void FailCheck(const char* condition, const std::string& what, const char* file, int line);

}  // namespace tovrane

#define TOVRANE_CHECK(condition, what)                                        \
  do {                                                                        \
    if (!(condition)) ::tovrane::FailCheck(#condition, (what), __FILE__, __LINE__); \
  } while (false)

#ifdef NDEBUG
#define TOVRANE_DEBUG_CHECKS 0
// The condition stays visible to the compiler (names it uses count as used and
// must compile) but is never evaluated.
#define TOVRANE_DEBUG_CHECK(condition, what) \
  do {                                       \
    (void)sizeof(!(condition));              \
  } while (false)
#else
#define TOVRANE_DEBUG_CHECKS 1
#define TOVRANE_DEBUG_CHECK(condition, what) TOVRANE_CHECK(condition, what)
#endif
