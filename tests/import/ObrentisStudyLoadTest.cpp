#include "import/ObrentisStudyLoad.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Obrentis/base/ObrentisVersion.h"
#include "Obrentis/project/ObrentisProject.h"
#include "schema/Studies.h"
#include "appbase/Error.h"
#include "tests/app/TestSupport.h"

namespace {

namespace odm = ObrentisDataModel;

// Saves a study "s1" into the folder, then marks its document as written
// with the given version (the framework itself always writes at least its
// own version).
void SaveStudy(const std::string& folder, const std::string& version) {
  odm::SolverStudy study;
  study.GetId() = obrentis::ObrentisUniqueId("s1");
  ASSERT_EQ(obrentis::SaveToFolder(study, folder.c_str(), nullptr, 0), 0);
  const std::string path = folder + "/s1.json";
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string written = "\"Version\" : \"14.12.0\"";
  const std::string::size_type at = text.find(written);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, written.size(), "\"Version\" : \"" + version + "\"");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string LoadError(const std::string& root, const std::string& id) {
  try {
    LoadObrentisStudy(root, id);
  } catch (const tovrane::RunError& error) {
    return error.what();
  }
  return "no error";
}

TEST(ObrentisStudyLoadTest, IdentifiersOutsideTheStrictFormAreRefusedBeforeAnyRead) {
  // The root does not exist: a refused identifier must not get as far as the
  // document search, which would give 1043.
  for (const std::string id : {std::string("bad_id"), std::string(37, 'a'), std::string("a b")}) {
    EXPECT_EQ(LoadError("/nonexistent-tovrane-root", id), "ERROR(1069): ODM study ID is incorrect") << id;
  }
}

TEST(ObrentisStudyLoadTest, RefusedLoadsNameTheRootStatusAndBoard) {
  testsupport::TempDir root("study-load");
  SaveStudy(root.Str(), "14.12.0");
  EXPECT_EQ(LoadError(root.Str(), ""),
            "ERROR(1043): ODM general load failure - [" + root.Str() + "], error [-2013265897 / Empty Id.\n]");
  const std::string unknown = LoadError(root.Str(), "s2");
  const std::string front = "ERROR(1043): ODM general load failure - [" + root.Str() + "], error [-";
  EXPECT_EQ(unknown.compare(0, front.size(), front), 0) << unknown;
  // The board's messages, each ending in a line feed, close the text.
  EXPECT_GT(unknown.size(), front.size() + 4);
  EXPECT_EQ(unknown.substr(unknown.size() - 2), "\n]") << unknown;
}

// Entries of the project folder that are no documents: a pipe (opening it
// would wait for a writer for ever), a link to a device that never ends, a
// folder and a file over the size limit (sparse, so the test stays small).
enum class Stray { Pipe, DeviceLink, Folder, Oversized };

void PlantStray(const std::string& path, Stray kind) {
  switch (kind) {
    case Stray::Pipe:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
    case Stray::DeviceLink:
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
      break;
    case Stray::Folder:
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      break;
    case Stray::Oversized:
      std::ofstream(path) << "{\"data\": [";
      ASSERT_EQ(truncate(path.c_str(), (64ll << 20) + 1), 0);
      break;
  }
}

// Both layouts: stray entries the study never names are not opened, and a
// document the study needs that is one of them is refused with one line that
// names it (and its size against the limit).
TEST(ObrentisStudyLoadTest, StrayEntriesAreNeverOpenedAndReachedOnesAreRefused) {
  const Stray kinds[] = {Stray::Pipe, Stray::DeviceLink, Stray::Folder, Stray::Oversized};
  for (const int format : {0, 1}) {
    SCOPED_TRACE(format);
    {
      testsupport::TempDir root("study-stray");
      odm::SolverStudy study;
      study.GetId() = obrentis::ObrentisUniqueId("s1");
      ASSERT_EQ(obrentis::SaveToFolder(study, root.Str().c_str(), nullptr, format), 0);
      const char* names[] = {"zzz.json", "dev.json", "aaa.json", "big.json"};
      for (int k = 0; k < 4; ++k) PlantStray(root.File(names[k]), kinds[k]);
      EXPECT_EQ(LoadError(root.Str(), "s1"), "no error");
    }
    for (const Stray kind : kinds) {
      SCOPED_TRACE(static_cast<int>(kind));
      testsupport::TempDir root("study-stray");
      odm::SolverStudy study;
      study.GetId() = obrentis::ObrentisUniqueId("s1");
      ASSERT_EQ(obrentis::SaveToFolder(study, root.Str().c_str(), nullptr, format), 0);
      const std::string document = root.File(format == 0 ? "s1.json" : "project.json");
      ASSERT_EQ(std::remove(document.c_str()), 0);
      PlantStray(document, kind);
      const std::string error = LoadError(root.Str(), "s1");
      const std::string front = "ERROR(1043): ODM general load failure - [" + root.Str() + "], error [-";
      EXPECT_EQ(error.compare(0, front.size(), front), 0) << error;
      // A folder named "project.json" is taken as a folder, one without the study.
      if (format == 1 && kind == Stray::Folder) {
        EXPECT_NE(error.find("Can't get json file for object id: s1"), std::string::npos) << error;
        continue;
      }
      const std::string what = kind == Stray::Oversized
                                   ? "] has [67108865] bytes, more than the limit of [67108864]]"
                                   : "] is not a regular file]";
      const std::string tail = "document [" + document + what;
      ASSERT_GE(error.size(), tail.size()) << error;
      EXPECT_EQ(error.substr(error.size() - tail.size()), tail) << error;
    }
  }
}

TEST(ObrentisStudyLoadTest, VersionDifferencesWarnByMajorThenMinor) {
  struct Case {
    std::string version;
    const char* warning;  // the line after the version line; "" for none
  };
  const Case cases[] = {
      {"14.12.0", ""},
      {"14.12.5", ""},
      {"14.11.0", "WARNING(0002): Obrentis-DM, minor version mismatch!\n"},
      {"14.13.0", "WARNING(0002): Obrentis-DM, minor version mismatch!\n"},
      {"13.0.0", "WARNING(0001): Obrentis-DM, major version mismatch!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    testsupport::TempDir root("study-version");
    SaveStudy(root.Str(), c.version);
    testing::internal::CaptureStdout();
    std::shared_ptr<odm::SolverStudy> study;
    try {
      study = LoadObrentisStudy(root.Str(), "s1");
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(printed, "Study version [" + c.version + "]\n" + c.warning);
  }
}

}  // namespace

namespace {

// The description, copied into every outcome's documents, is held to the
// study format's text limit with that format's line.
TEST(ObrentisStudyLoadTest, DescriptionsOverTheTextLimitAreRefused) {
  for (const std::size_t bytes : {std::size_t{4096}, std::size_t{4097}}) {
    testsupport::TempDir root("study-description");
    odm::SolverStudy study;
    study.GetId() = obrentis::ObrentisUniqueId("s1");
    study.SetDescription(std::string(bytes, 'd'));
    ASSERT_EQ(obrentis::SaveToFolder(study, root.Str().c_str(), nullptr, 0), 0);
    testing::internal::CaptureStdout();
    const std::string error = LoadError(root.Str(), "s1");
    const std::string out = testing::internal::GetCapturedStdout();
    if (bytes == 4096) {
      EXPECT_EQ(error, "no error");
      continue;
    }
    EXPECT_EQ(error, "ERROR(1016): InitializeTopoOptModel failed");
    EXPECT_NE(out.find("Study: Description has [4097] bytes, more than the limit of [4096]\n"), std::string::npos)
        << out;
  }
}

}  // namespace

namespace {

// Input is read from within the project root only, as output is written
// there: a document that is a link out of the root is refused with a line
// that names it and the root, and never read.
TEST(ObrentisStudyLoadTest, DocumentsThatLeadOutOfTheRootAreRefused) {
  for (const int format : {0, 1}) {
    SCOPED_TRACE(format);
    testsupport::TempDir root("study-outside");
    testsupport::TempDir outside("study-elsewhere");
    odm::SolverStudy study;
    study.GetId() = obrentis::ObrentisUniqueId("s1");
    ASSERT_EQ(obrentis::SaveToFolder(study, outside.Str().c_str(), nullptr, format), 0);
    const std::string name = format == 0 ? "s1.json" : "project.json";
    ASSERT_EQ(symlink(outside.File(name).c_str(), root.File(name).c_str()), 0);
    const std::string error = LoadError(root.Str(), "s1");
    char* real = realpath(root.Str().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string tail = "document [" + root.File(name) + "] lies outside the project root [" + real + "]]";
    std::free(real);
    ASSERT_GE(error.size(), tail.size()) << error;
    EXPECT_EQ(error.substr(error.size() - tail.size()), tail) << error;
  }
}

}  // namespace
