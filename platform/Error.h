#pragma once
// The failures that end a run. Each carries its text ("ERROR(NNNN): ..."), the
// code NNNN read from that text and the exit status of the process; main maps
// every one of them through this one interface. Defined here, in the lowest
// layer, so that every library fails in this one way. The named types are also the
// standard exceptions that callers have always caught (an objective failure is
// a std::out_of_range), while a library's own standard exception is none of
// them and ends the run as an unexpected error.
#include <stdexcept>
#include <string>

namespace tovrane {

// Exit statuses of the process.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitObjectiveFailed = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitDeviceFailed = 4;

// The NNNN of a text that begins "ERROR(NNNN)"; -1 for any other text.
int ErrorCodeOf(const std::string& text);

// What every failure that ends a run carries. Not a std::exception itself, so
// that each named type below has exactly one standard base.
class Error {
 public:
  virtual ~Error() = default;
  const std::string& Message() const noexcept { return mMessage; }
  int Code() const noexcept { return mCode; }
  int ExitStatus() const noexcept { return mExitStatus; }

 protected:
  Error(const std::string& message, int exitStatus);

 private:
  std::string mMessage;
  int mCode;
  int mExitStatus;
};

// A run that cannot go on: bad input, a failed set-up or step. Exit status 2,
// or 4 when the text names the device ("CUDA").
class RunError : public std::runtime_error, public Error {
 public:
  explicit RunError(const std::string& message);
};

// The objective cannot be reached. Exit status 1; main adds ERROR(1060).
class ObjectiveError : public std::out_of_range, public Error {
 public:
  explicit ObjectiveError(const std::string& message);
};

// A step lost a connection the objective needs (ports cut off from the
// shape). The run loop keeps the last completed state and ends the run as an
// objective failure; should it reach main unchanged, exit status 2.
class DisconnectedError : public std::domain_error, public Error {
 public:
  explicit DisconnectedError(const std::string& message);
};

// A library refuses its arguments: a grid, a list or a code outside what it
// can work on. Still the std::invalid_argument that callers catch; exit
// status 2, or 4 when the text names the device ("CUDA").
class InvalidArgumentError : public std::invalid_argument, public Error {
 public:
  explicit InvalidArgumentError(const std::string& message);
};

// A size beyond what a library can index (a grid over 2^31 cells). Still a
// std::length_error; exit status 2.
class LengthError : public std::length_error, public Error {
 public:
  explicit LengthError(const std::string& message);
};

// A program fault: a library used against its own rules (a call before its
// set-up, a missing registration, a device call without device code). Still a
// std::logic_error; exit status 2, or 4 when the text names the device.
class LogicError : public std::logic_error, public Error {
 public:
  explicit LogicError(const std::string& message);
};

// Exhausted memory stays std::bad_alloc, as operator new throws it anywhere;
// the run loop turns it into its ERROR(1065) run error.

// Turns a failed return value (false, 0, null) into the error of type E with
// `message`; the call sites where the solver, the mesh library, the study
// import and the facade hand their results to the run.
template <class E = RunError, class Result>
void Require(const Result& result, const std::string& message) {
  if (!result) throw E(message);
}

}  // namespace tovrane
