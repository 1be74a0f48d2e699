#include "app/WaitPolicy.h"

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "vesasolver/solver/SolverTeam.h"

namespace waitpolicy {

namespace {

constexpr const char* kSpinCountVariable = "GOMP_SPINCOUNT";

void RemoveOwnVariables() {
  platform::RemoveEnvironment(kSpinCountVariable);
  platform::RemoveEnvironment(kRestartMarker);
}

}  // namespace

void StartWithShortSpinning(const char* const* argv) {
  if (platform::FindEnvironment(kRestartMarker).has_value()) {
    RemoveOwnVariables();
    return;
  }
  if (solverteam::UserChoseWaiting()) return;
  if (platform::SetEnvironment(kSpinCountVariable, kSpinCount) && platform::SetEnvironment(kRestartMarker, "1")) {
    platform::ReExecute(argv);
  }
  RemoveOwnVariables();
}

}  // namespace waitpolicy
