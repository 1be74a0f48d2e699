/*
 * Checks that an object is created from its type name in any letter case but with no blanks
 * forgiven, and that two calls give separate objects with their own identifiers.
 */
#include "Obrentis/objects/ObrentisTypeRegistry.h"

#include <gtest/gtest.h>

#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

TEST(ObrentisTypeRegistry, LooksUpByNameIgnoringCaseWithoutTrimming) {
  RegisterTestClasses();
  for (const char* name : {"TestForceLoad", "testforceload", "TESTFORCELOAD"}) {
    const auto object = CreateObjectOfType(name);
    ASSERT_NE(dynamic_cast<TestForceLoad*>(object.get()), nullptr) << name;
    EXPECT_EQ(object->GetState(), ObjectState::New);
    // A count of one shows that the creator keeps no reference, so the caller is the sole owner.
    EXPECT_EQ(object.use_count(), 1);
  }
  for (const char* name : {"", " TestLoad", "TestLoad ", "Test Load", "TestLoad\t",
                           "ObrentisObject", "ObrentisUniqueObject", "ExternalFile",
                           "ExternalSerializer", "BinarySerializer"}) {
    EXPECT_EQ(CreateObjectOfType(name), nullptr) << '"' << name << '"';
  }
  const auto first = CreateObjectOfType("TestLoad");
  const auto second = CreateObjectOfType("TestLoad");
  EXPECT_NE(first, second);
  EXPECT_NE(first->GetId(), second->GetId());
}
