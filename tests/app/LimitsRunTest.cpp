// The solver executable on the bundled example made hostile: voxel sizes far
// beyond the voxel budget, region files that are pipes or devices, studies
// that declare a million load cases or hold a 100 MB text, and a texture
// image that declares 100,000 x 100,000 pixels. Each run is started with its
// address space capped at 2 GB (and a watchdog alarm, so that a run that
// never returns fails the test instead of hanging it), must end with its
// line and exit status 2, and must leave the project root exactly as it was.
// The example itself and its finest resolution inside the budget still run.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <vtkDataSet.h>
#include <vtkExecutive.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "geometryio/ObrentisGeometryFile.h"
#include "geometryio/vtkExtObrentisWriter.h"
#include "tests/app/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

const char* const kStudyId = "cantilever-bracket";
constexpr std::uint64_t kTwoGigabytes = 2ull << 30;

struct ChildResult {
  int code = -1;     // exit status, -1 when the child did not exit
  int signal = 0;    // the signal that ended it, 0 when it exited
  std::string out;   // standard output and error
};

// Runs the solver with these arguments in a child whose address space is
// capped at `memory` bytes and which an alarm ends after `seconds`; its
// output goes to `outFile` (outside the project root).
ChildResult RunCapped(const std::vector<std::string>& args, std::uint64_t memory, unsigned seconds,
                      const std::string& outFile) {
  std::vector<char*> argv;
  std::string program = TOVRANE_EXECUTABLE;
  argv.push_back(program.data());
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // AddressSanitizer reserves terabytes of address space for its shadow
    // memory, so a sanitizer build runs the child uncapped (the alarm stays).
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit cap{memory, memory};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(126);
#else
    static_cast<void>(memory);
#endif
    ::alarm(seconds);  // kept across exec
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ChildResult r;
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return r;
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  std::ifstream in(outFile, std::ios::binary);
  r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

// Every entry below the root with its kind and size, links not followed.
std::map<std::string, std::string> Listing(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const fs::file_status s = e.symlink_status();
    std::string what = std::to_string(static_cast<int>(s.type()));
    if (fs::is_regular_file(s)) what += " " + std::to_string(fs::file_size(e.path()));
    entries[fs::relative(e.path(), root).string()] = what;
  }
  return entries;
}

Json::Value ReadJson(const std::string& path) {
  std::ifstream in(path);
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  Json::parseFromStream(builder, in, &value, &errors);
  return value;
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// The header of a 24-bit BMP image that declares the size given; no pixels.
std::string BmpHeader(std::uint32_t width, std::uint32_t height) {
  std::string bytes = "BM";
  const auto put = [&bytes](std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  for (const std::uint32_t v : {0u, 0u, 54u, 40u, width, height}) put(v, 4);
  put(1, 2);
  put(24, 2);
  for (int i = 0; i < 6; ++i) put(0, 4);
  return bytes + std::string(64, '\0');
}

class LimitsRun : public ::testing::Test {
 protected:
  LimitsRun() : mRoot("limits-root"), mScratch("limits-out") {
    for (const auto& e : fs::directory_iterator(TOVRANE_EXAMPLE_DIR))
      fs::copy(e.path(), mRoot.File(e.path().filename().string()));
    mStudy = ReadJson(mRoot.File("Study.json"));
    // The objective, whichever it is, carries the voxel size.
    for (const std::string& name : mStudy["optimizationObjective"].getMemberNames())
      mObjective = &mStudy["optimizationObjective"][name];
    // The part's size in the study's own units: the design space's longest side.
    const vtkSmartPointer<vtkDataSet> space = ReadObrentisGeometryFile(mRoot.File("DesignSpace.obrentis"));
    double b[6];
    space->GetBounds(b);
    mPartSize = std::max({b[1] - b[0], b[3] - b[2], b[5] - b[4]});
  }

  void WriteStudy(const std::string& text) const { std::ofstream(mRoot.File("Study.json"), std::ios::binary) << text; }
  void WriteStudy() const { WriteStudy(CompactJson(mStudy)); }

  void SetResolution(double h) {
    (*mObjective)["featureResolution"] = h;
    WriteStudy();
  }

  ChildResult Run(std::uint64_t memory, unsigned seconds, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"-r", mRoot.Str(), "-s", kStudyId, "-e"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCapped(args, memory, seconds, mScratch.File("out.txt"));
  }

  TempDir mRoot;
  TempDir mScratch;
  Json::Value mStudy;
  Json::Value* mObjective = nullptr;
  double mPartSize = 0.0;
};

const char* const kVoxelRefusal =
    "ERROR(2021): Voxel size too small for problem domain. Please use coarser grid! Voxel size [";
const char* const kLoadFailed = "ERROR(1016): InitializeTopoOptModel failed";

TEST_F(LimitsRun, HostileInputsEndWithTheirLineAndExitTwoAndWriteNothing) {
  const std::string wallPad = mRoot.File("WallPad.obrentis");
  // The device reached from the root by going up to "/".
  std::string up;
  for (const char c : mRoot.Str()) up += c == '/' ? "../" : "";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"featureResolution of a ten-thousandth of the part", [&] { SetResolution(mPartSize / 1e4); },
       {kVoxelRefusal, "voxels, more than the limit of 64000000 voxels"}},
      {"featureResolution 1e-9", [&] { SetResolution(1e-9); },
       {kVoxelRefusal, "voxels, more than the limit of 64000000 voxels"}},
      {"region file that is a pipe",
       [&] {
         fs::remove(wallPad);
         ASSERT_EQ(::mkfifo(wallPad.c_str(), 0600), 0);
       },
       {"Study: region [wall-pad]: region file is not a regular file [" + wallPad + "]", kLoadFailed}},
      {"region file /dev/zero",
       [&] {
         for (Json::Value& region : mStudy["boundaryConditionRegions"])
           if (region["id"].asString() == "wall-pad") region["regionFilename"] = up + "dev/zero";
         WriteStudy();
       },
       {"Study: region [wall-pad]: region file is not a regular file [", "dev/zero]", kLoadFailed}},
      {"region file linked to /dev/zero",
       [&] {
         fs::remove(wallPad);
         fs::create_symlink("/dev/zero", wallPad);
       },
       {"Study: region [wall-pad]: region file is not a regular file [" + wallPad + "]", kLoadFailed}},
      {"a million load cases",
       [&] {
         mStudy["loadcases"] = Json::Value(Json::arrayValue);
         std::string text = CompactJson(mStudy);
         std::string cases = "{\"loads\":[{}]}";
         for (int i = 1; i < 1000000; ++i) cases += ",{\"loads\":[{}]}";
         text.replace(text.find("\"loadcases\":[]"), 14, "\"loadcases\":[" + cases + "]");
         WriteStudy(text);
       },
       {"Study: the study has load cases [1000000], more than the limit of [1000]", kLoadFailed}},
      {"a 100 MB text",
       [&] {
         mStudy["materialProperties"]["name"] = std::string(100u << 20, 'x');
         WriteStudy();
       },
       {"Study: study file has [", "bytes, more than the limit of [67108864] [" + mRoot.File("Study.json") + "]",
        kLoadFailed}},
      // The study never decodes textures: the image beside the region is not
      // opened, and the run goes on to the voxel budget's refusal.
      {"a texture that declares 100,000 x 100,000 pixels",
       [&] {
         const vtkSmartPointer<vtkDataSet> pad = ReadObrentisGeometryFile(wallPad);
         ASSERT_NE(pad, nullptr);
         auto texture = vtkSmartPointer<vtkImageData>::New();
         texture->SetDimensions(2, 2, 1);
         vtkNew<vtkUnsignedCharArray> pixels;
         pixels->SetNumberOfComponents(3);
         pixels->SetNumberOfTuples(4);
         pixels->Fill(128);
         texture->GetPointData()->SetScalars(pixels);
         vtkNew<vtkExtObrentisWriter> writer;
         writer->SetFileName(wallPad.c_str());
         writer->SetInputData(pad);
         writer->AddTexture(7, texture);
         ASSERT_EQ(writer->GetExecutive()->Update(), 1);
         std::ofstream(mRoot.File("WallPad.7.png"), std::ios::binary) << BmpHeader(100000, 100000);
         SetResolution(1e-9);
       },
       {kVoxelRefusal, "voxels, more than the limit of 64000000 voxels"}},
      {"a region file whose 50,000,000 nodes its bytes cannot carry",
       [&] {
         // The example's preamble and header (bytes 0 to 146), then a mesh
         // record alone: SURFACE, 50,000,000 nodes, 12 elements, ref 1.
         std::ifstream example(TOVRANE_EXAMPLE_DIR "/WallPad.obrentis", std::ios::binary);
         std::string bytes(147, '\0');
         example.read(bytes.data(), 147);
         bytes += std::string("\x00\x09\x18\x80\xe1\xeb\x17\x20\x0c\x30\x01", 11);
         std::ofstream(wallPad, std::ios::binary | std::ios::trunc) << bytes;
       },
       {"Study: region [wall-pad]: region file refused: geometry file declares 50000000 nodes, more than its ",
        " bytes can hold [" + wallPad + "]", kLoadFailed}},
  };
  const std::string pristine = CompactJson(ReadJson(TOVRANE_EXAMPLE_DIR "/Study.json"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the example as it is.
    mStudy = ReadJson(TOVRANE_EXAMPLE_DIR "/Study.json");
    mObjective = &mStudy["optimizationObjective"][mStudy["optimizationObjective"].getMemberNames().front()];
    WriteStudy(pristine);
    fs::remove(wallPad);
    fs::remove(mRoot.File("WallPad.7.png"));
    fs::copy_file(TOVRANE_EXAMPLE_DIR "/WallPad.obrentis", wallPad);
    c.prepare();

    const std::map<std::string, std::string> before = Listing(mRoot.Str());
    const ChildResult r = Run(kTwoGigabytes, 60);
    EXPECT_EQ(r.signal, 0) << "ended by a signal (alarm: it did not return; kill: out of memory)";
    EXPECT_EQ(r.code, 2) << r.out.substr(0, 4000);
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out.substr(0, 4000);
    // One ERROR line (the study's faults are "Study:" lines before it), and
    // nothing written under the root.
    const std::vector<std::string> lines = testsupport::SplitLines(r.out);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("ERROR(", 0) == 0; }),
              1)
        << r.out.substr(0, 4000);
    EXPECT_EQ(Listing(mRoot.Str()), before);
  }
}

TEST_F(LimitsRun, TheExampleAndItsFinestResolutionInsideTheBudgetStillRun) {
  // Two iterations of the example as it is, under the same cap: both are
  // saved, and the iteration limit ends the run before the objective.
  ChildResult r = Run(kTwoGigabytes, 600, {"-n", "2"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR(1059): iteration limit reached"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(mRoot.File("DesignOutcomes/DesignOutcome-1.json"))) << r.out;
  fs::remove_all(mRoot.File("DesignOutcomes"));

  // The grid of a refused voxel size gives the box; the voxel size that fills
  // the budget follows from it, since the box does not depend on the size.
  const double h0 = mPartSize / 1e4;
  SetResolution(h0);
  r = Run(kTwoGigabytes, 60);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m,
                                std::regex(R"(Voxel size \[([^\]]+)\] makes a grid of (\d+) x (\d+) x (\d+) = )")))
      << r.out;
  const double used = std::stod(m[1]);  // the size after set-up's own clamp
  const double cells = std::stod(m[2]) * std::stod(m[3]) * std::stod(m[4]);
  const double edge = used * std::cbrt(cells / 64e6);

  // Just outside the budget: refused at once.
  SetResolution(0.98 * edge);
  r = Run(kTwoGigabytes, 60);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find(kVoxelRefusal), std::string::npos) << r.out;

  // Just inside (about 94 % of the budget): set-up builds the grid and writes
  // the starting shape. A grid this size needs about 3.5 GB.
  SetResolution(1.02 * edge);
  const std::string start = mScratch.File("start.stl");
  r = Run(8ull << 30, 900, {"-i", start});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR("), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(start)) << r.out;
}

}  // namespace
