/*
 * Checks the small text helpers for suffixes, lower case and splitting at dots, mostly at their
 * edges: empty text, a null pointer, bytes outside ASCII and dots at either end.
 */
#include "Obrentis/base/ObrentisTextHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace obrentis;

TEST(ObrentisTextHelpers, EndsWith) {
  struct Case {
    std::string text, suffix;
    bool result;
  };
  // A suffix may be the whole text, but an empty suffix never matches, not even empty text.
  const Case cases[] = {
      {"a.relationships.json", ".json", true},
      {"a.relationships.json", "a.relationships.json", true},
      {"a.json", ".JSON", false},
      {"a.json", "", false},
      {"", "", false},
      {"json", ".json", false},
      {"a.jsonx", ".json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EndsWith(c.text, c.suffix), c.result) << c.text << " / " << c.suffix;
}

TEST(ObrentisTextHelpers, ToLowerChangesAsciiLettersOnly) {
  EXPECT_EQ(ToLower(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(ToLower("DesignOutcomes_09-@[Z]"), "designoutcomes_09-@[z]");
  // The bytes of a UTF-8 capital and a lone 0xC0 stay unchanged.
  EXPECT_EQ(ToLower(std::string("\xC3\x84" "B\xC0")), "\xC3\x84" "b\xC0");
  EXPECT_EQ(ToLower(std::string()), "");
}

TEST(ObrentisTextHelpers, SplitAtDot) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(SplitAtDot("14.12.0"), (Pieces{"14", "12", "0"}));
  EXPECT_EQ(SplitAtDot("a..b"), (Pieces{"a", "", "b"}));
  // A final dot closes the last piece without opening an empty one, so "." gives one empty piece
  // and "" none.
  EXPECT_EQ(SplitAtDot("14.12.0."), (Pieces{"14", "12", "0"}));
  EXPECT_EQ(SplitAtDot(".12"), (Pieces{"", "12"}));
  EXPECT_EQ(SplitAtDot("."), (Pieces{""}));
  EXPECT_EQ(SplitAtDot("nodot"), (Pieces{"nodot"}));
  EXPECT_EQ(SplitAtDot(""), Pieces{});
}
