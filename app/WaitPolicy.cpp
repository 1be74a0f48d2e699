#include "app/WaitPolicy.h"

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "vesasolver/solver/SolverTeam.h"

namespace waitpolicy {

namespace {

constexpr const char* kSpinCountVariable = "GOMP_SPINCOUNT";

void RemoveOwnVariables() {
  // Variables that stay set only change the spinning of child processes.
  static_cast<void>(platform::RemoveEnvironment(kSpinCountVariable));
  static_cast<void>(platform::RemoveEnvironment(kRestartMarker));
}

}  // namespace

void StartWithShortSpinning(const char* const* argv) {
  if (platform::FindEnvironment(kRestartMarker).has_value()) {
    RemoveOwnVariables();
    return;
  }
  if (solverteam::UserChoseWaiting()) return;
  if (platform::SetEnvironment(kSpinCountVariable, kSpinCount) && platform::SetEnvironment(kRestartMarker, "1")) {
    // Returns only when the program could not be started again: this
    // process then runs on with the waiting it has.
    static_cast<void>(platform::ReExecute(argv));
  }
  RemoveOwnVariables();
}

}  // namespace waitpolicy
