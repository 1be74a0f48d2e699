// Outside files taken into the project.
#include "Obrentis/containers/ExternalFile.h"

#include <gtest/gtest.h>

#include "Obrentis/base/ObrentisStatus.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

TEST(ExternalFile, ThePayloadIsNamedAfterTheSourceExtension) {
  ScratchFolder outside("source");
  WriteFile(outside.File("part.STEP"), "solid");
  WriteFile(outside.File("README"), "text");
  struct Case {
    const char* source;
    const char* suffix;
    const char* extension;  // null: no "extension" attribute
  };
  // The extension is taken over with its case unchanged, so "part.STEP" ends in ".file.STEP". A
  // source without one gives a payload ending in ".file", with no trailing dot.
  for (const Case& c : {Case{"part.STEP", ".file.STEP", "STEP"}, Case{"README", ".file", nullptr}}) {
    SCOPED_TRACE(c.source);
    ScratchFolder folder("project");
    TestGeometry geometry;
    ExternalFile& file = geometry.GetExternalGeometry();
    file.SetSourcePath(outside.File(c.source));
    ASSERT_EQ(SaveToFolder(geometry, folder.Path().c_str(), nullptr, 0), 0);
    const std::string payload = folder.Path() + "/" + file.GetId() + c.suffix;
    EXPECT_EQ(file.GetPayloadPath(), payload);
    // The save moves the source path to the copy inside the project, so from then on the member
    // refers to its own payload and no longer to the outside file.
    EXPECT_EQ(file.GetSourcePath(), payload);
    EXPECT_EQ(ReadFile(payload), ReadFile(outside.File(c.source)));
    const Json::Value element = ReadJson(folder.File(file.GetId() + ".json"))["data"][0];
    if (c.extension) {
      EXPECT_EQ(element["attributes"]["extension"].asString(), c.extension);
    } else {
      // Without an extension the "attributes" object is left out altogether, not written empty.
      EXPECT_FALSE(element.isMember("attributes"));
    }
    EXPECT_EQ(ReadJson(folder.File(geometry.GetId() + ".relationships.json"))["relationships"]
                  ["externalfiles"]["data"][0]["id"]
                      .asString(),
              file.GetId());

    TestGeometry loaded;
    ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), geometry.GetId(), nullptr), 0);
    // This also holds for the file without an extension: its document has no "extension"
    // attribute, yet the load finds the payload. A component payload without that attribute would
    // not be loaded.
    EXPECT_EQ(loaded.GetExternalGeometry().GetPayloadPath(), payload);
    EXPECT_EQ(loaded.GetExternalGeometry().GetSourcePath(), payload);
    EXPECT_TRUE(loaded.GetExternalGeometry().Equals(file));
  }
}

TEST(ExternalFile, AMissingSourceWritesNothing) {
  ScratchFolder folder("nosource");
  TestGeometry geometry;
  // The path lies in the scratch folder but no such file was created, so there is nothing to take
  // in.
  geometry.GetExternalGeometry().SetSourcePath(folder.File("absent.stl"));
  ASSERT_EQ(SaveToFolder(geometry, folder.Path().c_str(), nullptr, 0), 0);
  // A missing source does not fail the save. The member still counts as Saved, but it leaves no
  // document that would point to a payload that does not exist.
  EXPECT_EQ(geometry.GetExternalGeometry().GetState(), ObjectState::Saved);
  EXPECT_FALSE(PathExists(folder.File(geometry.GetExternalGeometry().GetId() + ".json")));
}
