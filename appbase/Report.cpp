/*
 * Turns one call into an event-log line and a console line. Report has BuildEventData pull the
 * type, code and parameters out of the message as JSON text, passes that text to the log when one
 * is open, then prints the message. LogEvent parses the JSON text again so that it nests as an
 * object inside the event. A failed write to the log is not thrown; its reason is kept for
 * LastWriteFailure.
 */
#include "appbase/Report.h"

#include <boost/regex.hpp>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "json/JsonNode.h"
#include "platform/FileSystem.h"
#include "platform/LocalTime.h"
#include "platform/StopSignals.h"

// Report reads this pointer without a lock, so it has to be assigned before other threads start
// reporting.
std::shared_ptr<w4Log> ApplicationLog;

namespace {

// Group 1 of every non-overlapping match of `pattern`, left to right.
std::vector<std::string> CollectMatches(const std::string& text, const boost::regex& pattern) {
  std::vector<std::string> found;
  for (boost::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = platform::LocalTime(now);
  char buffer[64] = {0};
  std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %X", &local);
  return buffer;
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const std::string::size_type first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const std::string::size_type last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

w4Log::w4Log(const std::string& path) : mPath(path) {
  // Each run starts with an empty log; a path that cannot be opened loses
  // the events silently.
  std::ofstream truncate(mPath, std::ios::out | std::ios::trunc);
}

w4Log::~w4Log() = default;

void w4Log::LogEvent(const std::string& why, const std::string& what, const std::string& where,
                     const std::string& data) {
  // Held until the append is finished, so events from several threads do not interleave within the
  // file.
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::string line;
  try {
    JsonNodeRef event(JsonType::Object);
    event->AddString("when", LocalTimeText());
    event->AddString("why", why);
    event->AddString("what", what);
    event->AddString("where", where);
    if (!data.empty()) {
      try {
        event->AddChild("data", JsonParseText(Trim(data)));
      } catch (const std::invalid_argument&) {
        // Unreadable data is dropped from this one event.
      }
    }
    line = event->WriteCompact();
  } catch (const std::exception&) {
    return;
  }
  // One event is one line, whatever its texts hold.
  line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
  line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
  // A stream records that it failed but not why, so errno is cleared here to keep an older error
  // from being given as the reason.
  errno = 0;
  std::ofstream file(mPath, std::ios::out | std::ios::app);
  file << line << '\n';
  file.close();
  mLastWriteFailure.clear();
  // close() flushes the buffered line, so only after it does the stream state cover opening,
  // writing and closing alike.
  if (file.fail()) {
    mLastWriteFailure = errno != 0 ? platform::SystemErrorText(errno) : std::string("the event could not be written");
  }
}

std::string w4Log::LastWriteFailure() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mLastWriteFailure;
}

std::string BuildEventData(const std::string& message) {
  if (message.empty()) return std::string();
  try {
    // The patterns are compiled once, on the first call that gets here, and reused afterwards;
    // matching does not alter them.
    static const boost::regex typePattern("(.*?)\\(");
    static const boost::regex codePattern("\\((.*?)\\)");
    static const boost::regex parameterPattern("\\[(.*?)\\]");

    // The lazy pattern stops at the first "(", so "ERROR(1058): text [value]" gives the type
    // "ERROR", the code "1058" and one parameter, "value".
    const std::vector<std::string> types = CollectMatches(message, typePattern);
    if (types.empty()) return std::string();
    const std::vector<std::string> codes = CollectMatches(message, codePattern);
    if (codes.empty()) return std::string();
    const std::vector<std::string> parameters = CollectMatches(message, parameterPattern);

    JsonNodeRef data(JsonType::Object);
    data->mName = "data";
    data->AddString("type", types.front());
    data->AddString("code", codes.front());
    if (!parameters.empty()) {
      JsonNode* list = data->AddArray("parameters");
      for (const std::string& parameter : parameters) list->AddString("", parameter);
    }
    data->AddString("context", "tovrane");
    data->AddString("message", message);
    return data->WriteCompact();
  } catch (const std::exception&) {
    return std::string();
  }
}

void Report(const std::string& why, const std::string& what, const std::string& where,
            const std::string& message) {
  const std::string data = BuildEventData(message);
  // The log comes first, so the event is handed over even when standard output is already closed.
  if (ApplicationLog) ApplicationLog->LogEvent(why, what, where, data);
  if (!message.empty()) {
    errno = 0;
    // endl flushes at once, so a write error shows in the check below while errno still belongs to
    // this line.
    std::cout << message << std::endl;
    if (!std::cout) {
      // A reader that went away (the far end of a pipe) stops the run as a
      // signal does; the stream is cleared so later lines are still tried.
      if (errno == EPIPE) platform::RequestStopForClosedOutput();
      std::cout.clear();
    }
  }
}
