#pragma once
// Entry of the study import: loads the study named by the run context and
// feeds it into the optimiser facade.
class RunContext;
class ITovrane;

// True when the study was loaded and fed into the facade. Failures of the
// import itself are raised as runtime errors with their own error text.
[[nodiscard]] bool InitializeTopoOptModel(RunContext& context, ITovrane& facade);

// The data-model road alone: loads the study from the project, translates it,
// writes the "first" run-status record and feeds the facade. The context keeps
// the loaded study. Every fault of the study is thrown as a tovrane::RunError.
[[nodiscard]] bool InitializeFromObrentis(RunContext& context, ITovrane& facade);
