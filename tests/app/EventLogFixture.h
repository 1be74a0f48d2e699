#pragma once
// A test fixture that opens the application's event log in a fresh folder for
// each test and closes it again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appbase/Report.h"
#include "tests/app/TestSupport.h"

namespace testsupport {

class EventLogFixture : public testing::Test {
 protected:
  // `tag` names the temporary folder of the log.
  explicit EventLogFixture(const std::string& tag) : mDir(tag) {}

  void SetUp() override { ApplicationLog = std::make_shared<w4Log>(mDir.File("events.jsonl")); }
  void TearDown() override { ApplicationLog.reset(); }
  // The lines the log holds so far.
  std::vector<std::string> Lines() const { return ReadLines(mDir.File("events.jsonl")); }

  TempDir mDir;
};

}  // namespace testsupport
