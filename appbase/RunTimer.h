#pragma once
// The run timer: measures wall, user and system time from its creation and,
// when destroyed, prints its standard summary line to standard output.
#include <memory>

class RunTimer {
 public:
  RunTimer();
  ~RunTimer();
  RunTimer(const RunTimer&) = delete;
  RunTimer& operator=(const RunTimer&) = delete;

  // Elapsed wall time in seconds.
  double ElapsedSeconds() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
