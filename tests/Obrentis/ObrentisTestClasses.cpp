/*
 * Supplies the tests with scratch folders, file helpers, hand-built JSON documents and type
 * registration. A test makes a ScratchFolder, fills it through WriteFile or WriteDocument, and
 * reads results back with ReadFile, ReadJson or FolderNames. SingleEntry and ListEntry build the
 * relationship slots that WriteDocument can store. RegisterTestClasses has to run before a test
 * relies on the registry to create one of these classes by name.
 */
#include "tests/Obrentis/ObrentisTestClasses.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/objects/ObrentisTypeRegistry.h"

namespace fs = std::filesystem;
using namespace obrentis;

namespace obrentis_test {

ScratchFolder::ScratchFolder(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no test info, so "none" stands in for the suite and test
  // names.
  std::string test = info ? std::string(info->test_suite_name()) + "_" + info->name() : "none";
  // Parameterized tests have '/' in their names, which would otherwise turn into extra folder
  // levels.
  std::replace(test.begin(), test.end(), '/', '_');
  mPath = (fs::temp_directory_path() /
           ("obrentis_" + std::to_string(::getpid()) + "_" + test + "_" + name))
              .string();
  // Clears what an earlier folder of the same process id, test and name left behind, so the test
  // starts empty.
  fs::remove_all(mPath);
  fs::create_directories(mPath);
}

ScratchFolder::~ScratchFolder() {
  // The error_code overloads keep the destructor from throwing; a failed cleanup is ignored.
  std::error_code error;
  // A test may have taken away the folder's write permission, and its entries could then not be
  // deleted. Only the folder itself gets its permissions back, not its subfolders.
  fs::permissions(mPath, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(mPath, error);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void WriteShapePayload(TestGeometry& geometry) {
  geometry.GetComponent().SetWriter([](const char* path) {
    WriteFile(path, "shape");
    return 0;
  });
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so sorting is what lets tests compare against a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

template <class Class>
std::shared_ptr<ObrentisUniqueObject> Make() {
  // The common return type gives every instantiation the same signature, as the registration calls
  // need.
  return std::make_shared<Class>();
}

}  // namespace

void RegisterTestClasses() {
  using testing_only::RegisterTypeForTests;
  RegisterTypeForTests(TestLoad::kTypeName, &Make<TestLoad>);
  RegisterTypeForTests(TestForceLoad::kTypeName, &Make<TestForceLoad>);
  RegisterTypeForTests(TestBehaviorBase::kTypeName, &Make<TestBehaviorBase>);
  RegisterTypeForTests(TestBehaviorIsotropic::kTypeName, &Make<TestBehaviorIsotropic>);
  RegisterTypeForTests(TestVector3d::kTypeName, &Make<TestVector3d>);
  RegisterTypeForTests(TestGeometry::kTypeName, &Make<TestGeometry>);
  RegisterTypeForTests(TestStudy::kTypeName, &Make<TestStudy>);
}

std::int32_t OneFileRecorder::WriteObject(ObrentisUniqueObject& object,
                                          const std::string& typeName) {
  GetStream(object.GetId());
  mWritten.emplace_back(object.GetId(), typeName);
  return 0;
}

void WriteDocument(const std::string& folder, const std::string& id, const std::string& type,
                   const Json::Value& attributes, const Json::Value& relationships) {
  Json::Value element(Json::objectValue);
  element["type"] = type;
  element["id"] = id;
  element["attributes"] = attributes;
  Json::Value document(Json::objectValue);
  // Appending to the still null "data" member turns it into an array, here with one element.
  document["data"].append(element);
  WriteFile(folder + "/" + id + ".json", JsonValueToText(document, 0));
  // Only a null value skips the second file; an empty object still writes one.
  if (!relationships.isNull()) {
    Json::Value related(Json::objectValue);
    related["relationships"] = relationships;
    WriteFile(folder + "/" + id + ".relationships.json", JsonValueToText(related, 0));
  }
}

Json::Value SingleEntry(const std::string& id, const std::string& type) {
  Json::Value slot(Json::objectValue);
  slot["data"]["id"] = id;
  slot["data"]["type"] = type;
  return slot;
}

Json::Value ListEntry(const std::vector<std::pair<std::string, std::string>>& entries) {
  Json::Value slot(Json::objectValue);
  // Set explicitly so that an empty list gives [] and not null.
  slot["data"] = Json::Value(Json::arrayValue);
  for (const auto& [id, type] : entries) {
    Json::Value entry(Json::objectValue);
    entry["id"] = id;
    entry["type"] = type;
    slot["data"].append(entry);
  }
  return slot;
}

Json::Value ReadJson(const std::string& path) { return ReadJsonFile(path).mRoot; }

std::vector<std::string> MessageTexts(const BoardPtr& board) {
  std::vector<std::string> texts;
  for (const auto& message : board->GetMessages()) texts.push_back(message->GetText());
  return texts;
}

}  // namespace obrentis_test
