#pragma once
// Entry of the study import: loads the study named by the run context and
// feeds it into the optimiser facade.
#include <string>

class RunContext;
class ITovrane;

// True when the study was loaded and fed into the facade. Failures of the
// import itself are raised as runtime errors with their own error text.
bool InitializeTopoOptModel(RunContext& context, ITovrane& facade);

// The data-model road alone: loads the study from the project, translates it,
// writes the "first" run-status record and feeds the facade. The context keeps
// the loaded study. Every fault of the study is thrown as a tovrane::RunError.
bool InitializeFromObrentis(RunContext& context, ITovrane& facade);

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
