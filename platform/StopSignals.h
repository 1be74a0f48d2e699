#pragma once
// SIGINT (Ctrl-C) and SIGTERM as a request to stop, like the stop file: the
// handler only records the signal, and the run loop, which polls the record
// where it looks for the stop file, ends the run cleanly. The handler also
// gives both signals back their default action, so that a second signal ends
// the process at once.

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

// The signal's short name ("SIGINT", "SIGTERM", "SIGPIPE"), "another signal"
// for any other.
const char* StopSignalName(int signal);

}  // namespace platform
