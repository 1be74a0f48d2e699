// Additive and die-casting studies run end to end through the run loop with
// the real facade, and their outcomes checked on their surfaces: overhangs
// against the build direction, wall thickness, and undercuts along the die
// opening direction.
#include <gtest/gtest.h>
#include <vtkCell.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkOBBTree.h>
#include <vtkPoints.h>
#include <vtkIdList.h>
#include <vtkTriangle.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "appbase/IterationState.h"
#include "tests/app/StudyRun.h"
#include "tests/support/TestShapes.h"
#include "topoopt/model/SurfaceArrays.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

using studyrun::Recorded;
using studyrun::RunStudy;
using testshapes::Box;

constexpr double kPi = 3.14159265358979323846;

// A beam along x on two end supports (blocks under its ends, held fixed),
// loaded downwards in a block at the middle of its top. The voxel size is the
// largest the set-up allows.
struct Beam {
  double length = 0.165;
  double width = 0.04;
  double height = 0.04;
  double block = 0.01;
  double voxel = 0.0025;
  double force = 6000.0;

  bool Feed(ITovrane& f) const {
    f.AddSeedGeometry("design", Box(0, 0, 0, length, width, height));
    f.AddKeepInGeometry("left", Box(0, 0, 0, block, width, block), true);
    f.AddKeepInGeometry("right", Box(length - block, 0, 0, length, width, block), true);
    const double mid = 0.5 * length;
    f.AddKeepInGeometry("loaded", Box(mid - 0.5 * block, 0, height - block, mid + 0.5 * block, width, height), true);
    f.SetMaterial("Steel", 7850.0, 2e11, 0.29, 5.85e8);
    f.SetMaxVoxelCount(16000000);
    return f.AddVolumeConstraint(0, "left", {0, 0, 0}) && f.AddVolumeConstraint(0, "right", {0, 0, 0}) &&
           f.AddVolumeLoad(0, "loaded", {0, 0, -force}) && f.SetMassTargetObjective(percent, 2.0, voxel);
  }
  double percent = 25.0;
};

struct Facet {
  double area;
  double c[3];
  double n[3];
  bool keepIn;
};

// Triangles of an outcome with area, centroid and unit normal; keepIn when a
// point of the triangle lies on a keep-in region ("SourceIds" >= 0).
std::vector<Facet> Facets(vtkPolyData* shape) {
  std::vector<Facet> facets;
  vtkDataArray* sources = shape->GetPointData()->GetArray("SourceIds");
  for (vtkIdType t = 0; t < shape->GetNumberOfCells(); ++t) {
    vtkCell* cell = shape->GetCell(t);
    if (cell->GetNumberOfPoints() != 3) continue;
    double p[3][3];
    Facet f{};
    for (int k = 0; k < 3; ++k) {
      shape->GetPoint(cell->GetPointId(k), p[k]);
      if (sources && sources->GetTuple1(cell->GetPointId(k)) >= 0) f.keepIn = true;
    }
    f.area = vtkTriangle::TriangleArea(p[0], p[1], p[2]);
    vtkTriangle::ComputeNormal(p[0], p[1], p[2], f.n);
    for (int a = 0; a < 3; ++a) f.c[a] = (p[0][a] + p[1][a] + p[2][a]) / 3.0;
    if (f.area > 0.0) facets.push_back(f);
  }
  return facets;
}

// Share of the outcome's area facing down the build direction +z more
// steeply than the limit (n . d < -sin(limit)), leaving out the faces within
// two voxels of the lowest plane and those on keep-in regions.
double OverhangShare(vtkPolyData* shape, double limitDeg, double h) {
  const std::vector<Facet> facets = Facets(shape);
  double zmin = 1e30;
  for (const Facet& f : facets) zmin = std::min(zmin, f.c[2]);
  double total = 0.0, down = 0.0;
  for (const Facet& f : facets) {
    if (f.keepIn || f.c[2] < zmin + 2.0 * h) continue;
    total += f.area;
    if (f.n[2] < -std::sin(limitDeg * kPi / 180.0)) down += f.area;
  }
  return total > 0.0 ? down / total : 0.0;
}

std::vector<int> SmoothingLines(const std::string& out) {
  std::vector<int> lines;
  const std::regex line(R"(Smoothing iteration \[(\d+)\])");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    lines.push_back(std::stoi((*it)[1]));
  return lines;
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Area shares of the outcome thinner than the lower bound less one voxel
// and thicker than the upper bound plus two voxels, by the mesh library's wall
// thickness of every triangle.
struct ThicknessShares {
  double thin = 0.0, thick = 0.0;
};
ThicknessShares WallThicknessShares(vtkPolyData* shape, double minT, double maxT, double h) {
  const MeshLibApi* api = GetMeshLibApi();
  MMesh* mesh = TopoOptModel::PDToTriMesh(shape);
  const int n = api->GetCellCount(mesh);
  std::vector<double> thickness(static_cast<std::size_t>(n) + 1, 0.0);
  api->ComputeTriangleThickness(mesh, thickness.data());
  const double* points = api->GetPoints(mesh);
  const int* cells = api->GetCells(mesh);
  ThicknessShares s;
  double total = 0.0;
  for (int t = 0; t < n; ++t) {
    const double* p[3] = {points + 3 * cells[3 * t], points + 3 * cells[3 * t + 1], points + 3 * cells[3 * t + 2]};
    const double area = vtkTriangle::TriangleArea(p[0], p[1], p[2]);
    total += area;
    if (thickness[t] < minT - h) s.thin += area;
    if (thickness[t] > maxT + 2.0 * h) s.thick += area;
  }
  api->DeleteTriMesh(mesh);
  if (total > 0.0) {
    s.thin /= total;
    s.thick /= total;
  }
  return s;
}

// Share of the outcome's area (faces with |n . D| >= 0.05, off the keep-in
// regions) whose ray along sign(n . D) D enters the solid again: an undercut
// for a die opening along D = +z.
double UndercutShare(vtkPolyData* shape, double h) {
  vtkNew<vtkOBBTree> tree;
  tree->SetDataSet(shape);
  tree->BuildLocator();
  double total = 0.0, undercut = 0.0;
  vtkNew<vtkPoints> hits;
  for (const Facet& f : Facets(shape)) {
    if (f.keepIn || std::fabs(f.n[2]) < 0.05) continue;
    total += f.area;
    const double s = f.n[2] > 0.0 ? 1.0 : -1.0;
    const double from[3] = {f.c[0], f.c[1], f.c[2] + s * 0.05 * h};
    const double to[3] = {f.c[0], f.c[1], f.c[2] + s * 1.0};
    tree->IntersectWithLine(from, to, hits, nullptr);
    if (hits->GetNumberOfPoints() > 0) undercut += f.area;
  }
  return total > 0.0 ? undercut / total : 0.0;
}

// A run ends converged (state 2) or at its objective (state 3).
void ExpectConvergedOrReached(const std::string& error, const Recorded& rec) {
  EXPECT_TRUE(error.empty() || error == "ERROR(1061): converged but failed to reach objective") << error;
  if (error.empty()) {
    EXPECT_NE(rec.out.find("SUCCESS: objective reached"), std::string::npos);
  }
  ASSERT_FALSE(rec.saved.empty());
}

// A beam on end supports built along +z: the converged outcome has little
// area facing down more steeply than the overhang angle, far less than
// without the constraints; the five smoothing iterations are reported and
// saved, keep the volume and meet the smoothing limit.
TEST(ManufacturingRunTest, AdditiveStudyGrowsUnderItsOverhangsAndSmooths) {
  const Beam beam;
  const double h = beam.voxel;
  const double alpha = 45.0;
  Recorded rec;
  const std::string error = RunStudy(
      [&beam, alpha](ITovrane& f) { return beam.Feed(f) && f.SetAdditiveConstraints({0, 0, 1}, alpha, 0.0); }, 0.6,
      40, rec);
  ExpectConvergedOrReached(error, rec);

  EXPECT_EQ(Occurrences(rec.out, "-------- SMOOTHING --------"), 1);
  const std::vector<int> smoothing = SmoothingLines(rec.out);
  ASSERT_EQ(smoothing.size(), 5u);
  for (int k = 1; k < 5; ++k) EXPECT_EQ(smoothing[k], smoothing[0] + k);
  // The converged outcome, then one saved outcome per smoothing iteration.
  ASSERT_GE(rec.saved.size(), 6u);
  const IterationState& converged = rec.saved[rec.saved.size() - 6];
  EXPECT_EQ(converged.iteration, smoothing[0] - 1);
  for (std::size_t n = rec.saved.size() - 5; n < rec.saved.size(); ++n) {
    EXPECT_EQ(rec.saved[n].iteration, smoothing[n - (rec.saved.size() - 5)]);
    EXPECT_NEAR(rec.saved[n].volume, converged.volume, 0.05 * converged.volume) << n;
  }
  ASSERT_NE(converged.outputGeometry, nullptr);
  ASSERT_NE(rec.saved.back().outputGeometry, nullptr);
  const double share = OverhangShare(converged.outputGeometry, alpha + 5.0, h);
  EXPECT_LE(share, 0.05);
  EXPECT_LE(OverhangShare(rec.saved.back().outputGeometry, 65.0, h), 0.05);

  // The same study without the constraints, to the same volume.
  Recorded free;
  const std::string freeError = RunStudy([&beam](ITovrane& f) { return beam.Feed(f); }, 0.6, 40, free);
  ExpectConvergedOrReached(freeError, free);
  EXPECT_EQ(SmoothingLines(free.out).size(), 0u);
  const double freeShare = OverhangShare(free.saved.back().outputGeometry, alpha + 5.0, h);
  EXPECT_LE(share, freeShare / 3.0) << share << " vs " << freeShare;
  EXPECT_GT(freeShare, 0.05);
}

// Die casting with the thickness filter (scheme 4) and with the
// ejectability filter (eject schemes 1 and 3, opening along +z): each study
// runs to its end with the filters reported every step, the filter field on
// its outcome, and wall thickness and undercuts within their bounds on the
// final outcome.
struct DieCastingCase {
  int eject, thickness;
  const char* augment;
};

class DieCastingRunTest : public testing::TestWithParam<DieCastingCase> {};

TEST_P(DieCastingRunTest, StudyRunsWithItsFilter) {
  const DieCastingCase& c = GetParam();
  const Beam beam;
  const double h = beam.voxel;
  const double minT = 4.0 * h, maxT = 0.02;
  Recorded rec;
  const std::string error = RunStudy(
      [&](ITovrane& f) {
        return beam.Feed(f) && f.SetDieCastingConstraints(0.02, {0, 0, 1}, maxT, minT, c.eject, c.thickness);
      },
      0.6, 40, rec);
  ExpectConvergedOrReached(error, rec);
  EXPECT_EQ(SmoothingLines(rec.out).size(), 0u);
  EXPECT_NE(rec.runLog.find("\n\tApplying injection molding filter:"), std::string::npos);
  vtkPolyData* shape = rec.saved.back().outputGeometry.Get();
  ASSERT_NE(shape, nullptr);
  vtkDataArray* augment = shape->GetPointData()->GetArray(c.augment);
  ASSERT_NE(augment, nullptr);
  EXPECT_EQ(augment->GetNumberOfTuples(), shape->GetNumberOfPoints());
  if (c.thickness > 0) {
    const ThicknessShares t = WallThicknessShares(shape, minT, maxT, h);
    EXPECT_LE(t.thin, 0.05);
    // The beam's section is twice the largest thickness: a short study
    // thins it only in part.
    EXPECT_LE(t.thick, 0.1);
  } else {
    EXPECT_LE(UndercutShare(shape, h), 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, DieCastingRunTest,
                         // Scheme 3 measures every triangle's wall thickness each step,
                         // which makes its study too slow for the suite; its filter
                         // is tested on plates.
                         testing::Values(DieCastingCase{0, 4, "ThicknessesAugment"},
                                         DieCastingCase{1, 0, "EjectabilityAugment"},
                                         DieCastingCase{3, 0, "EjectabilityAugment"}),
                         [](const testing::TestParamInfo<DieCastingCase>& info) {
                           return "Eject" + std::to_string(info.param.eject) + "Thickness" +
                                  std::to_string(info.param.thickness);
                         });

}  // namespace
