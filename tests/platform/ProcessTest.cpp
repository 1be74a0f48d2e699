// The process services: environment changes and the stop signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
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

// A second signal ends the process at once; the lock files a run holds, and
// the folders it made for them, go first, as the lock's release would have
// removed them. A lock kept on release is left where it is.
TEST(StopSignals, TheSecondSignalRemovesTheLocksAndTheirFolders) {
  char pattern[] = "/tmp/tovrane-second-signal-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  const std::string made = base + "/study";
  const std::string kept = base + "/DesignOutcomes";
  ASSERT_TRUE(platform::CreateFolders(made));
  ASSERT_TRUE(platform::CreateFolders(kept));
  EXPECT_EXIT(
      {
        platform::FileLock study;
        platform::FileLock outcomes;
        platform::FileLock plain;
        std::string reason;
        if (study.Acquire(made + "/run.lock", reason, platform::FileLock::Cleanup::RemoveFileAndEmptyFolder) !=
                platform::FileLock::Result::Locked ||
            outcomes.Acquire(kept + "/run.lock", reason, platform::FileLock::Cleanup::RemoveFile) !=
                platform::FileLock::Result::Locked ||
            plain.Acquire(base + "/plain.lock", reason) != platform::FileLock::Result::Locked) {
          _exit(10);
        }
        if (!platform::InstallStopSignalHandlers()) _exit(11);
        raise(SIGTERM);
        if (!platform::FileExists(made + "/run.lock")) _exit(12);
        raise(SIGINT);
        _exit(13);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(platform::GetPathKind(made), platform::PathKind::Missing);
  EXPECT_EQ(platform::GetPathKind(kept + "/run.lock"), platform::PathKind::Missing);
  EXPECT_EQ(platform::GetPathKind(kept), platform::PathKind::Folder);
  EXPECT_TRUE(platform::FileExists(base + "/plain.lock"));
  std::filesystem::remove_all(base);
}

// A released lock is no longer the second signal's to remove.
TEST(StopSignals, AReleasedLockIsLeftToWhoeverHoldsItNext) {
  char pattern[] = "/tmp/tovrane-second-signal-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  EXPECT_EXIT(
      {
        std::string reason;
        {
          platform::FileLock lock;
          if (lock.Acquire(base + "/run.lock", reason, platform::FileLock::Cleanup::RemoveFile) !=
              platform::FileLock::Result::Locked) {
            _exit(10);
          }
        }
        // Another holder's lock file of the same name.
        platform::FileLock other;
        if (other.Acquire(base + "/run.lock", reason) != platform::FileLock::Result::Locked) _exit(11);
        if (!platform::InstallStopSignalHandlers()) _exit(12);
        raise(SIGINT);
        raise(SIGINT);
        _exit(13);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_TRUE(platform::FileExists(base + "/run.lock"));
  std::filesystem::remove_all(base);
}
