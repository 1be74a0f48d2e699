#pragma once
// The one reporting call of the program and the JSON-lines event log behind it.
#include <memory>
#include <mutex>
#include <string>

// Event log: every event is appended as one compact JSON object per line. The
// file is truncated once when the log is created and opened per event, so
// each event is complete on disk when LogEvent returns.
class w4Log {
 public:
  explicit w4Log(const std::string& path);
  ~w4Log();

  void LogEvent(const std::string& why, const std::string& what, const std::string& where,
                const std::string& data);
  const std::string& Path() const { return mPath; }
  // The system's reason the latest event could not be appended whole; empty
  // when it was.
  std::string LastWriteFailure() const;

 private:
  std::string mPath;
  std::string mLastWriteFailure;
  mutable std::recursive_mutex mMutex;
};

// The process-wide event log; null until the application start-up opens one.
extern std::shared_ptr<w4Log> ApplicationLog;

// Splits a message in the error-text form ("ERROR(1058): text [value]") into
// its type, code and bracketed parameters as a compact JSON object; empty when
// the message holds no code in parentheses.
std::string BuildEventData(const std::string& message);

// Writes one event to the log (when open) and the message, when not empty, as
// a line on standard output.
void Report(const std::string& why, const std::string& what, const std::string& where,
            const std::string& message);
