// GenerateTetMesh end to end with the quality passes off: closed surfaces
// come out as valid meshes whose boundary is the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tetmesh/support/MeshOutputCheck.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/records/TetMesherPool.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

struct Capture {
  std::string messages;
  std::vector<double> progress;
};

void CaptureText(const char* text, void* data) { static_cast<Capture*>(data)->messages += text; }
void CaptureProgress(double percent, void* data) { static_cast<Capture*>(data)->progress.push_back(percent); }

TetMesherParams MeshOnlyParams(Capture* capture, int verbose) {
  TetMesherParams params;
  FillTetMesherParams(&params, 1.0);
  params.repairSurface = 0;
  params.noQualityPasses = 1;
  params.verbose = verbose;
  params.messageCallback = CaptureText;
  params.recoveryReportCallback = CaptureText;
  params.progressCallback = CaptureProgress;
  params.callbackData = capture;
  return params;
}

}  // namespace

TEST(GenerateTetMesh, ClosedSurfacesComeOutMeshedAndConforming) {
  for (const SurfaceCase& f : SurfaceCases()) {
    SCOPED_TRACE(f.name);
    Capture capture;
    TetMesherParams params = MeshOnlyParams(&capture, 0);
    std::vector<double> coordinates;
    std::vector<int> indices;
    const long before = TetMesherPool::LiveBlocks();
    ASSERT_TRUE(MeshSurface(f.surface, &params, coordinates, indices));
    EXPECT_EQ(TetMesherPool::LiveBlocks(), before);
    const MeshOutputReport r = CheckMeshOutput(f.surface, f.genus, coordinates, indices);
    for (const std::string& p : r.problems) ADD_FAILURE() << p;
    if (f.mustAddPoints) {
      EXPECT_GT(r.addedPoints, 0);
    }
    if (std::string(f.name) == "bumpy sphere") {
      EXPECT_TRUE(r.boundaryEqualsInputExactly);
    }
    EXPECT_EQ(capture.messages, "");
    EXPECT_EQ(capture.progress, (std::vector<double>{10.0, 20.0}));
  }
}

TEST(GenerateTetMesh, RepairedSurfacesComeOutMeshed) {
  // With the surface repair on, clean closed surfaces go through every
  // repair pass and come out meshed, valid and conforming.
  for (const SurfaceCase& f : SurfaceCases()) {
    SCOPED_TRACE(f.name);
    Capture capture;
    TetMesherParams params = MeshOnlyParams(&capture, 0);
    params.repairSurface = 1;
    std::vector<double> coordinates;
    std::vector<int> indices;
    const long before = TetMesherPool::LiveBlocks();
    ASSERT_TRUE(MeshSurface(f.surface, &params, coordinates, indices));
    EXPECT_EQ(TetMesherPool::LiveBlocks(), before);
    const MeshOutputReport r = CheckMeshOutput(f.surface, f.genus, coordinates, indices);
    for (const std::string& p : r.problems) ADD_FAILURE() << p;
  }
}

TEST(GenerateTetMesh, AGearOfCoaxialCirclesMeshesInOneAttempt) {
  // Every point of the gear lies on circles about one axis, so many sets of
  // five points are cospherical; the insertion must still place every node
  // and the boundary recovery finish on the first attempt, with the quality
  // passes off and on.
  const SurfaceArrays gear = Gear();
  ASSERT_EQ(gear.xyz.size() / 3, 3456u);
  ASSERT_EQ(gear.triangles.size() / 3, 6912u);
  for (const bool quality : {false, true}) {
    SCOPED_TRACE(quality ? "quality passes on" : "quality passes off");
    Capture capture;
    TetMesherParams params = MeshOnlyParams(&capture, 0);
    params.noQualityPasses = quality ? 0 : 1;
    params.meshOnly = quality ? 0 : 1;
    std::vector<double> coordinates;
    std::vector<int> indices;
    ASSERT_TRUE(MeshSurface(gear, &params, coordinates, indices)) << "error kind " << TetMesherLastErrorKind();
    EXPECT_EQ(capture.progress.front(), 10.0);
    EXPECT_EQ(std::count(capture.progress.begin(), capture.progress.end(), 10.0), 1);
    const MeshOutputReport r = CheckMeshOutput(gear, 1, coordinates, indices);
    // The relocation may slide a node of a flat cap within the cap, so with
    // the quality passes the boundary's tiling may differ from the input's.
    // Every boundary point is an input point or lies in a cap (where the
    // recovery, too, may add points).
    for (const std::string& p : r.problems) {
      const bool tiling = p.rfind("input point", 0) == 0 || p.rfind("input triangle", 0) == 0 ||
                          p.rfind("boundary triangle outside", 0) == 0;
      if (!(quality && tiling)) ADD_FAILURE() << p;
    }
    std::set<std::array<double, 3>> input;
    for (std::size_t i = 0; i < gear.xyz.size(); i += 3) input.insert({gear.xyz[i], gear.xyz[i + 1], gear.xyz[i + 2]});
    std::map<std::array<int, 3>, int> faces;
    static const int kFaces[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    for (std::size_t t = 0; t + 3 < indices.size(); t += 4)
      for (const auto& f : kFaces) {
        std::array<int, 3> key = {indices[t + f[0]], indices[t + f[1]], indices[t + f[2]]};
        std::sort(key.begin(), key.end());
        ++faces[key];
      }
    for (const auto& [face, count] : faces) {
      if (count != 1) continue;
      for (int v : face) {
        const double* x = &coordinates[3 * static_cast<std::size_t>(v)];
        const bool inCap = x[2] == 0.0 || x[2] == 0.010;
        EXPECT_TRUE(input.count({x[0], x[1], x[2]}) == 1 || inCap)
            << "boundary point (" << x[0] << ", " << x[1] << ", " << x[2] << ")";
      }
    }
  }
}

namespace {

// Two boxes, one pushed half into the other, in one triangle list: the
// surface crosses itself.
SurfaceArrays InterpenetratingBoxes() {
  SurfaceArrays s = SubdividedCube(1);
  const SurfaceArrays other = SubdividedCube(1);
  const int base = static_cast<int>(s.xyz.size() / 3);
  for (std::size_t i = 0; i < other.xyz.size(); i += 3)
    s.AddPoint(other.xyz[i] + 0.5, other.xyz[i + 1] + 0.3, other.xyz[i + 2] + 0.2);
  for (std::size_t i = 0; i < other.triangles.size(); i += 3)
    s.AddTriangle(base + other.triangles[i], base + other.triangles[i + 1], base + other.triangles[i + 2]);
  return s;
}

}  // namespace

TEST(GenerateTetMesh, SurfacesThatCannotBeMeshedGiveFalseAndLeaveTheOutputsAlone) {
  // A surface crossing itself fails for good on the first attempt (error
  // kind 4); the open box leaves edges unrecovered five times (kind 5).
  struct Case {
    const char* name;
    SurfaceArrays surface;
    std::size_t attempts;
    int errorKind;
  };
  for (const Case& c : {Case{"crossing boxes", InterpenetratingBoxes(), 1, 4}, Case{"open box", OpenBox(2), 5, 5}}) {
    SCOPED_TRACE(c.name);
    Capture capture;
    TetMesherParams params = MeshOnlyParams(&capture, 0);
    std::vector<double> coordinates = {4.0};
    std::vector<int> indices = {4};
    const long before = TetMesherPool::LiveBlocks();
    EXPECT_FALSE(MeshSurface(c.surface, &params, coordinates, indices));
    // One progress report of 10 per attempt, none of 20.
    EXPECT_EQ(capture.progress, std::vector<double>(c.attempts, 10.0));
    EXPECT_EQ(TetMesherLastErrorKind(), c.errorKind);
    EXPECT_EQ(coordinates, std::vector<double>{4.0});
    EXPECT_EQ(indices, std::vector<int>{4});
    EXPECT_EQ(TetMesherPool::LiveBlocks(), before);
  }
}

TEST(GenerateTetMesh, EmptyInputGivesFalseWithTheOneErrorText) {
  Capture capture;
  TetMesherParams params = MeshOnlyParams(&capture, 0);
  std::vector<double> coordinates;
  std::vector<int> indices;
  EXPECT_FALSE(GenerateTetMesh(0, nullptr, 0, nullptr, &params, coordinates, indices));
  EXPECT_EQ(capture.messages, "Error: Can not find node.\n");
  EXPECT_TRUE(coordinates.empty());
  EXPECT_TRUE(indices.empty());
}

TEST(GenerateTetMesh, ATriangleNamingAMissingPointIsSkipped) {
  SurfaceArrays s = SubdividedCube(2);
  const SurfaceArrays clean = s;
  s.AddTriangle(0, 1, 999);
  Capture capture;
  TetMesherParams params = MeshOnlyParams(&capture, 0);
  std::vector<double> coordinates;
  std::vector<int> indices;
  ASSERT_TRUE(MeshSurface(s, &params, coordinates, indices));
  const MeshOutputReport r = CheckMeshOutput(clean, 0, coordinates, indices);
  for (const std::string& p : r.problems) ADD_FAILURE() << p;
}

TEST(GenerateTetMesh, BoxScaleBelowOneIsWrittenBackAsOne) {
  // At scale 1 the box corners fall on the cube's corners; only the value
  // written back is of interest here.
  const SurfaceArrays s = SubdividedCube(2);
  Capture capture;
  TetMesherParams params = MeshOnlyParams(&capture, 0);
  params.boxScale = 0.5;
  std::vector<double> coordinates;
  std::vector<int> indices;
  MeshSurface(s, &params, coordinates, indices);
  EXPECT_EQ(params.boxScale, 1.0);
}

TEST(GenerateTetMesh, VerboseTalksThroughItsCallbacksAndIsSilentWithoutThem) {
  const SurfaceArrays s = SubdividedCube(3);
  {
    Capture capture;
    TetMesherParams params = MeshOnlyParams(&capture, 1);
    std::vector<double> coordinates;
    std::vector<int> indices;
    ASSERT_TRUE(MeshSurface(s, &params, coordinates, indices));
    EXPECT_NE(capture.messages.find("Swap pipes and shells.\n"), std::string::npos) << capture.messages;
  }
  Capture capture;
  TetMesherParams params = MeshOnlyParams(&capture, 1);
  params.messageCallback = nullptr;
  params.recoveryReportCallback = nullptr;
  std::vector<double> coordinates;
  std::vector<int> indices;
  ASSERT_TRUE(MeshSurface(s, &params, coordinates, indices));
  EXPECT_EQ(capture.messages, "");
  EXPECT_TRUE(CheckMeshOutput(s, 0, coordinates, indices).problems.empty());
}

namespace {

// Every fixture meshed, its outputs written out as exact text.
std::string MeshAllFixtures() {
  return SurfaceCasesAsText([](const SurfaceArrays& s, std::vector<double>& coordinates, std::vector<int>& indices) {
    Capture capture;
    TetMesherParams params = MeshOnlyParams(&capture, 0);
    return MeshSurface(s, &params, coordinates, indices);
  });
}

}  // namespace

TEST(GenerateTetMesh, OutputsAreTheSameOnEveryRunAndInAChildProcess) {
  const std::string first = MeshAllFixtures();
  EXPECT_EQ(MeshAllFixtures(), first);
  EXPECT_EQ(InChildProcess(MeshAllFixtures), first);
}

namespace {

// The order in which the callbacks of concurrent calls ran: one entry per
// call (its tag) per callback.
std::mutex gOrderLock;
std::vector<int> gOrder;

struct TaggedCapture {
  int tag;
  std::string messages;
};

void TaggedText(const char* text, void* data) {
  auto* c = static_cast<TaggedCapture*>(data);
  c->messages += text;
  std::lock_guard<std::mutex> hold(gOrderLock);
  gOrder.push_back(c->tag);
}

std::pair<std::vector<double>, std::vector<int>> MeshTagged(const SurfaceArrays& s, TaggedCapture* capture) {
  TetMesherParams params;
  FillTetMesherParams(&params, 1.0);
  params.repairSurface = 0;
  params.noQualityPasses = 1;
  params.verbose = 1;
  params.messageCallback = TaggedText;
  params.recoveryReportCallback = TaggedText;
  params.callbackData = capture;
  std::vector<double> coordinates;
  std::vector<int> indices;
  EXPECT_TRUE(MeshSurface(s, &params, coordinates, indices));
  return {coordinates, indices};
}

}  // namespace

TEST(GenerateTetMesh, ConcurrentCallsWaitForEachOther) {
  const SurfaceArrays first = Torus(3.0, 1.0, 16, 8);
  const SurfaceArrays second = LBracket();
  TaggedCapture serial1{1, ""}, serial2{2, ""};
  const auto expected1 = MeshTagged(first, &serial1);
  const auto expected2 = MeshTagged(second, &serial2);
  gOrder.clear();
  TaggedCapture c1{1, ""}, c2{2, ""};
  std::pair<std::vector<double>, std::vector<int>> got1, got2;
  std::thread t1([&] { got1 = MeshTagged(first, &c1); });
  std::thread t2([&] { got2 = MeshTagged(second, &c2); });
  t1.join();
  t2.join();
  EXPECT_EQ(got1, expected1);
  EXPECT_EQ(got2, expected2);
  EXPECT_EQ(c1.messages, serial1.messages);
  EXPECT_EQ(c2.messages, serial2.messages);
  ASSERT_FALSE(gOrder.empty());
  int switches = 0;
  for (std::size_t i = 1; i < gOrder.size(); ++i) switches += gOrder[i] != gOrder[i - 1];
  EXPECT_LE(switches, 1);
}
