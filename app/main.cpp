#include "app/Main.h"
#include "app/WaitPolicy.h"
#include "platform/StopSignals.h"

int main(int argc, char** argv) {
  waitpolicy::StartWithShortSpinning(argv);
  // Ctrl-C and SIGTERM stop the run as the stop file does.
  // Without the handlers a signal ends the process as it would by default;
  // the stop file still works.
  static_cast<void>(platform::InstallStopSignalHandlers());
  return TovraneMain(argc, argv);
}
