#pragma once
// The solver's one way to say something: every progress, warning and device
// line goes to a sink, which writes it to standard output until the program
// installs its own (the application routes the lines to its report).
#include <sstream>
#include <string>

// Receives one line without its line end. Called from the solver's threads.
using SolverLogSink = void (*)(const std::string& line);

// Installs the sink; null restores the default (the line on standard output).
void SetSolverLogSink(SolverLogSink sink);

// Hands one line to the installed sink.
void SolverLog(const std::string& line);

// Collects one line with stream formatting and hands it to the sink when the
// statement ends: SolverLine() << "#" << iterations << " Residual: " << r;
class SolverLine {
 public:
  SolverLine() = default;
  SolverLine(const SolverLine&) = delete;
  SolverLine& operator=(const SolverLine&) = delete;
  ~SolverLine() { SolverLog(mText.str()); }

  template <class T>
  SolverLine& operator<<(const T& value) {
    mText << value;
    return *this;
  }

 private:
  std::ostringstream mText;
};
