// The executable on the bundled data-model project: the study is loaded from
// its documents without the study-format option, translated and fed to the
// optimiser.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "tests/app/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

struct Result {
  int code = -1;
  std::string out;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A copy of the bundled project in a fresh root.
class PadsProject {
 public:
  PadsProject() : mRoot("pads-run"), mOutput("pads-output") {
    fs::copy(TOVRANE_PADS_DIR, mRoot.Str(), fs::copy_options::recursive);
  }

  Result Run(const std::string& options) const {
    // Beside the project, so that a run's output never counts as a change of it.
    const std::string out = mOutput.File("output.txt");
    const std::string command = std::string(TOVRANE_EXECUTABLE) + " -r " + mRoot.Str() + " " + options + " > " +
                                out + " 2>&1";
    Result r;
    const int status = std::system(command.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(out);
    return r;
  }

  const TempDir& Root() const { return mRoot; }
  const TempDir& Output() const { return mOutput; }

  // Every file under the root with its bytes, by path relative to the root.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(mRoot.Str())) {
      const std::string relative = fs::relative(entry.path(), mRoot.Str()).string();
      files[relative] = entry.is_regular_file() ? ReadText(entry.path().string()) : std::string("<folder>");
    }
    return files;
  }

  Json::Value Document(const std::string& name) const {
    Json::Value value;
    std::istringstream in(ReadText(mRoot.File(name)));
    in >> value;
    return value;
  }

  // The identifiers of the study's design outcomes, in order.
  std::vector<std::string> Outcomes() const {
    std::vector<std::string> ids;
    const Json::Value list = Document("cantilever-pads.relationships.json")["relationships"]["designoutcomes"]["data"];
    for (const Json::Value& entry : list) ids.push_back(entry["id"].asString());
    return ids;
  }

  // The restart record ("Data") of a stored outcome.
  Json::Value RestartRecord(const std::string& outcome) const {
    const std::string state =
        Document(outcome + ".relationships.json")["relationships"]["solutionstatevariables"]["data"]["id"].asString();
    return Document(state + ".json")["data"][0]["attributes"]["Data"];
  }

  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(mRoot.Str())) names.insert(entry.path().filename().string());
    return names;
  }

 private:
  TempDir mRoot;
  TempDir mOutput;
};

TEST(DataModelRunTest, TheBundledProjectIsTranslatedAndSizedFromItsDocuments) {
  struct Case {
    const char* options;
    const char* lines[7];
  };
  const Case cases[] = {
      {"--voxel_division 100",
       {"Study version [14.12.0]\n", "Division resolution [0.002000]\n",
        "Solution domain [0.200000 x 0.040000 x 0.040000] (m)\n", "Grid domain [106 x 26 x 26]\n",
        "Estimated voxels [71656]\n", "Estimated memory [0.013615] GB\n"}},
      {"",
       {"Study version [14.12.0]\n", "Clamping resolution to minimum voxels [600000.000000]\n",
        "Specified resolution [0.000811]\n",
        "Voxel size asked [0.002000], used [0.000811] for a grid of at least 600000 voxels in the solution domain; "
        "--voxel_division 100 gives [0.002000] (voxels along the domain's longest side, no bound applied)\n",
        "Grid domain [253 x 56 x 56]\n", "Estimated voxels [793408]\n", "Estimated memory [0.150748] GB\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    PadsProject project;
    // One iteration is enough to see the set-up; the whole run is the
    // example script's.
    const Result r = project.Run(std::string("-s cantilever-pads -n 1 ") + c.options);
    std::string::size_type at = 0;
    for (const char* line : c.lines) {
      if (!line) break;
      const std::string::size_type found = r.out.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << r.out;
      at = found;
    }
  }
}

TEST(DataModelRunTest, TheLBracketIsTranslatedWithItsTwoLoadCasesAndItsObstacle) {
  TempDir root("l-bracket-run");
  fs::copy(TOVRANE_L_BRACKET_DIR, root.Str(), fs::copy_options::recursive);
  TempDir output("l-bracket-output");
  const std::string log = output.File("events.log");
  const std::string out = output.File("output.txt");
  const std::string command = std::string(TOVRANE_EXECUTABLE) + " -r " + root.Str() +
                              " -s l-bracket --voxel_division 64 -n 1 -l " + log + " > " + out + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string text = ReadText(out);
  // One iteration ends at the limit: the objective is not reached yet.
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << text;
  for (const char* line : {"Division resolution [0.001875]\n", "Solution domain [0.120000 x 0.040000 x 0.100000] (m)\n",
                           "Grid domain [70 x 28 x 60]\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  std::string first;
  for (const std::string& line : testsupport::ReadLines(log)) {
    if (line.find(R"(\"Type\":\"first\")") != std::string::npos) first = line;
  }
  for (const char* member : {R"(\"NumberOfLoadCases\":2,)", R"(\"NumberOfLoads\":2,)",
                             R"(\"NumberOfConstraints\":2,)", R"(\"NumberOfObstacles\":1,)",
                             R"(\"NumberOfPreserves\":1,)", R"(\"MaterialName\":\"Aluminium 6061\")",
                             R"(\"OptimizationTarget\":\"mass_target\")"}) {
    EXPECT_NE(first.find(member), std::string::npos) << member << "\n" << first;
  }
}

TEST(DataModelRunTest, WritingTheStartingShapeLeavesTheProjectAsItWas) {
  PadsProject project;
  // Two iterations leave stored outcomes (the run ends at its limit).
  const Result stored = project.Run("-s cantilever-pads --voxel_division 100 -n 2");
  ASSERT_GE(project.Outcomes().size(), 2u) << stored.out;
  const std::map<std::string, std::string> before = project.Snapshot();

  const std::string shape = project.Output().File("start.stl");
  const Result r = project.Run("-s cantilever-pads --voxel_division 100 -i " + shape);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_GT(fs::file_size(shape), 84u) << r.out;  // a binary STL with triangles
  const std::map<std::string, std::string> after = project.Snapshot();
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name << " was removed\n" << r.out;
    EXPECT_TRUE(found->second == bytes) << name << " was changed";
  }
  for (const auto& [name, bytes] : after) EXPECT_EQ(before.count(name), 1u) << name << " was added";
}

TEST(DataModelRunTest, StudyFaultsEndTheRunWithTheirLine) {
  struct Case {
    const char* options;
    const char* line;
  };
  const Case cases[] = {
      {"-s bad_id", "ERROR(1069): ODM study ID is incorrect"},
      {"-s no-such-study", "ERROR(1043): ODM general load failure - ["},
      // A restart text that names neither an outcome nor a file says so.
      {"-s cantilever-pads --restart nosuch",
       "\nERROR(1060): Invalid initial shape - [nosuch] is neither an outcome of the study nor a file\n"
       "The study has no stored outcomes\n"},
      // The study format's option on a data-model project names the project.
      {"-s cantilever-pads -e", "]: the folder holds a data-model project ["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    PadsProject project;
    const Result r = project.Run(c.options);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

TEST(DataModelRunTest, ARestartByAnOutcomesNameListsTheOutcomesByIdentifier) {
  PadsProject project;
  const Result stored = project.Run("-s cantilever-pads --voxel_division 100 -n 2");
  const std::vector<std::string> outcomes = project.Outcomes();
  ASSERT_GE(outcomes.size(), 2u) << stored.out;
  const Result r = project.Run("-s cantilever-pads --voxel_division 100 --restart DesignOutcome-1");
  EXPECT_EQ(r.code, 2) << r.out;
  std::string listed = "\nERROR(1060): Invalid initial shape - [DesignOutcome-1] is neither an outcome of the study "
                       "nor a file\nOutcomes of the study (--restart takes the identifier):\n";
  for (std::size_t n = 0; n < outcomes.size(); ++n) {
    listed += outcomes[n] + " DesignOutcome-" + std::to_string(n) + "\n";
  }
  EXPECT_NE(r.out.find(listed), std::string::npos) << r.out;
  // The refused run left the stored outcomes in place.
  EXPECT_EQ(project.Outcomes(), outcomes);
}

// Text between the first and the second iteration line: the restart pass.
std::string FirstPass(const std::string& out) {
  const std::string::size_type first = out.find("Iteration [");
  if (first == std::string::npos) return out;
  const std::string::size_type second = out.find("Iteration [", first + 1);
  return out.substr(first, second == std::string::npos ? std::string::npos : second - first);
}

// One case for each geometry option of the outcomes: none (the data model's
// own), -t (text) and -b (binary).
class DataModelRestartTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DataModelRestartTest, ARunRestartsOnceFromAStoredOutcome) {
  // The example on the coarsest grid the program takes (a division of 64:
  // 70 x 19 x 19 voxels, a third of the example script's 100); the restart
  // benchmark (bench/app/restart_bench.py) runs the same checks at 100. The
  // first run stops after twelve iterations, which leave enough outcomes to
  // restart from.
  const std::string common = "-s cantilever-pads --voxel_division 64 ";
  const char* kind = GetParam();
  PadsProject project;
  const Result first = project.Run(common + kind + " -n 12");
  ASSERT_NE(first.out.find("Iteration [11] OK"), std::string::npos) << first.out;
  const std::vector<std::string> outcomes = project.Outcomes();
  ASSERT_GE(outcomes.size(), 3u) << first.out;
  const std::string middle = outcomes[outcomes.size() / 2];
  const Json::Value record = project.RestartRecord(middle);
  ASSERT_TRUE(record.isObject()) << middle;
  const int iteration = record["iteration"].asInt();
  ASSERT_GT(iteration, 0);

  const Result restarted = project.Run(common + kind + " --restart " + middle);
  EXPECT_NE(restarted.out.find("Maximum iterations [" + std::to_string(150 - iteration) + "]"), std::string::npos)
      << restarted.out;
  EXPECT_EQ(FirstPass(restarted.out).find("Saving outcome"), std::string::npos) << restarted.out;
  EXPECT_NE(restarted.out.find("Restarting from outcome [" + middle + "] at iteration [" +
                               std::to_string(iteration) + "]\n"),
            std::string::npos)
      << restarted.out;
  // The restarted run optimises on to convergence and gives its verdict.
  // Whether the shape it starts from (cut by a run of twelve iterations)
  // still reaches the safety factor turns on the last digits of the
  // solver's sums, which depend on the vector kernels the processor offers:
  // on some processors it converges just short, and in a Debug build under
  // the sanitizers it can settle at the target factor without its
  // convergence value falling below the tolerance, so that the run ends at
  // the iteration limit. Every verdict is a restart that worked.
  const bool reached = restarted.out.find("SUCCESS: objective reached") != std::string::npos;
  const bool fellShort = restarted.out.find("ERROR(1061): converged but failed to reach objective") != std::string::npos;
  const bool limit = restarted.out.find("ERROR(1059): iteration limit reached") != std::string::npos;
  EXPECT_TRUE(reached || fellShort || limit) << restarted.out;
  EXPECT_EQ(restarted.code, reached ? 0 : 1) << restarted.out;
  // The start-up save removed every earlier outcome, the one restarted
  // from included: an outcome restarts once.
  const std::vector<std::string> now = project.Outcomes();
  ASSERT_FALSE(now.empty());
  // The new outcomes count their iterations on from the one restarted
  // from, so that a restart from them knows how much of the budget is used.
  int previous = iteration;
  for (const std::string& outcome : now) {
    const int at = project.RestartRecord(outcome)["iteration"].asInt();
    EXPECT_GT(at, previous) << outcome;
    previous = at;
  }
  for (const std::string& earlier : outcomes) {
    EXPECT_EQ(std::find(now.begin(), now.end(), earlier), now.end()) << earlier;
    EXPECT_EQ(project.Files().count(earlier + ".json"), 0u) << earlier;
  }
}

INSTANTIATE_TEST_SUITE_P(GeometryKinds, DataModelRestartTest, ::testing::Values("", "-t", "-b"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string kind = info.param;
                           return kind.empty() ? std::string("Obrentis") : kind == "-t" ? std::string("Text")
                                                                                         : std::string("Binary");
                         });

}  // namespace

namespace {

// The identifiers the study reaches through the relationships documents.
std::set<std::string> ReachedIds(const PadsProject& project, const std::string& study) {
  std::set<std::string> seen;
  std::vector<std::string> todo{study};
  while (!todo.empty()) {
    const std::string id = todo.back();
    todo.pop_back();
    if (!seen.insert(id).second) continue;
    const std::string path = project.Root().File(id + ".relationships.json");
    if (!fs::exists(path)) continue;
    const Json::Value relationships = project.Document(id + ".relationships.json")["relationships"];
    for (const std::string& key : relationships.getMemberNames()) {
      const Json::Value& data = relationships[key]["data"];
      if (data.isObject()) todo.push_back(data["id"].asString());
      for (const Json::Value& entry : data.isArray() ? data : Json::Value(Json::arrayValue)) {
        todo.push_back(entry["id"].asString());
      }
    }
  }
  return seen;
}

// A save killed at any of its renames (kill -9, injected through the
// executable's failure hook) leaves temporary files, documents and payloads
// that no document lists; the next run sweeps them under its lock. After that
// rerun the root holds exactly the inputs and the new outcomes' files, and
// the project loads. Every rename of a run that replaces stored outcomes is
// tried: the start-up save's and the outcome save's.
TEST(DataModelRunTest, ARunAfterASaveKilledAtAnyRenameLeavesOnlyInputsAndNewOutcomes) {
  const std::string common = "-s cantilever-pads --voxel_division 64 -n 1 ";
  PadsProject stored;
  ASSERT_EQ(stored.Run(common).code, 1);  // the objective is out of reach in one iteration
  ASSERT_EQ(stored.Outcomes().size(), 1u);
  std::set<std::string> inputs;
  for (const auto& entry : fs::directory_iterator(TOVRANE_PADS_DIR)) inputs.insert(entry.path().filename().string());

  bool finished = false;
  int kills = 0;
  for (int k = 1; k <= 60 && !finished; ++k) {
    SCOPED_TRACE("killed at rename " + std::to_string(k));
    PadsProject project;
    fs::copy(stored.Root().Str(), project.Root().Str(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ASSERT_EQ(::setenv("TOVRANE_KILL_AT_RENAME", std::to_string(k).c_str(), 1), 0);
    const Result killed = project.Run(common);
    ::unsetenv("TOVRANE_KILL_AT_RENAME");
    // Killed: by the signal, or the shell's 128 + 9. A run with fewer renames
    // than k ends as usual: every rename was tried.
    finished = killed.code != -1 && killed.code != 128 + SIGKILL;
    kills += finished ? 0 : 1;
    if (!finished) EXPECT_EQ(killed.out.find("Solve finished"), std::string::npos) << killed.out;

    const Result rerun = project.Run(common);
    EXPECT_EQ(rerun.code, 1) << rerun.out;
    EXPECT_NE(rerun.out.find("Iteration [0] OK"), std::string::npos) << rerun.out;
    const std::set<std::string> reached = ReachedIds(project, "cantilever-pads");
    EXPECT_EQ(project.Outcomes().size(), 1u);
    for (const std::string& name : project.Files()) {
      const std::string owner = name.substr(0, name.find('.'));
      EXPECT_TRUE(inputs.count(name) != 0 || reached.count(owner) != 0) << name;
    }
    for (const std::string& id : reached) EXPECT_TRUE(fs::exists(project.Root().File(id + ".json"))) << id;
    // The study folder (lock, save journal) goes when the run leaves it empty.
    EXPECT_FALSE(fs::exists(project.Root().File("cantilever-pads")));
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(kills, 10);  // both saves have several renames
}

}  // namespace

namespace {

// Input of a project is read from within its root only, as output is written
// there: a document or a geometry payload that is a link out of the root ends
// the run (exit 2) with a line naming it, before anything is written.
TEST(DataModelRunTest, DocumentsAndPayloadsThatLeadOutOfTheRootAreRefused) {
  const struct {
    const char* file;
    const char* error;
  } cases[] = {
      {"steel.json", "ERROR(1043): ODM general load failure - ["},
      {"pads-surface.file.obrentis", "ERROR(1020): Geometry could not be loaded - "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    PadsProject project;
    TempDir outside("pads-elsewhere");
    fs::rename(project.Root().File(c.file), outside.File(c.file));
    fs::create_symlink(outside.File(c.file), project.Root().File(c.file));
    const auto before = project.Snapshot();
    const Result r = project.Run("-s cantilever-pads --voxel_division 64 -n 1");
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[" + project.Root().File(c.file) + "] lies outside the project root [" +
                         fs::canonical(project.Root().Str()).string() + "]"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(project.Snapshot(), before);
  }
}

}  // namespace
