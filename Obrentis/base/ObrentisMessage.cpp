/*
 * Errors and infos can post themselves on a board while they are built, and PostMessage posts a
 * plain message and hands the code back, so that a caller can post and return in one statement.
 * These paths meet in AddMessage, which runs the callback first and then appends a new object of
 * the class chosen by severity.
 */
#include "Obrentis/base/ObrentisMessage.h"

namespace obrentis {

ObrentisError::ObrentisError(std::int32_t code, std::string text, ObrentisMessageBoard* board)
    : ObrentisMessage(kSeverityError, code, std::move(text)) {
  if (board) board->AddMessage(*this);
}

ObrentisInfo::ObrentisInfo(std::int32_t code, std::string text, ObrentisMessageBoard* board)
    : ObrentisMessage(kSeverityInfo, code, std::move(text)) {
  if (board) board->AddMessage(*this);
}

void ObrentisMessageBoard::AddMessage(const ObrentisMessage& message) {
  if (mCallback) {
    // The copy is of the base class, so its GetKind gives "Message" even when an ObrentisError was
    // posted.
    ObrentisMessage copy;
    copy.Assign(message);
    mCallback(copy);
  }
  std::shared_ptr<ObrentisMessage> stored;
  switch (message.GetSeverity()) {
    case kSeverityError: stored = std::make_shared<ObrentisError>(); break;
    case kSeverityWarning: stored = std::make_shared<ObrentisWarning>(); break;
    default: stored = std::make_shared<ObrentisInfo>(); break;
  }
  // Assign also overwrites the severity: a message of severity 7 is stored as an ObrentisInfo but
  // still reports 7.
  stored->Assign(message);
  mMessages.push_back(std::move(stored));
}

MessageSeverity SeverityOfCode(std::int32_t code) {
  if (code < 0) return kSeverityError;
  if (code > 0) return kSeverityWarning;
  return kSeverityInfo;
}

std::int32_t PostMessage(const BoardPtr& board, std::int32_t severity, std::int32_t code,
                         const std::string& text) {
  if (board) board->AddMessage(ObrentisMessage(severity, code, text));
  return code;
}

std::int32_t PostError(const BoardPtr& board, std::int32_t code, const std::string& text) {
  return PostMessage(board, kSeverityError, code, text);
}

}  // namespace obrentis
