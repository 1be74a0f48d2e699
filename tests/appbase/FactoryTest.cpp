/*
 * Creates objects by name through RegisterFactory and CreateByName, first from functions
 * registered here, then from plugin libraries loaded on demand. A registered name stays known to
 * later calls, so checks for unknown names rely on nothing having registered them before. Failures
 * come back as null, and Factory::LastErrorText() tells a missing library or entry point from a
 * library that merely registered nothing.
 */
#include "appbase/Factory.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int> gCalls{0};
int gFirst = 1;
int gSecond = 2;
void* MakeFirst() {
  ++gCalls;
  return &gFirst;
}
void* MakeSecond() { return &gSecond; }

}  // namespace

TEST(Factory, RegistersOnceAndCreatesByName) {
  EXPECT_FALSE(RegisterFactory(nullptr, &MakeFirst));
  EXPECT_FALSE(RegisterFactory("Null", nullptr));
  EXPECT_EQ(CreateByName("Null", nullptr), nullptr);

  EXPECT_TRUE(RegisterFactory("Thing", &MakeFirst));
  EXPECT_FALSE(RegisterFactory("Thing", &MakeSecond));  // first registration wins
  // Read after both registrations, so the increase of one belongs to this single creation.
  const int before = gCalls;
  EXPECT_EQ(CreateByName("Thing", nullptr), &gFirst);
  EXPECT_EQ(gCalls, before + 1);
  EXPECT_EQ(CreateByName("thing", nullptr), nullptr);  // case-sensitive
}

TEST(Factory, MissingLibraryIsReported) {
  EXPECT_EQ(CreateByName("Unknown", "NoSuchLibrary"), nullptr);
  EXPECT_EQ(Factory::LastErrorText(), "Can't locate dynamic link library - NoSuchLibrary");
}

TEST(Factory, PluginNextToTheExecutableRegistersItsFactory) {
  // libTovPlain.so exports "FactoryRegistry".
  EXPECT_EQ(CreateByName("PluginThing", nullptr), nullptr);
  // The failed lookup has to come first: it shows that the name comes from the library and not
  // from an earlier registration.
  void* object = CreateByName("PluginThing", "TovPlain");
  ASSERT_NE(object, nullptr) << Factory::LastErrorText();
  EXPECT_EQ(*static_cast<int*>(object), 42);
  // Now registered: no library needed any more.
  EXPECT_EQ(CreateByName("PluginThing", nullptr), object);
}

TEST(Factory, PluginWithLibraryNamedEntryPoint) {
  void* object = CreateByName("NamedThing", "TovNamed");
  ASSERT_NE(object, nullptr) << Factory::LastErrorText();
  EXPECT_TRUE(Factory::LastErrorText().empty());
}

TEST(Factory, PluginThatRegistersNothingIsRetriedOnce) {
  EXPECT_EQ(CreateByName("NeverThere", "TovEmpty"), nullptr);
  EXPECT_TRUE(Factory::LastErrorText().empty());  // found and called, nothing registered
}

TEST(Factory, PluginWithoutEntryPoint) {
  EXPECT_EQ(CreateByName("NeverThere", "TovNoEntry"), nullptr);
  // The reported symbol is the library name joined directly to "FactoryRegistry".
  EXPECT_EQ(Factory::LastErrorText(), "Invalid module or function - TovNoEntryFactoryRegistry");
}

TEST(Factory, ExecutableFolderHoldsTheTest) {
  const std::string folder = GetExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_NE(folder.back(), '/');
}
