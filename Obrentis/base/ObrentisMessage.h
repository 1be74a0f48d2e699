#pragma once
// Messages of the data-model framework and the board that collects them. A failing
// operation posts its message on a board and returns its status code; the caller
// reads the board afterwards.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace obrentis {

enum MessageSeverity : std::int32_t { kSeverityInfo = 0, kSeverityWarning = 1, kSeverityError = 2 };

class ObrentisMessageBoard;

// A plain message: severity, code (a status code or a message number) and text.
class ObrentisMessage {
 public:
  ObrentisMessage() = default;
  ObrentisMessage(std::int32_t severity, std::int32_t code, std::string text)
      : mSeverity(severity), mCode(code), mText(std::move(text)) {}
  virtual ~ObrentisMessage() = default;

  virtual std::string GetKind() const { return "Message"; }

  std::int32_t GetSeverity() const { return mSeverity; }
  std::int32_t GetCode() const { return mCode; }
  std::string GetText() const { return mText; }

  void Assign(const ObrentisMessage& other) {
    mSeverity = other.mSeverity;
    mCode = other.mCode;
    mText = other.mText;
  }

 protected:
  std::int32_t mSeverity = kSeverityInfo;
  std::int32_t mCode = 0;
  std::string mText;
};

// An error (severity 2). Made with a board, it posts itself while it is built.
class ObrentisError : public ObrentisMessage {
 public:
  ObrentisError() : ObrentisMessage(kSeverityError, 0, std::string()) {}
  ObrentisError(std::int32_t code, std::string text, ObrentisMessageBoard* board);
  std::string GetKind() const override { return "Error"; }
};

// A warning (severity 1).
class ObrentisWarning : public ObrentisMessage {
 public:
  ObrentisWarning() : ObrentisMessage(kSeverityWarning, 0, std::string()) {}
  std::string GetKind() const override { return "Warning"; }
};

// An info (severity 0). Made with a board, it posts itself while it is built.
class ObrentisInfo : public ObrentisMessage {
 public:
  ObrentisInfo() : ObrentisMessage(kSeverityInfo, 0, std::string()) {}
  ObrentisInfo(std::int32_t code, std::string text, ObrentisMessageBoard* board);
  std::string GetKind() const override { return "Info"; }
};

// The messages posted, in order, and an optional callback that sees each message
// before it is stored.
class ObrentisMessageBoard {
 public:
  using Callback = std::function<void(const ObrentisMessage&)>;

  // Calls the callback with a plain copy, then stores a message of the class that
  // matches the severity (2 error, 1 warning, anything else info) with the same
  // severity, code and text.
  void AddMessage(const ObrentisMessage& message);

  void SetCallback(Callback callback) { mCallback = std::move(callback); }
  const std::vector<std::shared_ptr<ObrentisMessage>>& GetMessages() const { return mMessages; }
  void Clear() { mMessages.clear(); }

 private:
  std::vector<std::shared_ptr<ObrentisMessage>> mMessages;
  Callback mCallback;
};

using BoardPtr = std::shared_ptr<ObrentisMessageBoard>;

// Error for a negative code, Warning for a positive one, Info for 0.
MessageSeverity SeverityOfCode(std::int32_t code);

// Posts a message on the board when there is one, and returns the code either way.
std::int32_t PostMessage(const BoardPtr& board, std::int32_t severity, std::int32_t code,
                         const std::string& text);
std::int32_t PostError(const BoardPtr& board, std::int32_t code, const std::string& text);

}  // namespace obrentis
