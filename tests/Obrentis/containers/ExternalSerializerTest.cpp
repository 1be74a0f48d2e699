// Payloads written by a writer, or carried from folder to folder.
#include "Obrentis/containers/ExternalSerializer.h"

#include <gtest/gtest.h>
#include <json/writer.h>
#include <sys/stat.h>

#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

// The inode number tells whether a path still leads to the same file, which equal contents cannot
// show. If stat fails, the expectation reports it and the zeroed struct gives 0.
ino_t Inode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// JsonCpp's own text of a value with its default settings and tab indentation.
std::string JsonCppText(const Json::Value& value) {
  // Used to compare whole files character by character, so a change in indentation or spacing of
  // the library's own output is noticed as well.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  return Json::writeString(builder, value);
}

}  // namespace

TEST(ExternalSerializer, TheWriterRunsOnceAndThePayloadIsListedUnderFiles) {
  ScratchFolder folder("writer");
  TestGeometry geometry;
  std::vector<std::string> calls;
  // The writer receives the full path of the payload, has to create the file itself and answers 0
  // for success.
  geometry.GetComponent().SetWriter([&calls](const char* path) {
    calls.emplace_back(path);
    WriteFile(path, "shape");
    return 0;
  });
  ASSERT_EQ(SaveToFolder(geometry, folder.Path().c_str(), nullptr, 0), 0);
  // Nothing changed since the first save, so the writer must not run again; the list of calls
  // below holds a single path. That path also shows the extension used when SetWriter is given
  // none.
  ASSERT_EQ(SaveToFolder(geometry, folder.Path().c_str(), nullptr, 0), 0);
  const std::string sid = geometry.GetComponent().GetId();
  EXPECT_EQ(calls, std::vector<std::string>{folder.Path() + "/" + sid + ".file.obrentis"});
  EXPECT_EQ(geometry.GetComponent().GetState(), ObjectState::Saved);

  // The expected document is put together by hand. JsonCpp orders object members by name, so the
  // order of these assignments has no effect on the text.
  Json::Value element(Json::objectValue);
  element["attributes"]["extension"] = "obrentis";
  element["id"] = sid;
  element["type"] = "files";
  Json::Value document(Json::objectValue);
  document["data"].append(element);
  EXPECT_EQ(ReadFile(folder.File(sid + ".json")), JsonCppText(document));

  Json::Value entry(Json::objectValue);
  entry["id"] = sid;
  entry["type"] = "files";
  Json::Value list(Json::arrayValue);
  list.append(entry);
  // Comparing the whole list proves that the second save did not add the entry again and that it
  // carries just an id and a type.
  EXPECT_EQ(ReadJson(folder.File(geometry.GetId() + ".relationships.json"))["relationships"]
                ["files"]["data"],
            list);
}

TEST(ExternalSerializer, WithoutWriterThePayloadIsCarriedIntoTheNewFolder) {
  ScratchFolder a("carry_a");
  ScratchFolder b("carry_b");
  TestGeometry geometry;
  WriteShapePayload(geometry);
  ASSERT_EQ(SaveToFolder(geometry, a.Path().c_str(), nullptr, 0), 0);
  const std::string name = geometry.GetComponent().GetId() + ".file.obrentis";

  const BoardPtr board = std::make_shared<ObrentisMessageBoard>();
  TestGeometry loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, a.Path().c_str(), geometry.GetId(), board), 0);
  // A writer is a function in memory and does not come back from the files. From here on the
  // payload can only be copied from the folder it was loaded from.
  EXPECT_FALSE(loaded.GetComponent().HasWriter());
  EXPECT_EQ(loaded.GetComponent().GetPayloadPath(), a.Path() + "/" + name);
  ASSERT_EQ(SaveToFolder(loaded, b.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadFile(b.File(name)), "shape");
  // The path follows the save, so a further save takes the copy in the second folder as its
  // source.
  EXPECT_EQ(loaded.GetComponent().GetPayloadPath(), b.Path() + "/" + name);

  // Saved into B again, everything: nothing is copied, the entry stays single.
  const ino_t before = Inode(b.File(name));
  // Saving directly through a serializer allows kSaveAll to be passed, which takes in objects that
  // have not changed. Source and target payload are now the same file; copying it onto itself
  // could destroy it, so it has to be left alone.
  SeparatedJsonFilesSerializer serializer(b.Path(), loaded.GetFolder());
  ASSERT_EQ(loaded.Save(PropertyInfo(), serializer, 0, kSaveAll, nullptr, nullptr), 0);
  EXPECT_EQ(Inode(b.File(name)), before);
  EXPECT_EQ(ReadJson(b.File(geometry.GetId() + ".relationships.json"))["relationships"]["files"]
                ["data"]
                    .size(),
            1u);
}

TEST(ExternalSerializer, AFailedWriterIsTriedAgainByTheNextSave) {
  ScratchFolder folder("retry");
  TestGeometry geometry;
  int calls = 0;
  // Captured by reference below, so changing it between the saves changes what the same writer
  // answers.
  std::int32_t answer = status::kWriteFailed;
  geometry.GetComponent().SetWriter([&](const char* path) {
    ++calls;
    if (answer == 0) WriteFile(path, "shape");
    return answer;
  });
  // The writer's own status becomes the result of the whole save.
  EXPECT_EQ(SaveToFolder(geometry, folder.Path().c_str(), nullptr, 0), status::kWriteFailed);
  // Staying New is what makes the retry work: had the component become Saved, the next save would
  // skip the writer and the payload would be lost without notice.
  EXPECT_EQ(geometry.GetComponent().GetState(), ObjectState::New);
  answer = 0;
  ASSERT_EQ(SaveToFolder(geometry, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(geometry.GetComponent().GetState(), ObjectState::Saved);
  EXPECT_EQ(ReadFile(folder.File(geometry.GetComponent().GetId() + ".file.obrentis")), "shape");

  // Nothing to write (no writer, no earlier payload): Saved, no document.
  TestGeometry bare;
  ASSERT_EQ(SaveToFolder(bare, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(bare.GetComponent().GetState(), ObjectState::Saved);
  EXPECT_FALSE(PathExists(folder.File(bare.GetComponent().GetId() + ".json")));
}

TEST(ExternalSerializer, AMissingPayloadIsAWarningOnLoad) {
  ScratchFolder folder("missing");
  TestGeometry geometry;
  WriteShapePayload(geometry);
  ASSERT_EQ(SaveToFolder(geometry, folder.Path().c_str(), nullptr, 0), 0);
  const std::string sid = geometry.GetComponent().GetId();
  // Just the payload goes; its document remains and still announces it, which is what leads to the
  // warning.
  ASSERT_TRUE(RemoveFile(folder.File(sid + ".file.obrentis")));
  const BoardPtr board = std::make_shared<ObrentisMessageBoard>();
  TestGeometry loaded;
  // Loaded, with the warning's number as the result.
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), geometry.GetId(), board),
            status::kWarningPayloadMissing);
  EXPECT_EQ(loaded.GetState(), ObjectState::Loaded);
  EXPECT_EQ(loaded.GetId(), geometry.GetId());
  ASSERT_EQ(board->GetMessages().size(), 1u);
  EXPECT_EQ(board->GetMessages()[0]->GetSeverity(), kSeverityWarning);
  EXPECT_EQ(board->GetMessages()[0]->GetCode(), status::kWarningPayloadMissing);
  // The message starts with the component's own identifier, because this payload, unlike the
  // binary numbers, has a document and an id of its own.
  EXPECT_EQ(MessageTexts(board)[0],
            sid + ": Cannot find " + folder.Path() + "/" + sid + ".file.obrentis");
  // The path is kept although no file is there, so it tells where the payload was expected.
  EXPECT_EQ(loaded.GetComponent().GetPayloadPath(), folder.Path() + "/" + sid + ".file.obrentis");
}

TEST(ExternalSerializer, TheWritersExtensionNamesThePayloadThroughReloadCopyAndCleanup) {
  RegisterTestClasses();
  ScratchFolder a("extension_a");
  ScratchFolder b("extension_b");
  TestStudy study;
  auto geometry = std::make_shared<TestGeometry>();
  std::vector<std::string> calls;
  // The second argument of SetWriter replaces the default extension. It has to be kept in the
  // payload name, the document, the reloaded object and its clones, since each later step finds
  // the file through it.
  geometry->GetComponent().SetWriter(
      [&calls](const char* path) {
        calls.emplace_back(path);
        WriteFile(path, "solid");
        return 0;
      },
      "stl");
  study.GetGeometry().Add(geometry);
  ASSERT_EQ(SaveToFolder(study, a.Path().c_str(), nullptr, 0), 0);
  const std::string sid = geometry->GetComponent().GetId();
  const std::string name = sid + ".file.stl";
  EXPECT_EQ(calls, std::vector<std::string>{a.File(name)});
  // No second payload may appear under the default extension.
  EXPECT_FALSE(PathExists(a.File(sid + ".file.obrentis")));
  EXPECT_EQ(ReadJson(a.File(sid + ".json"))["data"][0]["attributes"]["extension"], "stl");

  // The reload finds the payload under the documented extension: no warning.
  const BoardPtr board = std::make_shared<ObrentisMessageBoard>();
  TestStudy loaded;
  // If the load ignored the documented extension it would look for the default name and return the
  // missing-payload warning instead of 0.
  ASSERT_EQ(LoadFromFolderById(loaded, a.Path().c_str(), study.GetId(), board), 0);
  EXPECT_TRUE(board->GetMessages().empty());
  ASSERT_EQ(loaded.GetGeometry().size(), 1u);
  const ExternalSerializer& component = loaded.GetGeometry()[0]->GetComponent();
  EXPECT_EQ(component.GetExtension(), "stl");
  EXPECT_EQ(component.GetPayloadPath(), a.File(name));
  // Clones keep it.
  EXPECT_EQ(std::static_pointer_cast<ExternalSerializer>(component.Clone())->GetExtension(), "stl");

  // A save elsewhere carries the payload with its extension and documents it.
  ASSERT_EQ(SaveToFolder(loaded, b.Path().c_str(), nullptr, 0), 0);
  // The loaded component has no writer, so this content can only come from copying the first
  // folder's payload.
  EXPECT_EQ(ReadFile(b.File(name)), "solid");
  EXPECT_FALSE(PathExists(b.File(sid + ".file.obrentis")));
  EXPECT_EQ(ReadJson(b.File(sid + ".json"))["data"][0]["attributes"]["extension"], "stl");

  // Removing the geometry deletes the payload under its own name.
  ASSERT_TRUE(loaded.GetGeometry().Remove(0));
  // Remove changes the list in memory; the files go with the next save.
  ASSERT_EQ(SaveToFolder(loaded, b.Path().c_str(), nullptr, 0), 0);
  EXPECT_FALSE(PathExists(b.File(name)));
  EXPECT_FALSE(PathExists(b.File(sid + ".json")));
  // The cleanup is limited to the folder being saved into. The first folder is a project of its
  // own and keeps its payload.
  EXPECT_TRUE(PathExists(a.File(name)));
}
