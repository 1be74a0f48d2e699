// The process services: environment changes and the stop signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/StopSignals.h"

TEST(Process, EnvironmentIsSetReplacedAndRemoved) {
  const char* name = "TOVRANE_PROCESS_TEST_VARIABLE";
  ASSERT_TRUE(platform::RemoveEnvironment(name));  // not set: no failure
  EXPECT_FALSE(platform::FindEnvironment(name).has_value());
  ASSERT_TRUE(platform::SetEnvironment(name, "first"));
  EXPECT_EQ(platform::FindEnvironment(name).value_or(""), "first");
  ASSERT_TRUE(platform::SetEnvironment(name, ""));
  EXPECT_EQ(platform::FindEnvironment(name), std::optional<std::string>(""));
  ASSERT_TRUE(platform::RemoveEnvironment(name));
  EXPECT_FALSE(platform::FindEnvironment(name).has_value());

  for (const char* bad : {"", "A=B"}) {
    EXPECT_FALSE(platform::SetEnvironment(bad, "x")) << bad;
    EXPECT_FALSE(platform::RemoveEnvironment(bad)) << bad;
  }
  EXPECT_FALSE(platform::SetEnvironment(nullptr, "x"));
}

TEST(Process, ReExecuteWithoutArgumentsFailsAndReturns) {
  const char* empty[] = {nullptr};
  EXPECT_FALSE(platform::ReExecute(empty));
  EXPECT_FALSE(platform::ReExecute(nullptr));
}

TEST(StopSignals, FirstSignalIsRecordedAndTheSecondEndsTheProcess) {
  EXPECT_EQ(platform::ReceivedStopSignal(), 0);
  for (const int first : {SIGINT, SIGTERM}) {
    // In a child process: the first signal only sets the record, whichever of
    // the two comes second ends the process with its default action.
    const int second = first == SIGINT ? SIGTERM : SIGINT;
    EXPECT_EXIT(
        {
          if (!platform::InstallStopSignalHandlers()) _exit(10);
          raise(first);
          if (platform::ReceivedStopSignal() != first) _exit(11);
          raise(second);
          _exit(12);
        },
        ::testing::KilledBySignal(second), "")
        << platform::StopSignalName(first);
  }
  EXPECT_STREQ(platform::StopSignalName(SIGINT), "SIGINT");
  EXPECT_STREQ(platform::StopSignalName(SIGTERM), "SIGTERM");
  EXPECT_STREQ(platform::StopSignalName(SIGHUP), "another signal");
}

TEST(StopSignals, HandlersAreRemovedAndAnIgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        // A process started with SIGTERM ignored keeps ignoring it.
        signal(SIGTERM, SIG_IGN);
        if (!platform::InstallStopSignalHandlers()) _exit(10);
        raise(SIGTERM);
        if (platform::ReceivedStopSignal() != 0) _exit(11);
        raise(SIGINT);
        if (platform::ReceivedStopSignal() != SIGINT) _exit(12);
        // Removed handlers forget the record; SIGINT ends the process again.
        platform::RemoveStopSignalHandlers();
        if (platform::ReceivedStopSignal() != 0) _exit(13);
        raise(SIGINT);
        _exit(14);
      },
      ::testing::KilledBySignal(SIGINT), "");
}
