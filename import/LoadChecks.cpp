/*
 * Guards for a study load: one throws once a stop signal is recorded, the other returns a fault
 * text and leaves the refusal to its caller.
 */
#include "import/LoadChecks.h"

#include "appbase/Error.h"
#include "platform/FileSystem.h"
#include "platform/StopSignals.h"

std::string OutsideRootFault(const std::string& path, const std::string& root) {
  if (root.empty()) return std::string();
  // Links are resolved first, since a path spelled inside the root can still lead out through one.
  const std::string real = platform::RealPath(path);
  if (real.empty() || platform::IsWithinFolder(root, real)) return std::string();
  return "lies outside the project root [" + root + "]";
}

void ThrowIfStopRequested() {
  const int signal = platform::ReceivedStopSignal();
  if (signal != 0) throw tovrane::RunError(std::string(kLoadStoppedText) + platform::StopSignalName(signal));
}
