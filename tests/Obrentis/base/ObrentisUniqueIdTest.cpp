/*
 * Checks how identifiers are validated, replaced and generated. One process-wide switch selects
 * the generation mode: off gives random UUIDs, on gives a zero-filled 36-character pattern whose
 * tail holds a type name and that name's own counter. The tests of the numbered mode share a
 * fixture that turns the switch on and puts it back afterwards, while the random-mode test expects
 * it to be off at its start and flips it by hand halfway. Validation ties the two together, since
 * a name that is no valid identifier gets a random result even in the numbered mode.
 */
#include "Obrentis/base/ObrentisUniqueId.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <unordered_set>

using namespace obrentis;

namespace obrentis {
// Identifiers print as text in failure messages.
void PrintTo(const ObrentisUniqueId& id, std::ostream* out) { *out << '"' << id << '"'; }
}  // namespace obrentis

namespace {

// The counters are process-wide and never reset, so every test below counts under
// type names of its own.

const std::regex kUuidForm("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");

// The switch outlives a single test. TearDown also runs after a fatal assertion, so a failing test
// here does not leave numbered identifiers switched on for the random-mode test.
class ObrentisDeterministicIds : public ::testing::Test {
 protected:
  void SetUp() override { SetDeterministicIds(true); }
  void TearDown() override { SetDeterministicIds(false); }
};

// The counter value at the end of a deterministic identifier of "ObrentisUniqueId".
int DefaultIdNumber(const std::string& id) {
  // The prefix takes 35 of the 36 characters, which leaves one digit to read. From 10 on, the
  // number would push the name one place to the left over the hyphen, and the prefix would no
  // longer match.
  const std::string prefix = "00000000-0000-0000-ObrentisUniqueId";
  EXPECT_EQ(id.compare(0, prefix.size(), prefix), 0) << id;
  return std::stoi(id.substr(prefix.size()));
}

}  // namespace

TEST(ObrentisUniqueId, ValidityStrictAndLax) {
  struct Case {
    std::string id;
    bool strict;
    bool lax;
  };
  // Exactly at the strict length limit and mixing both cases, a hyphen and a digit. Adding one
  // more character therefore tests the length rule and nothing else: strict refuses 37 characters,
  // lax accepts them.
  const std::string allowed36 = "abcdefghijklmnopqrstuvwxyzABCDEFGH-9";
  ASSERT_EQ(allowed36.size(), 36u);
  // The empty text counts as valid in both modes. The last case is built with an explicit length,
  // because otherwise the string would end at the zero byte and become the valid "a".
  const Case cases[] = {
      {"", true, true},
      {allowed36, true, true},
      {allowed36 + "0", false, true},
      {"0123456789-azAZ", true, true},
      {"a_b", false, false},
      {"a.b", false, false},
      {"a b", false, false},
      {"{abc}", false, false},
      {"caf\xC3\xA9", false, false},
      {std::string("a\0b", 3), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidId(c.id, true), c.strict) << c.id;
    EXPECT_EQ(IsValidId(c.id, false), c.lax) << c.id;
  }
}

TEST(ObrentisUniqueId, SetIdCopiesOnlyValidIdentifiers) {
  ObrentisUniqueId target("keep-me");
  EXPECT_FALSE(SetId(target, "bad id"));
  EXPECT_EQ(target, "keep-me");
  // The letters are fine here but there are 37 of them, so SetId applies the strict limit.
  EXPECT_FALSE(SetId(target, std::string(37, 'a')));
  EXPECT_EQ(target, "keep-me");

  EXPECT_TRUE(SetId(target, "Other-1"));
  EXPECT_EQ(target, "Other-1");
  // Source and target are the same object, so SetId must not clear the target before it has read
  // the source.
  EXPECT_TRUE(SetId(target, target));
  EXPECT_EQ(target, "Other-1");

  // The empty identifier passes validation, so this is the regular way to clear a target, not a
  // refused call.
  EXPECT_TRUE(SetId(target, EmptyId()));
  EXPECT_TRUE(target.empty());
}

TEST(ObrentisUniqueId, EmptyIdIsOneEmptyValue) {
  EXPECT_TRUE(EmptyId().empty());
  // Equal addresses show that a reference to one shared object is returned, not a fresh copy per
  // call.
  EXPECT_EQ(&EmptyId(), &EmptyId());
}

TEST(ObrentisUniqueId, RandomIdsAreLowerCaseUuids) {
  const ObrentisUniqueId a = NewRandomId();
  const ObrentisUniqueId b = NewRandomId();
  EXPECT_TRUE(std::regex_match(a, kUuidForm)) << a;
  EXPECT_TRUE(std::regex_match(b, kUuidForm)) << b;
  EXPECT_NE(a, b);
  EXPECT_TRUE(IsValidId(a));

  // Outside the deterministic mode ids are random and no counter moves.
  EXPECT_TRUE(std::regex_match(NewObjectIdForType("RandomModeProbe"), kUuidForm));
  const ObrentisUniqueId madeByDefault;
  EXPECT_TRUE(std::regex_match(madeByDefault, kUuidForm)) << madeByDefault;
  SetDeterministicIds(true);
  // The earlier random-mode call for this name left its counter alone, so the number starts at 0.
  // The name and the digit take 16 characters and cover the end of the zero pattern, including its
  // last hyphen.
  EXPECT_EQ(NewObjectIdForType("RandomModeProbe"), "00000000-0000-0000-0RandomModeProbe0");
  SetDeterministicIds(false);
  EXPECT_TRUE(std::regex_match(NewObjectIdForType("RandomModeProbe"), kUuidForm));
}

TEST_F(ObrentisDeterministicIds, CountPerTypeName) {
  EXPECT_EQ(NewObjectIdForType("Geometry"), "00000000-0000-0000-0000-000Geometry0");
  EXPECT_EQ(NewObjectIdForType("Material"), "00000000-0000-0000-0000-000Material0");
  // The call for the other name in between does not matter: this is the second request for
  // "Geometry", hence number 1.
  EXPECT_EQ(NewObjectIdForType("Geometry"), "00000000-0000-0000-0000-000Geometry1");
}

TEST_F(ObrentisDeterministicIds, LongTypeNamesAreCutToKeepTheNumber) {
  // 32 characters and a two-digit number fill the 34-character tail exactly.
  const std::string name32 = "SolutionStateVariablesStructural";
  ASSERT_EQ(name32.size(), 32u);
  // These calls use up the numbers 0 to 9, so the next one is the first with two digits.
  for (int i = 0; i < 10; ++i) NewObjectIdForType(name32);
  EXPECT_EQ(NewObjectIdForType(name32), "00SolutionStateVariablesStructural10");

  const std::string name40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  ASSERT_EQ(name40.size(), 40u);
  for (int i = 0; i < 12; ++i) NewObjectIdForType(name40);
  const ObrentisUniqueId cut = NewObjectIdForType(name40);
  // Twelve calls used 0 to 11, so the number is 12. The tail has 34 places, and 34 minus two
  // digits leaves 32 for the name; its end is dropped and the number stays whole, which keeps
  // identifiers of long names distinct.
  EXPECT_EQ(cut, "00" + name40.substr(0, 32) + "12");
  EXPECT_EQ(cut.size(), 36u);
  EXPECT_TRUE(IsValidId(cut));
}

TEST_F(ObrentisDeterministicIds, EmptyTypeNameCountsToo) {
  // Without a name the tail is just the number, and number 0 looks the same as the untouched
  // pattern.
  EXPECT_EQ(NewDeterministicId(""), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(NewDeterministicId(""), "00000000-0000-0000-0000-000000000001");
}

TEST_F(ObrentisDeterministicIds, TypeNamesThatAreNoIdentifiersGetRandomIds) {
  // An underscore, colons and a blank would make the result fail validation if the name were built
  // into it, so these names fall back to random identifiers.
  for (const char* name : {"Bad_Name", "ns::Type", "With Blank"}) {
    const ObrentisUniqueId first = NewObjectIdForType(name);
    const ObrentisUniqueId second = NewObjectIdForType(name);
    EXPECT_TRUE(std::regex_match(first, kUuidForm)) << name << ": " << first;
    EXPECT_NE(first, second) << name;
  }
}

TEST_F(ObrentisDeterministicIds, DefaultMadeIdsAdvanceTheirCounterButCopiesDoNot) {
  const ObrentisUniqueId first;
  const ObrentisUniqueId copy(first);
  // Built from an existing value on purpose: a default-made object would take a number itself and
  // spoil the count below.
  ObrentisUniqueId assigned(EmptyId());
  assigned = first;
  const ObrentisUniqueId second;
  EXPECT_EQ(copy, first);
  EXPECT_EQ(assigned, first);
  EXPECT_EQ(first.size(), 36u);
  // Compared with the first number, not with fixed values, because the counter may already have
  // moved in earlier tests of the same process. NewObjectId draws from the same counter and so
  // comes two after the first.
  EXPECT_EQ(DefaultIdNumber(second), DefaultIdNumber(first) + 1);
  EXPECT_EQ(DefaultIdNumber(NewObjectId()), DefaultIdNumber(first) + 2);
}

TEST(ObrentisUniqueId, WorksAsHashKey) {
  std::unordered_set<ObrentisUniqueId> ids;
  ids.insert(ObrentisUniqueId("a"));
  ids.insert(ObrentisUniqueId("a"));
  ids.insert(EmptyId());
  // The two equal keys collapse into one, and the empty identifier is a key like the others.
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.count(ObrentisUniqueId("a")), 1u);
}
