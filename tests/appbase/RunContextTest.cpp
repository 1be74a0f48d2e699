#include "appbase/RunContext.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "Obrentis/base/ObrentisMessage.h"
#include "Obrentis/project/ObrentisProject.h"
#include "schema/Studies.h"
#include "tests/app/EventLogFixture.h"
#include "tests/import/SchemaStudyBuilders.h"

namespace {

namespace odm = ObrentisDataModel;
using schemastudy::WithId;

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A geometry whose payload the writer puts in place at the save.
std::shared_ptr<odm::Geometry> GeometryWithPayload(const std::string& id) {
  auto geometry = WithId<odm::Geometry>(id);
  geometry->GetComponent().SetWriter([](const char* path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << "solid shape";
    return file.good() ? 0 : 1;
  });
  return geometry;
}

// An outcome as a run stores it: its geometry with a payload, and this
// solver's solution-state variables with a restart record.
std::shared_ptr<odm::DesignOutcome> StoredOutcome(const std::string& id) {
  auto outcome = WithId<odm::DesignOutcome>(id);
  outcome->GetGeometry().Add(GeometryWithPayload(id + "-geometry"));
  auto state = WithId<odm::SolutionStateVariablesTovrane>(id + "-state");
  Json::Value data(Json::objectValue);
  data["iteration"] = 3;
  state->SetData(data);
  outcome->GetSolutionStateVariables().Set(state);
  return outcome;
}

// Gives a stored payload another extension, as the STL writers store theirs:
// the payload document names it, the file carries it.
void StoreWithExtension(const std::string& folder, const std::string& payloadId, const std::string& extension) {
  const std::string documentPath = folder + "/" + payloadId + ".json";
  Json::Value document;
  std::ifstream in(documentPath);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, nullptr));
  in.close();
  document["data"][0]["attributes"]["extension"] = extension;
  std::ofstream(documentPath, std::ios::trunc) << Json::writeString(Json::StreamWriterBuilder(), document);
  const std::string payload = folder + "/" + payloadId + ".file.";
  std::filesystem::rename(payload + "obrentis", payload + extension);
}

std::shared_ptr<odm::SolverStudy> Loaded(const std::string& folder) {
  auto study = std::make_shared<odm::SolverStudy>();
  const obrentis::BoardPtr board = std::make_shared<obrentis::ObrentisMessageBoard>();
  EXPECT_EQ(obrentis::LoadFromFolderById(*study, folder.c_str(), "study", board), 0);
  return study;
}

class SaveDataModelTest : public testsupport::EventLogFixture {
 protected:
  SaveDataModelTest() : EventLogFixture("save-data-model") {}

  // A project whose study has its own geometry and three stored outcomes (a
  // payload with the framework's extension and two STL ones). Fills
  // mWithoutOutcomes with what the folder holds without the outcomes.
  void StoreProject() {
    odm::SolverStudy study;
    study.GetId() = obrentis::ObrentisUniqueId("study");
    study.GetGeometry().Add(GeometryWithPayload("study-shape"));
    std::ofstream(mProject.File("notes.txt")) << "the user's own file";
    ASSERT_EQ(obrentis::SaveToFolder(study, mProject.Str().c_str(), nullptr, 0), 0);
    mWithoutOutcomes = Listing(mProject.Str());

    for (const char* id : {"outcome-1", "outcome-2", "outcome-3"}) study.GetDesignOutcomes().Add(StoredOutcome(id));
    ASSERT_EQ(obrentis::SaveToFolder(study, mProject.Str().c_str(), nullptr, 0), 0);
    for (std::size_t i : {1u, 2u}) {
      const auto& outcome = static_cast<const odm::DesignOutcome&>(*study.GetDesignOutcomes()[i]);
      StoreWithExtension(mProject.Str(), outcome.GetGeometry()[0]->GetComponent().GetId(), "stl");
    }
    mContext.SetRoot(mProject.Str());
  }

  testsupport::TempDir mProject{"save-project"};
  std::set<std::string> mWithoutOutcomes;
  RunContext mContext;
};

TEST_F(SaveDataModelTest, EarlierOutcomesLeaveTheStudyAndTheProject) {
  StoreProject();
  const std::set<std::string> before = Listing(mProject.Str());
  std::size_t payloads = 0;
  for (const std::string& name : before) {
    if (!mWithoutOutcomes.count(name) && name.find(".file.") != std::string::npos) ++payloads;
  }
  ASSERT_EQ(payloads, 3u);

  const auto study = Loaded(mProject.Str());
  ASSERT_EQ(study->GetDesignOutcomes().size(), 3u);
  mContext.mStudy = study;
  testing::internal::CaptureStdout();
  mContext.SaveDataModel();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_TRUE(study->GetDesignOutcomes().empty());
  // None of the outcomes' files is left, and every other file is still there.
  EXPECT_EQ(Listing(mProject.Str()), mWithoutOutcomes);
  const auto reloaded = Loaded(mProject.Str());
  EXPECT_TRUE(reloaded->GetDesignOutcomes().empty());
  ASSERT_EQ(reloaded->GetGeometry().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(reloaded->GetGeometry()[0]->GetComponent().GetPayloadPath()));
}

TEST_F(SaveDataModelTest, WithoutRootNothingIsRemovedOrSaved) {
  StoreProject();
  const std::set<std::string> before = Listing(mProject.Str());
  const auto study = Loaded(mProject.Str());
  mContext.mStudy = study;
  mContext.mRoot.clear();
  mContext.SaveDataModel();
  EXPECT_EQ(study->GetDesignOutcomes().size(), 3u);
  EXPECT_EQ(Listing(mProject.Str()), before);
}

TEST_F(SaveDataModelTest, AFailedSaveIsAWarningAndTheRunGoesOn) {
  StoreProject();
  mContext.mStudy = Loaded(mProject.Str());
  // A folder where the study's relationships document belongs: the list of
  // its outcomes cannot be stored.
  std::filesystem::remove(mProject.File("study.relationships.json"));
  std::filesystem::create_directory(mProject.File("study.relationships.json"));

  testing::internal::CaptureStdout();
  mContext.SaveDataModel();
  const std::string out = testing::internal::GetCapturedStdout();

  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      out, match,
      std::regex(R"(WARNING\(0006\): Project not saved, earlier design outcomes may remain - \[(-[0-9]+)\]\n)")))
      << out;
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("why":"warning","what":"save","where":")" + match[1].str() + "\""), std::string::npos)
      << lines[0];
}

}  // namespace
