#include "topoopt/manufacturing/EjectabilityFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>

#include "tests/support/ThreadCount.h"
#include "tests/topoopt/step/StepFixture.h"
#include "grid/GridField.h"
#include "topoopt/manufacturing/FilterOperator.h"
#include "topoopt/model/ManufacturingFilterSettings.h"

namespace {

using steptest::Api;
using steptest::BlockModel;

// The design level set in length units on the model's grid, as the chain
// receives it.
struct Phi {
  std::vector<double> values;
  GridField field;
  explicit Phi(const BlockModel& b) {
    const TopoOptModel& m = b.model;
    const double* levelSet = b.Values();
    values.resize(static_cast<std::size_t>(m.mGrid.mCount));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = m.mGrid.mH * levelSet[i];
    field = GridField(m.mGrid, values.data());
  }
};

ManufacturingFilterSettings Settings(TopoOptModel& model, int scheme, double draft, MPoint direction = {0, 0, 1}) {
  ManufacturingFilterSettings s;
  s.mGrid = model.mGrid;
  s.mGridVoxelCount = model.mGrid.mCount;
  s.mFilterFlags = 3;
  s.mEjectScheme = scheme;
  s.mDraftAngle = draft;
  s.mPartingDirection = direction;
  s.mModel = &model;
  return s;
}

std::unique_ptr<AdditiveFilterOperator> Filter(BlockModel& b, Phi& phi, ManufacturingFilterSettings s) {
  return std::unique_ptr<AdditiveFilterOperator>(
      EjectabilityFilter(s, b.Surface(), phi.field, b.model.mElementVoxels, &b.model));
}

// A prism extruded along z (the opening direction).
BlockModel Prism() { return BlockModel({{4.25, 4.25, 3.25, 11.75, 9.75, 14.75}}, {0, 0, 0, 16, 14, 18}, 1.0); }

// A C-shaped section extruded along y: a lower and an upper flange joined by a
// web, the upper flange a lip across the opening direction z over the lower.
BlockModel Lip() {
  return BlockModel({{3.25, 3.25, 3.25, 18.75, 10.75, 6.25},
                     {3.25, 3.25, 6.25, 6.25, 10.75, 13.25},
                     {3.25, 3.25, 13.25, 18.75, 10.75, 16.25}},
                    {0, 0, 0, 22, 14, 20}, 1.0);
}

std::string Fixed(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

std::string Counts(const BlockModel& b) {
  return "Ejectability filter " + std::to_string(b.model.mGrid.mCount) + " voxels\n" +
         std::to_string(Api()->GetPointCount(b.Mesh())) + " surface nodes \n";
}

TEST(EjectabilityFilterTest, UndercutDepthReportsItsCountsAndAverages) {
  BlockModel lip = Lip();
  Phi phi(lip);
  // Surface voxels: listed voxels within one voxel of the surface.
  long surfaceVoxels = 0;
  for (std::int32_t v : lip.model.mElementVoxels) surfaceVoxels += std::fabs(phi.values[v]) <= 1.0;
  for (int scheme : {2, 5}) {
    lip.model.gUndercutHistory.clear();
    lip.model.gUndercutNoDraftHistory.clear();
    auto filter = Filter(lip, phi, Settings(lip.model, scheme, 0.1));
    const std::string head =
        Counts(lip) +
        (scheme == 2 ? "Ejectability scheme: undercut depth, biasing of the parting surface \n"
                     : "Ejectability scheme: undercut depth, no biasing of the parting surface \n") +
        "\n" + std::to_string(Api()->GetCellCount(lip.Mesh())) + " surface triangles\n";
    const std::string name = filter->Name();
    ASSERT_EQ(name.substr(0, head.size()), head) << scheme;
    std::smatch m;
    const std::string rest = name.substr(head.size());
    ASSERT_TRUE(std::regex_match(rest, m,
                                 std::regex("(\\d+) top triangles, (\\d+) bottom triangles \n"
                                            "Average hat over undercut: (\\d+\\.\\d{6})  Average undercut: "
                                            "(\\d+\\.\\d{6})\n"
                                            "Without draft: average hat over undercut: (\\d+\\.\\d{6})  Average "
                                            "undercut: (\\d+\\.\\d{6})\n")))
        << rest;
    EXPECT_EQ(std::stol(m[1]) + std::stol(m[2]), surfaceVoxels);
    EXPECT_GT(std::stol(m[1]), 0);
    EXPECT_GT(std::stol(m[2]), 0);
    ASSERT_EQ(lip.model.gUndercutHistory.size(), 1u);
    ASSERT_EQ(lip.model.gUndercutNoDraftHistory.size(), 1u);
    EXPECT_EQ(m[4].str(), Fixed(lip.model.gUndercutHistory[0]));
    EXPECT_EQ(m[6].str(), Fixed(lip.model.gUndercutNoDraftHistory[0]));
    // The lip is an undercut.
    EXPECT_GT(lip.model.gUndercutNoDraftHistory[0], 0.0);
  }
}

TEST(EjectabilityFilterTest, OtherSchemesGiveZerosAndOnlyTheCounts) {
  BlockModel prism = Prism();
  Phi phi(prism);
  for (int scheme : {0, 1, 4, 7}) {
    auto filter = Filter(prism, phi, Settings(prism.model, scheme, 0.2));
    EXPECT_EQ(filter->Name(), Counts(prism)) << scheme;
    EXPECT_EQ(filter->mValues, std::vector<double>(phi.values.size(), 0.0));
    EXPECT_EQ(filter->mWeights, std::vector<double>(phi.values.size(), 0.0));
    EXPECT_TRUE(prism.model.gUndercutHistory.empty());
  }
}

TEST(EjectabilityFilterTest, NoSurfaceVoxelLeavesTheAveragesZero) {
  BlockModel prism = Prism();
  Phi phi(prism);
  ManufacturingFilterSettings s = Settings(prism.model, 2, 0.2);
  const std::vector<std::int32_t> none;
  std::unique_ptr<AdditiveFilterOperator> filter(EjectabilityFilter(s, prism.Surface(), phi.field, none, &prism.model));
  const std::string tail =
      "0 top triangles, 0 bottom triangles \nAverage hat over undercut: 0.000000  Average undercut: 0.000000\n"
      "Without draft: average hat over undercut: 0.000000  Average undercut: 0.000000\n";
  const std::string name = filter->Name();
  ASSERT_GE(name.size(), tail.size());
  EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
  EXPECT_EQ(prism.model.gUndercutHistory, std::vector<double>{0.0});
  EXPECT_EQ(prism.model.gUndercutNoDraftHistory, std::vector<double>{0.0});
}

// Distance from p along +z or -z to the first step outside the grid box.
double ExitLength(const MeshGrid& g, const MPoint& p, int sign) {
  const double h = g.mH;
  for (int k = 1;; ++k) {
    const double z = p.z + sign * k * h;
    if (z > g.mFarCorner[2] || z < g.mOrigin[2]) return k * h;
  }
}

// Undercut length on a prism along D: the faces parallel to D get the draft
// term tan(draft) min(l1, l2) 0.01 / h and nothing else; at draft 0 nothing
// at all. The last triangle in a voxel sets its value.
TEST(EjectabilityFilterTest, UndercutLengthGivesTheDraftTermToFacesAlongTheDirection) {
  BlockModel prism = Prism();
  Phi phi(prism);
  const MeshGrid& g = prism.model.mGrid;
  const double* points = Api()->GetPoints(prism.Mesh());
  const int* cells = Api()->GetCells(prism.Mesh());
  const int n = Api()->GetCellCount(prism.Mesh());
  std::map<int, int> lastTriangle;
  for (int t = 0; t < n; ++t) lastTriangle[g.IndexOfPointRounded(TriangleCentroid(points, cells, t))] = t;
  for (int scheme : {3, 6}) {
    const double draft = 0.2;
    auto filter = Filter(prism, phi, Settings(prism.model, scheme, draft));
    EXPECT_EQ(filter->Name(), "Ejectability scheme: undercut length \n\n" + std::to_string(n) + " surface triangles");
    int sides = 0;
    for (const auto& [voxel, t] : lastTriangle) {
      const MPoint p = TriangleCentroid(points, cells, t);
      const MPoint* q = MPoint::At(points);
      MPoint normal = (q[cells[3 * t + 1]] - q[cells[3 * t]]).Cross(q[cells[3 * t + 2]] - q[cells[3 * t]]);
      normal.Normalize();
      if (std::fabs(normal.z) > 1e-9) continue;
      const double expected = std::tan(draft) * std::min(ExitLength(g, p, 1), ExitLength(g, p, -1)) * 0.01 / g.mH;
      EXPECT_NEAR(filter->mValues[voxel], expected, 1e-12) << voxel;
      EXPECT_EQ(filter->mWeights[voxel], 1.0);
      ++sides;
    }
    EXPECT_GT(sides, 100);
    // At draft 0 a prism along D needs nothing.
    auto straight = Filter(prism, phi, Settings(prism.model, scheme, 0.0));
    EXPECT_EQ(straight->mValues, std::vector<double>(phi.values.size(), 0.0)) << scheme;
  }
}

// At draft 0 the lip across D gets corrections under it (between the
// flanges), with either family of schemes.
TEST(EjectabilityFilterTest, LipAcrossTheDirectionIsCorrectedUnderneath) {
  BlockModel lip = Lip();
  Phi phi(lip);
  const MeshGrid& g = lip.model.mGrid;
  for (int scheme : {2, 3, 5, 6}) {
    auto filter = Filter(lip, phi, Settings(lip.model, scheme, 0.0));
    filter->Normalize();
    int under = 0;
    for (int v = 0; v < g.mCount; ++v) {
      if (filter->mValues[v] == 0.0) continue;
      const GridPoint p = g.CornerOfIndex(v);
      // The faces that look into the cavity: the lower flange's top and the
      // upper flange's underside, away from the web.
      const bool cavity = p.x > 8.0 && p.x < 18.0 && (std::fabs(p.z - 6.25) < 1.5 || std::fabs(p.z - 13.25) < 1.5);
      under += cavity ? 1 : 0;
    }
    EXPECT_GT(under, 20) << scheme;
  }
  // The prism along D, at draft 0 with the length schemes, gets nothing
  // (above); with a zero direction nothing is measured at all.
  for (int scheme : {2, 3}) {
    auto none = Filter(lip, phi, Settings(lip.model, scheme, 0.3, MPoint(0, 0, 0)));
    EXPECT_EQ(none->mValues, std::vector<double>(phi.values.size(), 0.0)) << scheme;
  }
}

TEST(EjectabilityFilterTest, IdenticalForOneAndAllThreadsAndAcrossRuns) {
  BlockModel lip = Lip();
  Phi phi(lip);
  for (int scheme : {2, 3}) {
    std::vector<std::unique_ptr<AdditiveFilterOperator>> runs;
    for (int threads : {1, testthreads::AllCores(), testthreads::AllCores()}) {
      const testthreads::ScopedThreadCount team(threads);
      lip.model.gUndercutHistory.clear();
      runs.push_back(Filter(lip, phi, Settings(lip.model, scheme, 0.15, MPoint(0.2, 0.1, 1.0))));
    }
    for (std::size_t r = 1; r < runs.size(); ++r) {
      EXPECT_EQ(runs[r]->mValues, runs[0]->mValues) << scheme;
      EXPECT_EQ(runs[r]->mWeights, runs[0]->mWeights) << scheme;
      EXPECT_EQ(runs[r]->Name(), runs[0]->Name()) << scheme;
    }
  }
}

}  // namespace
