/*
 * Routes solver lines through one swappable function pointer.
 */
#include "vesasolver/kernels/SolverLog.h"

#include <atomic>
#include <iostream>

namespace {

void WriteToStandardOutput(const std::string& line) { std::cout << line << std::endl; }

// Never null, so SolverLog calls it unchecked; atomic because threads may log during a swap.
std::atomic<SolverLogSink> gSink{&WriteToStandardOutput};

}  // namespace

void SetSolverLogSink(SolverLogSink sink) { gSink.store(sink ? sink : &WriteToStandardOutput); }

void SolverLog(const std::string& line) { gSink.load()(line); }
