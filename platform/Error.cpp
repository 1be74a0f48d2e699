#include "platform/Error.h"

#include <cctype>


namespace tovrane {

int ErrorCodeOf(const std::string& text) {
  static const std::string kPrefix = "ERROR(";
  if (text.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
  int code = 0;
  std::size_t i = kPrefix.size();
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (i - kPrefix.size() >= 9) return -1;  // more digits than any code has
    code = code * 10 + (text[i] - '0');
  }
  if (i == kPrefix.size() || i >= text.size() || text[i] != ')') return -1;
  return code;
}

Error::Error(const std::string& message, int exitStatus)
    : mMessage(message), mCode(ErrorCodeOf(message)), mExitStatus(exitStatus) {}

RunError::RunError(const std::string& message)
    : std::runtime_error(message),
      Error(message, message.find("CUDA") != std::string::npos ? kExitDeviceFailed : kExitFailed) {}

ObjectiveError::ObjectiveError(const std::string& message)
    : std::out_of_range(message), Error(message, kExitObjectiveFailed) {}

DisconnectedError::DisconnectedError(const std::string& message)
    : std::domain_error(message), Error(message, kExitFailed) {}

}  // namespace tovrane
