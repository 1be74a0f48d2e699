#pragma once

#include <iosfwd>
#include <string>

// Exception of the mesh library: where it was thrown and what went wrong. Thrown by
// value; the entry table catches everything, so no code catches it by type.
class MMeshException {
 public:
  MMeshException(const char* file, int line);
  virtual ~MMeshException();

  // Four lines, each flushed: name, details, "At Line <line>", "In File <file>".
  virtual void PrintMessage(std::ostream& out) const;
  virtual void SetName();
  virtual void SetDetails();

  std::string file;
  std::string line;
  std::string details;
  std::string name;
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
