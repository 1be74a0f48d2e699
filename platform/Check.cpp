/*
 * Turns a failed check into one line of text, thrown as a RunError.
 */
#include "platform/Check.h"

namespace tovrane {

void FailCheck(const char* condition, const std::string& what, const char* file, int line) {
  std::string text = std::string("ERROR(1999): check failed: ") + condition;
  // An empty what adds no parentheses.
  if (!what.empty()) text += " (" + what + ")";
  text += std::string(" at ") + file + ":" + std::to_string(line);
  throw RunError(text);
}

}  // namespace tovrane
