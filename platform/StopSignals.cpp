#include "platform/StopSignals.h"

#include <signal.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<int> gReceived{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

void SetDefaultAction(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Only async-signal-safe work: a lock-free store and sigaction.
void OnStopSignal(int signal) {
  int none = 0;
  gReceived.compare_exchange_strong(none, signal);
  for (const int s : kStopSignals) SetDefaultAction(s);
}

}  // namespace

bool InstallStopSignalHandlers() {
  bool ok = true;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) ok = false;
  for (const int s : kStopSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0) {
      ok = false;
      continue;
    }
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int other : kStopSignals) sigaddset(&action.sa_mask, other);
    // Interrupted reads and writes start again rather than failing.
    action.sa_flags = SA_RESTART;
    if (sigaction(s, &action, nullptr) != 0) ok = false;
  }
  return ok;
}

int ReceivedStopSignal() { return gReceived.load(); }

void RequestStopForClosedOutput() {
  int none = 0;
  gReceived.compare_exchange_strong(none, SIGPIPE);
}

void RemoveStopSignalHandlers() {
  for (const int s : kStopSignals) SetDefaultAction(s);
  gReceived.store(0);
}

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGPIPE: return "SIGPIPE";
    default: return "another signal";
  }
}

}  // namespace platform
