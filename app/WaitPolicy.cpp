#include "app/WaitPolicy.h"

#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace waitpolicy {

namespace {

constexpr const char* kWaitPolicy = "OMP_WAIT_POLICY";
constexpr const char* kPassive = "PASSIVE";

void RemoveOwnVariables() {
  platform::RemoveEnvironment(kWaitPolicy);
  platform::RemoveEnvironment(kRestartMarker);
}

}  // namespace

bool UserChoseWaiting() {
  return platform::FindEnvironment(kWaitPolicy).has_value() ||
         platform::FindEnvironment("GOMP_SPINCOUNT").has_value() ||
         platform::FindEnvironment("OMP_DYNAMIC").has_value();
}

void StartWithPassiveWaiting(const char* const* argv) {
  if (platform::FindEnvironment(kRestartMarker).has_value()) {
    RemoveOwnVariables();
    return;
  }
  if (UserChoseWaiting()) return;
  if (platform::SetEnvironment(kWaitPolicy, kPassive) && platform::SetEnvironment(kRestartMarker, "1")) {
    platform::ReExecute(argv);
  }
  RemoveOwnVariables();
}

}  // namespace waitpolicy
