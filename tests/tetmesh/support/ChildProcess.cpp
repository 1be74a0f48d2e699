// Runs a piece of a test in a new process of the same test program, so that a
// test can show that its result does not depend on the state of the process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tetmesh/support/MesherFixtures.h"

namespace meshertest {

namespace {

constexpr const char* kChildCallVariable = "TOVRANE_TEST_CHILD_CALL";
constexpr const char* kChildOutputVariable = "TOVRANE_TEST_CHILD_OUTPUT";
// The child's exit status once it has written its text; any other status
// (a failed test ending before the call, a crash) is a failed child.
constexpr int kChildWrote = 42;

// The number of this call of InChildProcess within the running test, from 1.
int CallOfRunningTest(std::string& testName) {
  static std::string last;
  static int calls = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  testName = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
  if (testName != last) {
    last = testName;
    calls = 0;
  }
  return ++calls;
}

}  // namespace

std::string InChildProcess(const std::function<std::string()>& make) {
  std::string testName;
  const int call = CallOfRunningTest(testName);
  if (const char* wanted = std::getenv(kChildCallVariable)) {
    // This process is the child: the wanted call writes its text and ends the
    // process; the calls before it are the parent's business and return
    // nothing (what the child's test then checks is never reported).
    if (std::atoi(wanted) != call) return std::string();
    const char* path = std::getenv(kChildOutputVariable);
    const std::string text = make();
    std::FILE* out = path ? std::fopen(path, "wb") : nullptr;
    if (!out) _exit(2);
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) _exit(2);
    _exit(kChildWrote);
  }
  if (testName.empty()) return "child failed";

  // The child is a new process of this test program that runs only this test,
  // on one thread, up to this call: a fresh address space and no state of
  // the parent, and no fork of a process whose other threads may hold locks.
  char pattern[] = "/tmp/tovrane-child-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) return "child failed";
  close(fd);
  const std::string output = pattern;
  const std::string filter = "--gtest_filter=" + testName;
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string text = "child failed";
  if (length > 0) {
    self[length] = '\0';
    // The child's environment is this one with the child's settings, made
    // before the fork: between fork and exec only async-signal-safe calls.
    std::vector<std::string> settings = {std::string(kChildCallVariable) + "=" + std::to_string(call),
                                         std::string(kChildOutputVariable) + "=" + output,
                                         "OMP_NUM_THREADS=1"};
    std::vector<char*> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const bool replaced = entry.rfind(std::string(kChildCallVariable) + "=", 0) == 0 ||
                            entry.rfind(std::string(kChildOutputVariable) + "=", 0) == 0 ||
                            entry.rfind("OMP_NUM_THREADS=", 0) == 0;
      if (!replaced) environment.push_back(*e);
    }
    for (std::string& s : settings) environment.push_back(s.data());
    environment.push_back(nullptr);
    char* const arguments[] = {self, const_cast<char*>(filter.c_str()), nullptr};
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execve(self, arguments, environment.data());
      _exit(3);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
        WEXITSTATUS(status) == kChildWrote) {
      std::ifstream in(output, std::ios::binary);
      std::ostringstream read;
      read << in.rdbuf();
      text = read.str();
    }
  }
  std::remove(output.c_str());
  return text;
}

}  // namespace meshertest
