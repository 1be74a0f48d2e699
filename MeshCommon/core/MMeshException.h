#pragma once

#include <iosfwd>
#include <string>

#include "platform/Error.h"

// Exception of the mesh library: where it was thrown and what went wrong. Thrown by
// value; the entry table catches everything, so no code catches it by type.
// It is one of the run's errors: one that passes a caller other than the entry
// table ends the run with the line "ERROR(1999): <name>: <details> at
// <file>:<line>" and exit status 2.
class MMeshException : public tovrane::Error {
 public:
  MMeshException(const char* file, int line);
  ~MMeshException() override;

  // Four lines, each flushed: name, details, "At Line <line>", "In File <file>".
  virtual void PrintMessage(std::ostream& out) const;
  virtual void SetName();
  virtual void SetDetails();

  std::string file;
  std::string line;
  std::string details;
  std::string name;

 protected:
  // For derived classes: `what` is the run's error text, "<name>: <details>".
  MMeshException(const char* file, int line, const std::string& what);
};

// A required pointer argument of a library routine was null.
class MMeshNULLArgumentException : public MMeshException {
 public:
  MMeshNULLArgumentException(const char* file, int line, const char* routine);
  ~MMeshNULLArgumentException() override;

  void SetName() override;
  void SetDetails() override;

  std::string routine;
};
