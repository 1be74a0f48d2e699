// The solver executable against a project root prepared by a hostile or
// unlucky user: links planted in the root, a root named through a link and
// "..", a full file system, a second run of a study that is running,
// outcomes and unfinished writes of earlier runs, and reals that are no
// numbers. Every case lists a sibling folder of the root before and after:
// nothing may be written there.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TovraneDataModel/Tovrane.pb.h"
#include "app/StudyFiles.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "export/outcome/OutcomeExport.h"
#include "export/outcome/ProtobufJson.h"
#include "platform/FileSystem.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"

namespace {

namespace fs = std::filesystem;

// A 65 x 12 x 12 mm beam on 1 mm voxels, held at x = 0 and pulled down at its
// free end (the boundary-condition regions span the 64 voxels the grid needs).
const char* const kStudy = R"({
  "optimizationObjective": {"massTarget": {"targetMassReductionPercentage": 20, "safetyFactor": 2.0, "featureResolution": 1.0}},
  "seedRegions": [{"id": "space", "regionFilename": "Space.obrentis"}],
  "boundaryConditionRegions": [{"id": "pad", "regionFilename": "Pad.obrentis"},
                               {"id": "tip", "regionFilename": "Tip.obrentis"}],
  "materialProperties": {"name": "Steel", "density": 7.85e-6, "elasticModulus": 210000,
                         "poissonRatio": 0.3, "strength": 350},
  "loadcases": [{"constraints": [{"type": "VOLUME", "boundaryConditionRegionId": "pad",
                                  "constrainX": true, "constrainY": true, "constrainZ": true}],
                 "loads": [{"type": "VOLUME", "boundaryConditionRegionId": "tip",
                            "loadVector": [0, 0, -300]}]}]
})";
const char* const kStudyId = "s";
// One iteration: the first outcome, then the iteration limit (exit 1).
const char* const kShort = " -e -n 1";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below the folder (links not followed) with the bytes of its
// files; a link shows where it points.
std::map<std::string, std::string> Listing(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  if (!fs::exists(folder)) return entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      entries[name] = ReadText(it->path().string());
    } else {
      entries[name + "/"] = "";
    }
  }
  return entries;
}

struct Result {
  int code = -1;
  std::string out;
};

// A project root "proj" with the beam study beside a folder "outside" that
// holds a file; the links of the cases point there.
class StudyFilesRun : public ::testing::Test {
 protected:
  StudyFilesRun() : mBase("studyfiles") {
    fs::create_directories(Root());
    fs::create_directories(Outside());
    std::ofstream(Outside() + "/precious.txt") << "keep";
    WriteRegions(Root());
    std::ofstream(Root() + "/Study.json") << kStudy;
    mOutsideBefore = Listing(Outside());
  }
  ~StudyFilesRun() override { EXPECT_EQ(Listing(Outside()), mOutsideBefore) << "nothing is written outside the root"; }

  static void WriteRegions(const std::string& folder) {
    WriteObrentisGeometryFile(folder + "/Space.obrentis", testshapes::Box(0, 0, 0, 65, 12, 12));
    WriteObrentisGeometryFile(folder + "/Pad.obrentis", testshapes::Box(0, 0, 0, 4, 12, 12));
    WriteObrentisGeometryFile(folder + "/Tip.obrentis", testshapes::Box(61, 0, 0, 65, 12, 12));
  }

  std::string Root() const { return mBase.File("proj"); }
  std::string Outside() const { return mBase.File("outside"); }
  std::string Outcomes() const { return Root() + "/DesignOutcomes"; }

  Result Run(const std::string& options, const std::string& root = "") const {
    const std::string out = mBase.File("stdout.txt");
    const std::string command = std::string(TOVRANE_EXECUTABLE) + " -r " + (root.empty() ? Root() : root) + " -s " +
                                kStudyId + " " + options + " > " + out + " 2>&1";
    Result r;
    const int status = std::system(command.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(out);
    return r;
  }

  // The outcomes in the folder: number -> {summary present, geometry present}.
  std::map<int, std::pair<bool, bool>> SavedOutcomes(const std::string& outcomes) const {
    std::map<int, std::pair<bool, bool>> found;
    if (!fs::exists(outcomes)) return found;
    for (const auto& entry : fs::directory_iterator(outcomes)) {
      const std::string name = entry.path().filename().string();
      int n = -1;
      char tail[16] = {0};
      if (std::sscanf(name.c_str(), "DesignOutcome-%d%15s", &n, tail) < 1) continue;
      const std::string geometry = "DesignOutcome-" + std::to_string(n) + ".obrentis";
      if (std::string(tail) == ".json") found[n].first = true;
      if (std::string(tail).empty() && fs::exists(entry.path() / geometry)) found[n].second = true;
    }
    return found;
  }

  static int LastRecordOutcomes(const std::string& log) {
    for (const std::string& line : testsupport::ReadLines(log)) {
      Json::Value event;
      Json::Value record;
      std::istringstream a(line);
      Json::CharReaderBuilder builder;
      std::string errors;
      if (!Json::parseFromStream(builder, a, &event, &errors) || event["why"].asString() != "zyr") continue;
      std::istringstream b(event["what"].asString());
      Json::parseFromStream(builder, b, &record, &errors);
      if (record["Type"].asString() == "last") return record["NumberOfOutcomes"].asInt();
    }
    return -1;
  }

  testsupport::TempDir mBase;
  std::map<std::string, std::string> mOutsideBefore;
};

// Output folders that lead out of the root end the run before any file is
// written, with one line naming the folder.
TEST_F(StudyFilesRun, OutputFoldersLinkedOutOfTheRootAreRefused) {
  const char* const links[] = {
      "DesignOutcomes", "DesignOutcomes/debug", "DesignOutcomes/DesignOutcome-0", "s", "s/debug",
  };
  for (const char* const path : links) {
    SCOPED_TRACE(path);
    fs::remove_all(Outcomes());
    fs::remove_all(Root() + "/s");
    const fs::path link = fs::path(Root()) / path;
    fs::create_directories(link.parent_path());
    fs::create_symlink(Outside(), link);
    const auto before = Listing(Root());
    const Result r = Run(kShort + std::string(" -d -u"));
    EXPECT_EQ(r.code, 2) << r.out;
    const std::string real = platform::RealPath(Root());
    const std::string line = std::string(kOutputFolderOutsideRootText) + "[" + real + "/" + path +
                             "] leads out of the project root [" + real + "] to [" + platform::RealPath(Outside()) +
                             "]\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(Listing(Root()), before);
  }
  // A dangling link is refused as well: a folder made through it would lie
  // wherever it points.
  fs::remove_all(Outcomes());
  fs::remove_all(Root() + "/s");
  fs::create_symlink(Outside() + "/gone", Outcomes());
  const Result r = Run(kShort);
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("] leads out of the project root [" + platform::RealPath(Root()) + "] (a dangling link)\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(Outside() + "/gone"));
}

// A link planted at an output file is replaced by the file, never written
// through.
TEST_F(StudyFilesRun, LinksPlantedAtOutputFilesAreReplacedNotFollowed) {
  const char* const links[] = {
      "studyDump.json",
      "s/debug/TopoOptRun.log",
      "s/debug/study.velmoth",
      "s/debug/VoxelMesh-0.vti",
      "DesignOutcomes/debug/OptimizedShape-0.vtp",
      "DesignOutcomes/DesignOutcome-0.json",
      "DesignOutcomes/DesignOutcome-0/DesignOutcome-0.obrentis",
  };
  for (const char* const path : links) {
    const fs::path link = fs::path(Root()) / path;
    fs::create_directories(link.parent_path());
    fs::create_symlink(Outside() + "/precious.txt", link);
  }
  const Result r = Run(kShort + std::string(" -d -u"));
  EXPECT_EQ(r.code, 1) << r.out;  // the iteration limit
  for (const char* const path : links) {
    const fs::path file = fs::path(Root()) / path;
    EXPECT_FALSE(fs::is_symlink(file)) << path;
    EXPECT_TRUE(fs::is_regular_file(file)) << path;
    EXPECT_GT(fs::file_size(file), 0u) << path;
  }
}

// A root named through a link and ".." is the folder the system resolves it
// to; the textual collapse of the name (the sibling "proj") stays untouched.
TEST_F(StudyFilesRun, RootThroughALinkAndDotDotIsResolvedOnce) {
  const std::string real = mBase.File("deep/proj");
  fs::create_directories(mBase.File("deep/inner"));
  fs::create_directories(real);
  WriteRegions(real);
  std::ofstream(real + "/Study.json") << kStudy;
  fs::create_symlink(mBase.File("deep/inner"), mBase.File("link"));
  const auto decoy = Listing(Root());

  const Result r = Run(kShort, mBase.File("link") + "/../proj");
  EXPECT_EQ(r.code, 1) << r.out;
  const std::string saved = platform::RealPath(real) + "/DesignOutcomes/DesignOutcome-0/DesignOutcome-0.obrentis";
  EXPECT_NE(r.out.find("Output Path: [" + saved + "]"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(saved));
  EXPECT_EQ(Listing(Root()), decoy);
}

// While a run holds the study's lock, a second run ends at once with one line
// and touches nothing: the stop file and the earlier outcomes stay.
TEST_F(StudyFilesRun, SecondRunOfALockedStudyEndsAtOnce) {
  fs::create_directories(Root() + "/s");
  fs::create_directories(Outcomes() + "/DesignOutcome-0");
  std::ofstream(Outcomes() + "/DesignOutcome-0.json") << "earlier";
  std::ofstream(Outcomes() + "/DesignOutcome-0/DesignOutcome-0.obrentis") << "earlier";
  std::ofstream(Root() + "/s.stop") << "";
  const std::string lockFile = Root() + "/s/" + kStudyLockFileName;
  platform::FileLock lock;
  std::string reason;
  ASSERT_EQ(lock.Acquire(lockFile, reason), platform::FileLock::Result::Locked) << reason;
  const auto before = Listing(Root());

  const Result r = Run(kShort + std::string(" -u -d"));
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find(std::string(kStudyInUseText) + "[s] is in use by another run (lock [" +
                       platform::RealPath(lockFile) + "])\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Listing(Root()), before);

  // Released, the study runs; the kernel releases it with a killed holder too.
  lock.Release();
  const std::string killed = "flock " + lockFile + " sh -c 'kill -9 $$'";
  EXPECT_NE(std::system(killed.c_str()), 0);
  fs::remove(Root() + "/s.stop");
  EXPECT_EQ(Run(kShort).code, 1);
}

// Study-format runs of other studies of the root write the same outcomes
// folder: while another process holds its lock, a run ends at once with the
// lock named and the root as it was.
TEST_F(StudyFilesRun, RunsOfOtherStudiesShareTheOutcomesLock) {
  fs::create_directories(Outcomes() + "/DesignOutcome-0");
  std::ofstream(Outcomes() + "/DesignOutcome-0.json") << "the other run's";
  std::ofstream(Outcomes() + "/DesignOutcome-0/DesignOutcome-0.obrentis") << "the other run's";
  const std::string lockFile = Outcomes() + "/" + kStudyLockFileName;
  const std::string holder = mBase.File("holder.txt");
  // The holder is a process of its own, as another study's run would be.
  const std::string command = "flock -n " + lockFile + " sh -c 'echo $$ > " + holder + ".tmp; mv " + holder +
                              ".tmp " + holder + "; exec sleep 30' &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (int i = 0; i < 200 && !fs::exists(holder); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(holder));
  const auto before = Listing(Root());

  const Result r = Run(kShort);
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find(std::string(kStudyInUseText) + "[s] is in use by another run (lock [" +
                       platform::RealPath(lockFile) + "])\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Listing(Root()), before);
  // The holder wrote its process id; ending it ends the flock around it.
  const pid_t pid = static_cast<pid_t>(std::stol(ReadText(holder)));
  ASSERT_GT(pid, 1);
  kill(pid, SIGTERM);
}

// Start-up removes what earlier runs left: their outcomes, whole or with one
// half, their debug shapes and the temporary files of unfinished writes;
// files of other names stay, and the "last" record counts the outcomes that
// are there.
TEST_F(StudyFilesRun, EarlierOutcomesAndUnfinishedWritesAreRemovedAtStartUp) {
  const std::string log = mBase.File("events.log");
  const struct {
    const char* path;  // below the root
    bool stays;
  } planted[] = {
      {"DesignOutcomes/DesignOutcome-7.json", false},
      {"DesignOutcomes/DesignOutcome-7/DesignOutcome-7.obrentis", false},
      {"DesignOutcomes/DesignOutcome-8.tovrane", false},  // no geometry
      {"DesignOutcomes/DesignOutcome-9/DesignOutcome-9.obrentis", false},  // no summary
      {"DesignOutcomes/DesignOutcome-1.json.tmp4242-0", false},
      {"DesignOutcomes/DesignOutcome-2/DesignOutcome-2.obrentis.tmp4242-1", false},
      {"DesignOutcomes/debug/OptimizedShape-12.vtp", false},
      {"DesignOutcomes/debug/OptimizedShape-3.vtp.tmp4242-2", false},
      {"studyDump.json.tmp4242-3", false},
      {"s/debug/TopoOptRun.log.tmp4242-4", false},
      {"DesignOutcomes/notes.txt", true},
      {"DesignOutcomes/DesignOutcome-5/mine.txt", true},
      {"DesignOutcomes/debug/mine.vtp", true},
      {"keep.tmp4242-5", true},  // not a name the run writes
  };
  for (const auto& p : planted) {
    fs::create_directories((fs::path(Root()) / p.path).parent_path());
    std::ofstream(Root() + "/" + p.path) << "earlier";
  }
  // The earlier run of this study saved more outcomes than this one will.
  for (int n = 0; n < 6; ++n) {
    const std::string name = "DesignOutcome-" + std::to_string(n);
    fs::create_directories(Outcomes() + "/" + name);
    std::ofstream(Outcomes() + "/" + name + ".json") << "earlier";
    std::ofstream(Outcomes() + "/" + name + "/" + name + ".obrentis") << "earlier";
  }

  const Result r = Run(std::string(kShort) + " -l " + log);
  EXPECT_EQ(r.code, 1) << r.out;
  for (const auto& p : planted) EXPECT_EQ(fs::exists(Root() + "/" + p.path), p.stays) << p.path;

  const auto saved = SavedOutcomes(Outcomes());
  ASSERT_FALSE(saved.empty());
  int n = 0;
  for (const auto& [number, halves] : saved) {
    EXPECT_EQ(number, n++);
    EXPECT_TRUE(halves.first && halves.second) << number;
    EXPECT_NE(ReadText(Outcomes() + "/DesignOutcome-" + std::to_string(number) + ".json"), "earlier");
  }
  EXPECT_EQ(LastRecordOutcomes(log), static_cast<int>(saved.size()));
}

// A full file system: the first outcome fits, later ones and the final one do
// not. The run reports no success, ends with one line naming the folder and
// the system's reason, and keeps the outcome it saved. The file system is a
// small tmpfs mounted in a user namespace of the test's own; where the system
// allows no such namespace the case is skipped.
TEST_F(StudyFilesRun, FullFileSystemEndsTheRunWithoutSuccess) {
  if (std::system("unshare -rm true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no user namespaces here";
  // The size of the first outcome, from a run on the ordinary disk.
  ASSERT_EQ(Run(kShort).code, 1);
  std::uintmax_t first = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Outcomes())) {
    if (entry.is_regular_file()) first += entry.file_size();
  }
  fs::remove_all(Outcomes());
  ASSERT_GT(first, 0u);

  const std::string mount = mBase.File("small");
  fs::create_directories(mount);
  const std::string log = mBase.File("events.log");
  const std::string report = mBase.File("report.txt");
  // Room for the first outcome and its folders, not for a second.
  const std::uintmax_t room = first + 4 * 4096 + first / 2;
  std::ostringstream script;
  script << "set -e; mount -t tmpfs -o size=1m none " << mount << "; mkdir " << mount << "/proj; cp " << Root()
         << "/*.obrentis " << Root() << "/Study.json " << mount << "/proj/; "
         << "avail=$(df -B1 --output=avail " << mount << " | tail -1); "
         << "dd if=/dev/zero of=" << mount << "/filler bs=4096 count=$(( (avail - " << room
         << ") / 4096 )) 2>/dev/null; "
         << "code=0; " << TOVRANE_EXECUTABLE << " -r " << mount << "/proj -s s -e --convergence 0.2 -v 1 -l " << log
         << " > " << mBase.File("stdout.txt") << " 2>&1 || code=$?; "
         << "echo \"code $code\" > " << report << "; "
         << "(cd " << mount << "/proj/DesignOutcomes && find . | sort) >> " << report << "; "
         << "cp " << mount << "/proj/DesignOutcomes/DesignOutcome-0.json " << mBase.File("first.json");
  const std::string command = "unshare -rm sh -c '" + script.str() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const std::string out = ReadText(mBase.File("stdout.txt"));
  const std::vector<std::string> lines = testsupport::ReadLines(report);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "code 2") << out;
  EXPECT_EQ(out.find("SUCCESS"), std::string::npos) << out;
  const std::string folder = "[" + mount + "/proj/DesignOutcomes";
  const auto at = out.find(kFinalOutcomeNotSavedText);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(line.find("could not be saved in " + folder), std::string::npos) << line;
  EXPECT_NE(line.find("(No space left on device)"), std::string::npos) << line;
  // The first outcome is whole and readable.
  TovraneDataModel::DesignOutcome outcome;
  std::string reason;
  EXPECT_TRUE(ReadProtobufJson(ReadText(mBase.File("first.json")), outcome, reason)) << reason;
  EXPECT_EQ(outcome.id(), "0");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "./DesignOutcome-0/DesignOutcome-0.obrentis"), lines.end());
  for (const std::string& entry : lines) EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
  // The "last" record counts the outcomes that were saved.
  int summaries = 0;
  for (const std::string& entry : lines) summaries += entry.size() > 5 && entry.substr(entry.size() - 5) == ".json";
  EXPECT_EQ(LastRecordOutcomes(log), summaries);
}

// Reals that are no numbers are refused by the study checks with their place,
// in the JSON form (protobuf reads "NaN", "Infinity" and "-Infinity" for a
// double) and in the binary form.
TEST_F(StudyFilesRun, NonFiniteRealsAreRefusedWithTheirPlace) {
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string study = kStudy;
  const struct {
    std::string study;
    const char* line;
  } cases[] = {
      {replace(study, "[0, 0, -300]", "[0, \"NaN\", -100]"),
       "Study: load case [0] load [0]: loadVector [1] is not a finite number [nan]"},
      {replace(study, "\"density\": 7.85e-6", "\"density\": \"Infinity\""),
       "Study: materialProperties: density is not a finite number [inf]"},
      {replace(study, "\"strength\": 350", "\"strength\": \"-Infinity\""),
       "Study: materialProperties: strength is not a finite number [-inf]"},
      {replace(study, "\"safetyFactor\": 2.0", "\"safetyFactor\": \"NaN\""),
       "Study: optimizationObjective massTarget: safetyFactor is not a finite number [nan]"},
      {replace(study, "\"constrainZ\": true}", "\"constrainZ\": true, \"pinRadius\": \"Infinity\"}"),
       "Study: load case [0] constraint [0]: pinRadius is not a finite number [inf]"},
  };
  for (const auto& c : cases) {
    std::ofstream(Root() + "/Study.json", std::ios::trunc) << c.study;
    const Result r = Run(kShort);
    EXPECT_EQ(r.code, 2) << c.line;
    EXPECT_NE(r.out.find(std::string(c.line) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR(1016): InitializeTopoOptModel failed"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(Outcomes())) << c.line;
  }

  // The binary form carries the values as they are.
  TovraneDataModel::Study binary;
  std::string reason;
  ASSERT_TRUE(ReadProtobufJson(study, binary, reason)) << reason;
  binary.mutable_loadcases(0)->mutable_loads(0)->set_load_vector(2, std::nan(""));
  binary.mutable_material_properties()->set_poisson_ratio(-INFINITY);
  std::ofstream(Root() + "/dataModel.tovrane", std::ios::binary) << binary.SerializeAsString();
  const Result r = Run(" -e -p -n 1");
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("Study: load case [0] load [0]: loadVector [2] is not a finite number [nan]\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Study: materialProperties: poissonRatio is not a finite number [-inf]\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(Outcomes()));
}

}  // namespace
