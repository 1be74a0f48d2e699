#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/LocalTime.h"

namespace {

// Sets the time zone for one test and restores the earlier one.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* earlier = std::getenv("TZ");
    mHad = earlier != nullptr;
    if (mHad) mEarlier = earlier;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (mHad) {
      ::setenv("TZ", mEarlier.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool mHad = false;
  std::string mEarlier;
};

TEST(LocalTime, BreaksAMomentDownInTheSystemTimeZone) {
  // 2001-09-09 01:46:40 UTC, a Sunday, day 251 of its year.
  const std::time_t when = 1000000000;
  {
    const TimeZone utc("UTC0");
    const std::tm t = platform::LocalTime(when);
    EXPECT_EQ(t.tm_year + 1900, 2001);
    EXPECT_EQ(t.tm_mon + 1, 9);
    EXPECT_EQ(t.tm_mday, 9);
    EXPECT_EQ(t.tm_hour, 1);
    EXPECT_EQ(t.tm_min, 46);
    EXPECT_EQ(t.tm_sec, 40);
    EXPECT_EQ(t.tm_wday, 0);
    EXPECT_EQ(t.tm_yday, 251);
  }
  {
    // Three hours west of UTC (POSIX counts the offset westwards): the evening before.
    const TimeZone west("XXX3");
    const std::tm t = platform::LocalTime(when);
    EXPECT_EQ(t.tm_mday, 8);
    EXPECT_EQ(t.tm_hour, 22);
    EXPECT_EQ(t.tm_min, 46);
  }
}

}  // namespace
