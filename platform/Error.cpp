/*
 * Builds the failures that end a run. Each constructor gives the same text to its standard
 * exception base and to Error, which parses the code from it, while the exit status is either
 * fixed by the type or chosen from the text.
 */
#include "platform/Error.h"

#include <cctype>


namespace tovrane {

int ErrorCodeOf(const std::string& text) {
  static const std::string kPrefix = "ERROR(";
  if (text.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
  int code = 0;
  std::size_t i = kPrefix.size();
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Nine digits reach at most 999999999, which fits an int; a tenth would risk overflow.
    if (i - kPrefix.size() >= 9) return -1;  // more digits than any code has
    code = code * 10 + (text[i] - '0');
  }
  // Rejects empty parentheses, a missing end and stray characters: "ERROR(1060): x" gives 1060,
  // "ERROR(10a)" gives -1.
  if (i == kPrefix.size() || i >= text.size() || text[i] != ')') return -1;
  return code;
}

Error::Error(const std::string& message, int exitStatus)
    : mMessage(message), mCode(ErrorCodeOf(message)), mExitStatus(exitStatus) {}

namespace {

// Exit status of a failure that is no objective failure: 4 when its text names
// the device, else 2.
int RunExitStatus(const std::string& message) {
  // The search is case-sensitive and matches anywhere in the text, so rewording a message can
  // change the exit status.
  return message.find("CUDA") != std::string::npos ? kExitDeviceFailed : kExitFailed;
}

}  // namespace

RunError::RunError(const std::string& message) : std::runtime_error(message), Error(message, RunExitStatus(message)) {}

InvalidArgumentError::InvalidArgumentError(const std::string& message)
    : std::invalid_argument(message), Error(message, RunExitStatus(message)) {}

LengthError::LengthError(const std::string& message)
    : std::length_error(message), Error(message, RunExitStatus(message)) {}

LogicError::LogicError(const std::string& message)
    : std::logic_error(message), Error(message, RunExitStatus(message)) {}

ObjectiveError::ObjectiveError(const std::string& message)
    : std::out_of_range(message), Error(message, kExitObjectiveFailed) {}

DisconnectedError::DisconnectedError(const std::string& message)
    : std::domain_error(message), Error(message, kExitFailed) {}

}  // namespace tovrane
