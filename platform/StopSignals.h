#pragma once
#include <string>
// SIGINT (Ctrl-C) and SIGTERM as a request to stop, like the stop file: the
// handler only records the signal, and the run loop, which polls the record
// where it looks for the stop file, ends the run cleanly. The handler also
// gives both signals back their default action, so that a second signal ends
// the process at once; before it does, it removes the lock files registered
// below (and their folders when those are left empty), which a lock's own
// release would have removed.

namespace platform {

// Installs the handler for SIGINT and SIGTERM. A signal that the process was
// started with ignored (a background job of a shell, nohup) stays ignored.
// SIGPIPE is ignored: a reader of the output that goes away (Ctrl-C on
// `tovrane ... | tee log`) makes writes fail instead of killing the process
// with its lock and half-written files; see RequestStopForClosedOutput.
// False when the system refused a handler.
[[nodiscard]] bool InstallStopSignalHandlers();

// Records SIGPIPE as the received stop signal when no other came first: the
// standard output was closed, so the run stops as for SIGINT.
void RequestStopForClosedOutput();

// The number of the first stop signal received since the handlers were
// installed (SIGINT or SIGTERM), 0 when none came.
int ReceivedStopSignal();

// Gives SIGINT and SIGTERM their default action and forgets a received signal.
void RemoveStopSignalHandlers();

// Registers a file that a second stop signal removes, and a folder (may be
// empty: none) that it then removes when nothing else is in it. The paths are
// copied into storage the signal handler can read; a path of 4095 bytes or
// more is not taken. Returns the registration, -1 when none was made (all
// slots in use, path too long).
int RegisterSignalCleanup(const std::string& file, const std::string& folder);
// Drops a registration (from RegisterSignalCleanup; -1 is ignored).
void UnregisterSignalCleanup(int registration);

// The signal's short name ("SIGINT", "SIGTERM", "SIGPIPE"), "another signal"
// for any other.
const char* StopSignalName(int signal);

}  // namespace platform
