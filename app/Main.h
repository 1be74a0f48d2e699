#pragma once
#include "app/RunLoop.h"

// The whole life of the process: options, banner, event log, run loop and
// the mapping of every failure to the exit code (0, 1, 2 or 4). The run
// function is a parameter so that tests can drive each failure kind.
int TovraneMain(int argc, const char* const* argv, RunOptimizationFunction run = &RunOptimization);
