#pragma once
// Checks the study loads make as they go: a stop signal that has come, and
// input that would be read from outside the project root.
#include <string>

// Text of the error a load checkpoint raises when a stop signal (SIGINT,
// SIGTERM) has come: the run loop, which sees the signal, ends the run with
// "Stopping solver..." instead of reporting it.
inline constexpr const char* kLoadStoppedText = "the study load was stopped by ";

// A checkpoint of the study load, between documents, geometry files and
// region files: raises tovrane::RunError (kLoadStoppedText and the signal's
// name) once a stop signal has come, so that a stop does not wait for the
// rest of the load.
void ThrowIfStopRequested();

// Input of a project is read only from within its root: the fault text
// "lies outside the project root [<root>]" when the path, once links are
// resolved, leads out of `root` (a real path); empty when it stays inside,
// does not exist, or no root is given.
std::string OutsideRootFault(const std::string& path, const std::string& root);
