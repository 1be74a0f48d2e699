#include "platform/StopSignals.h"

#include <signal.h>

#include <unistd.h>

#include <atomic>
#include <cstring>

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

// What a second signal removes. A slot is filled while it is not in use and
// then marked in use, so the handler never reads a path being written.
constexpr int kCleanupSlots = 4;
constexpr std::size_t kCleanupPathBytes = 4096;
struct CleanupSlot {
  std::atomic<bool> inUse{false};
  char file[kCleanupPathBytes];
  char folder[kCleanupPathBytes];
};
CleanupSlot gCleanup[kCleanupSlots];
// Slots taken by a registration, which may still be filling them.
std::atomic<bool> gClaimed[kCleanupSlots];
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free flags");

// The second signal: the registered files go (unlink and rmdir are
// async-signal-safe), then the signal is raised again with its default
// action, which ends the process once this handler returns.
void OnSecondSignal(int signal) {
  for (CleanupSlot& slot : gCleanup) {
    if (!slot.inUse.load()) continue;
    ::unlink(slot.file);
    if (slot.folder[0] != '\0') ::rmdir(slot.folder);  // only an empty folder goes
  }
  for (const int s : kStopSignals) SetDefaultAction(s);
  ::raise(signal);
}

// Only async-signal-safe work: a lock-free store and sigaction.
void OnStopSignal(int signal) {
  int none = 0;
  gReceived.compare_exchange_strong(none, signal);
  struct sigaction second {};
  second.sa_handler = &OnSecondSignal;
  sigemptyset(&second.sa_mask);
  for (const int other : kStopSignals) sigaddset(&second.sa_mask, other);
  for (const int s : kStopSignals) sigaction(s, &second, nullptr);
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

int RegisterSignalCleanup(const std::string& file, const std::string& folder) {
  if (file.empty() || file.size() >= kCleanupPathBytes || folder.size() >= kCleanupPathBytes) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    bool expected = false;
    if (!gClaimed[i].compare_exchange_strong(expected, true)) continue;
    CleanupSlot& slot = gCleanup[i];
    std::memcpy(slot.file, file.c_str(), file.size() + 1);
    std::memcpy(slot.folder, folder.c_str(), folder.size() + 1);
    slot.inUse.store(true);
    return i;
  }
  return -1;
}

void UnregisterSignalCleanup(int registration) {
  if (registration < 0 || registration >= kCleanupSlots) return;
  // Out of the handler's sight first, then free to be filled again.
  gCleanup[registration].inUse.store(false);
  gClaimed[registration].store(false);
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
