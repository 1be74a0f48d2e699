/*
 * Follows an event from Report to its two destinations: the message goes to standard output, and a
 * JSON object on a line of its own goes to the w4Log file. BuildEventData turns coded message
 * texts into the "data" part of that object. Report finds the log through the shared
 * ApplicationLog pointer, so a test that sets it has to reset it; other tests use a w4Log of their
 * own directly.
 */
#include "appbase/Report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <regex>
#include <thread>

#include "platform/StopSignals.h"
#include "tests/app/TestSupport.h"

using testsupport::ReadLines;
using testsupport::TempDir;

TEST(Report, BuildEventDataSplitsErrorTexts) {
  const struct {
    const char* message;
    const char* data;
  } cases[] = {
      {"", ""},
      {"Using GPU", ""},
      {"Maximum iterations [150]", ""},  // brackets but no code
      {"ERROR(1016 unclosed", ""},
      {"ERROR(1016): InitializeTopoOptModel failed",
       R"({"type":"ERROR","code":"1016","context":"tovrane","message":"ERROR(1016): InitializeTopoOptModel failed"})"},
      {"ERROR(2011): x - [a] [b]",
       R"({"type":"ERROR","code":"2011","parameters":["a","b"],"context":"tovrane","message":"ERROR(2011): x - [a] [b]"})"},
      {"ERROR(1058): invalid [1,2,3] (datum), outside domain",
       R"({"type":"ERROR","code":"1058","parameters":["1,2,3"],"context":"tovrane","message":"ERROR(1058): invalid [1,2,3] (datum), outside domain"})"},
      {"WARNING(7): path [a/b]",
       R"({"type":"WARNING","code":"7","parameters":["a\/b"],"context":"tovrane","message":"WARNING(7): path [a\/b]"})"},
  };
  // Data needs a closed code in parentheses; brackets alone give none. Each bracketed group is one
  // parameter, so "[1,2,3]" stays the single text "1,2,3", and without groups the "parameters" key
  // is left out. Slashes are written as "\/".
  for (const auto& c : cases) EXPECT_EQ(BuildEventData(c.message), c.data) << c.message;
}

TEST(Report, EventLogLinesAreCompactObjects) {
  TempDir dir("report");
  const std::string path = dir.File("events.jsonl");
  {
    std::ofstream(path) << "stale content\n";
  }
  ApplicationLog = std::make_shared<w4Log>(path);
  EXPECT_TRUE(ReadLines(path).empty());  // truncated at creation

  testing::internal::CaptureStdout();
  Report("info", "limit", "150", "Maximum iterations [150]");
  Report("zyr", "line one\r\nline two", "", "");  // no message: log only
  Report("error", "ERROR(2011): bad [x]", "", "ERROR(2011): bad [x]");
  Report("info", "path", "Ünïcode/ß", "");
  const std::string out = testing::internal::GetCapturedStdout();
  // The pointer is global: left set, it would keep the log in use after this test's folder is
  // gone.
  ApplicationLog.reset();

  EXPECT_EQ(out, "Maximum iterations [150]\nERROR(2011): bad [x]\n");
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 4u);
  // Only the shape of the time stamp is checked, as its value differs from run to run.
  const std::regex when(R"(^\{"when":"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}",)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_search(line, when)) << line;
  EXPECT_NE(lines[0].find(R"("why":"info","what":"limit","where":"150"})"), std::string::npos) << lines[0];
  // Line breaks inside texts are escaped, never raw.
  EXPECT_NE(lines[1].find(R"("what":"line one\r\nline two")"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(R"("data":{"type":"ERROR","code":"2011","parameters":["x"])"), std::string::npos)
      << lines[2];
  // UTF-8 text is kept as it is.
  EXPECT_NE(lines[3].find("\"where\":\"Ünïcode\\/ß\""), std::string::npos) << lines[3];
}

TEST(Report, ConcurrentEventsNeverInterleave) {
  TempDir dir("report-threads");
  const std::string path = dir.File("events.jsonl");
  w4Log log(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      // Thread t writes 200 copies of one letter, for example "c" for t = 2, so a mixture of two
      // events shows up in the text.
      for (int i = 0; i < 50; ++i) log.LogEvent("info", std::string(200, static_cast<char>('a' + t)), "", "");
    });
  }
  for (auto& thread : threads) thread.join();
  // The log is still open here, so events must reach the file without waiting for it to be closed.
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 200u);
  // One captured letter plus 199 repeats of it makes the 200 written; a letter from another thread
  // or a split line breaks the match.
  const std::regex whole(R"(^\{"when":"[^"]+","why":"info","what":"([a-d])\1{199}","where":""\}$)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(Report, UnreadableDataIsDropped) {
  TempDir dir("report-data");
  const std::string path = dir.File("events.jsonl");
  w4Log log(path);
  log.LogEvent("info", "w", "x", "not json");
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 1u);
  // The event itself is still logged; only its "data" key is missing.
  EXPECT_EQ(lines[0].find("\"data\""), std::string::npos);
}

// With the stop handlers installed a closed standard output (the far end of a
// pipe gone) neither kills the process nor goes unnoticed: the line's write
// fails and the run is asked to stop as for SIGINT.
TEST(Report, ClosedStandardOutputRequestsAStop) {
  // Runs in a child process, because the signal handlers and the replaced standard output would
  // affect the other tests. Closing the read end before the write leaves the pipe without a
  // reader, which raises SIGPIPE. The flush beforehand sends earlier buffered text to the old
  // output, so that only the reported line meets the broken pipe. Exit codes 10 to 13 tell which
  // step failed, and _exit leaves without the normal cleanup and its flushing of streams.
  EXPECT_EXIT(
      {
        if (!platform::InstallStopSignalHandlers()) _exit(10);
        int ends[2];
        if (pipe(ends) != 0) _exit(11);
        close(ends[0]);
        std::cout.flush();
        if (dup2(ends[1], STDOUT_FILENO) < 0) _exit(12);
        Report("info", "test", "", "a line nobody reads");
        if (platform::ReceivedStopSignal() != SIGPIPE) _exit(13);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
