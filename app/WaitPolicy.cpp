#include "app/WaitPolicy.h"

#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace waitpolicy {

namespace {

constexpr const char* kWaitPolicy = "OMP_WAIT_POLICY";
constexpr const char* kSpinCountVariable = "GOMP_SPINCOUNT";

void RemoveOwnVariables() {
  platform::RemoveEnvironment(kSpinCountVariable);
  platform::RemoveEnvironment(kRestartMarker);
}

}  // namespace

bool UserChoseWaiting() {
  return platform::FindEnvironment(kWaitPolicy).has_value() ||
         platform::FindEnvironment(kSpinCountVariable).has_value() ||
         platform::FindEnvironment("OMP_DYNAMIC").has_value();
}

void StartWithShortSpinning(const char* const* argv) {
  if (platform::FindEnvironment(kRestartMarker).has_value()) {
    RemoveOwnVariables();
    return;
  }
  if (UserChoseWaiting()) return;
  if (platform::SetEnvironment(kSpinCountVariable, kSpinCount) && platform::SetEnvironment(kRestartMarker, "1")) {
    platform::ReExecute(argv);
  }
  RemoveOwnVariables();
}

}  // namespace waitpolicy
