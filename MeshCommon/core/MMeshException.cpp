/*
 * Builds the mesh library's two exceptions and the texts they carry. The public constructors go
 * through the protected one, which composes the run's error line for tovrane::Error and keeps file
 * and line as strings. SetName and SetDetails then fill the separate members that PrintMessage
 * writes out.
 */
#include "MeshCommon/core/MMeshException.h"

#include <ostream>
#include <string>

namespace {
const char* const kMeshExceptionName = "Mesh Exception";
const char* const kMeshExceptionDetails = "Generic Exception - Details Unknown";
const char* const kNullArgumentName = "NULL argument Exception";
const char* const kNullArgumentDetails = "Passed NULL parameter to function ";

// The run's error text of an exception: its kind and description and where it
// was thrown.
std::string ErrorText(const char* file, int line, const std::string& what) {
  // A null file becomes an empty string, because appending a null char pointer to a std::string is
  // undefined. A null argument in MPoint::SetCoord gives "ERROR(1999): NULL argument Exception:
  // Passed NULL parameter to function MPoint::SetCoord at ", then file, colon and line.
  return "ERROR(1999): " + what + " at " + (file ? file : "") + ":" + std::to_string(line);
}

}  // namespace

MMeshException::MMeshException(const char* file_, int line_)
    : MMeshException(file_, line_, std::string(kMeshExceptionName) + ": " + kMeshExceptionDetails) {}

MMeshException::MMeshException(const char* file_, int line_, const std::string& what)
    : tovrane::Error(ErrorText(file_, line_, what), tovrane::kExitFailed),
      file(file_ ? file_ : ""),
      line(std::to_string(line_)) {
  // Non-virtual calls: the derived constructor sets its own texts afterwards.
  MMeshException::SetName();
  MMeshException::SetDetails();
}

MMeshException::~MMeshException() = default;

void MMeshException::PrintMessage(std::ostream& out) const {
  out << name << std::endl;
  out << details << std::endl;
  out << "At Line " << line << std::endl;
  out << "In File " << file << std::endl;
}

void MMeshException::SetName() { name = kMeshExceptionName; }

void MMeshException::SetDetails() { details = kMeshExceptionDetails; }

MMeshNULLArgumentException::MMeshNULLArgumentException(const char* file_, int line_, const char* routine_)
    : MMeshException(file_, line_,
                     std::string(kNullArgumentName) + ": " + kNullArgumentDetails + (routine_ ? routine_ : "")),
      routine(routine_ ? routine_ : "") {
  // Runs after the base constructor, so these texts replace the generic ones set there. The member
  // routine is already initialised at this point, which SetDetails needs.
  MMeshNULLArgumentException::SetName();
  MMeshNULLArgumentException::SetDetails();
}

MMeshNULLArgumentException::~MMeshNULLArgumentException() = default;

void MMeshNULLArgumentException::SetName() { name = kNullArgumentName; }

void MMeshNULLArgumentException::SetDetails() { details = kNullArgumentDetails + routine; }
