/*
 * Checks the version value: the library's own number, reading a version from text, equality and
 * ordering. Parse reports success through its result and writes the three numbers in either case,
 * so a caller must look at the result before using them. Comparisons work on the numbers, with
 * major before minor before patch.
 */
#include "Obrentis/base/ObrentisVersion.h"

#include <gtest/gtest.h>

#include <string>

using namespace obrentis;

TEST(ObrentisVersion, LibraryVersion) {
  const ObrentisVersion library = GetLibraryVersion();
  EXPECT_EQ(library.mMajor, 14);
  EXPECT_EQ(library.mMinor, 12);
  EXPECT_EQ(library.mPatch, 0);
  EXPECT_EQ(library.mText, "14.12.0");
}

TEST(ObrentisVersion, Parse) {
  struct Case {
    std::string text;
    bool ok;
    int major, minor, patch;
  };
  // A leading blank, a plus or minus sign, and a trailing dot or letters are tolerated, but a
  // fourth number is not. 2147483647 is the largest 32-bit int; one more is refused instead of
  // wrapping round.
  const Case cases[] = {
      {"14.12.0", true, 14, 12, 0},
      {"14.12.0.", true, 14, 12, 0},
      {" 14.+12.0x", true, 14, 12, 0},
      {"-1.2.3", true, -1, 2, 3},
      {"2147483647.0.0", true, 2147483647, 0, 0},
      {"14.12", false, -1, -1, -1},
      {"14.12.0.1", false, -1, -1, -1},
      {"", false, -1, -1, -1},
      {"a.b.c", false, -1, -1, -1},
      {".12.0", false, -1, -1, -1},
      {"14..0", false, -1, -1, -1},
      {"14.12.x", false, -1, -1, -1},
      {"14.2147483648.0", false, -1, -1, -1},
      {"99999999999999999999.0.0", false, -1, -1, -1},
  };
  for (const Case& c : cases) {
    // Starting from 1, 2, 3 shows that a failed Parse overwrites old numbers with -1 instead of
    // leaving them or a half-read version behind.
    ObrentisVersion version(1, 2, 3);
    EXPECT_EQ(version.Parse(c.text), c.ok) << c.text;
    EXPECT_EQ(version.mMajor, c.major) << c.text;
    EXPECT_EQ(version.mMinor, c.minor) << c.text;
    EXPECT_EQ(version.mPatch, c.patch) << c.text;
    // Parse sets the numbers only; the caller owns the text.
    EXPECT_EQ(version.mText, "1.2.3") << c.text;
  }
}

TEST(ObrentisVersion, EqualityIgnoresText) {
  ObrentisVersion parsed;
  ASSERT_TRUE(parsed.Parse(" 14.12.0abc"));
  parsed.mText = " 14.12.0abc";
  EXPECT_TRUE(parsed == GetLibraryVersion());
  EXPECT_FALSE(ObrentisVersion(14, 12, 1) == GetLibraryVersion());
  EXPECT_TRUE(ObrentisVersion(14, 12, 1) != GetLibraryVersion());
}

TEST(ObrentisVersion, IsNewerThan) {
  struct Case {
    ObrentisVersion a, b;
    bool newer;
  };
  // A higher major or minor outweighs larger numbers behind it: 14.12.9 is not newer than 14.13.0.
  // Equal versions are not newer either.
  const Case cases[] = {
      {{14, 13, 0}, {14, 12, 9}, true},
      {{15, 0, 0}, {14, 99, 99}, true},
      {{14, 12, 1}, {14, 12, 0}, true},
      {{14, 12, 0}, {14, 12, 0}, false},
      {{14, 12, 9}, {14, 13, 0}, false},
      {{13, 99, 99}, {14, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.IsNewerThan(c.b), c.newer) << c.a.mText << " vs " << c.b.mText;
}
