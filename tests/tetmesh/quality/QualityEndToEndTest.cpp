// GenerateTetMesh end to end with the quality passes on (thickness matching
// off): the boundary stays the input surface, the
// worst aspect ratio does not get worse, the statistics record matches the
// mesh, and runs repeat byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tetmesh/support/MeshOutputCheck.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/recovery/MeshAttempt.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/quality/QualityControl.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

constexpr double kPi = 3.14159265358979323846;

const double* At(const std::vector<double>& xyz, int i) { return &xyz[3 * static_cast<std::size_t>(i)]; }

double WorstRatio(const std::vector<double>& xyz, const std::vector<int>& indices) {
  double worst = 0.0;
  for (std::size_t t = 0; t < indices.size(); t += 4)
    worst = std::max(worst, TetraAspectRatio(At(xyz, indices[t]), At(xyz, indices[t + 1]),
                                             At(xyz, indices[t + 2]), At(xyz, indices[t + 3])));
  return worst;
}

// The points on faces that only one tetrahedron has.
std::set<std::array<double, 3>> BoundaryPoints(const std::vector<double>& xyz, const std::vector<int>& indices) {
  static const int kFaces[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};
  std::map<std::array<int, 3>, int> count;
  for (std::size_t t = 0; t < indices.size(); t += 4)
    for (const auto& f : kFaces) {
      std::array<int, 3> key = {indices[t + f[0]], indices[t + f[1]], indices[t + f[2]]};
      std::sort(key.begin(), key.end());
      ++count[key];
    }
  std::set<std::array<double, 3>> points;
  for (const auto& [key, n] : count)
    if (n == 1)
      for (int i : key) points.insert({At(xyz, i)[0], At(xyz, i)[1], At(xyz, i)[2]});
  return points;
}

// Faults the output check does not name: two tetrahedra on the same side of
// their shared face, and a boundary point whose boundary triangles form
// more than one fan.
std::vector<std::string> OverlapAndFanProblems(const std::vector<double>& xyz, const std::vector<int>& indices) {
  static const int kFaces[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};
  std::vector<std::string> problems;
  // Per sorted face: the apex of each tetrahedron holding it and the face
  // in that tetrahedron's outward order.
  struct Side {
    int apex;
    std::array<int, 3> face;
  };
  std::map<std::array<int, 3>, std::vector<Side>> sides;
  for (std::size_t t = 0; t < indices.size(); t += 4)
    for (int k = 0; k < 4; ++k) {
      const std::array<int, 3> face = {indices[t + kFaces[k][0]], indices[t + kFaces[k][1]],
                                       indices[t + kFaces[k][2]]};
      std::array<int, 3> key = face;
      std::sort(key.begin(), key.end());
      sides[key].push_back({indices[t + k], face});
    }
  std::map<int, std::vector<std::array<int, 3>>> fans;
  for (const auto& [key, list] : sides) {
    if (list.size() == 1) {
      for (int i : key) fans[i].push_back(list[0].face);
      continue;
    }
    if (list.size() != 2) continue;
    // The second apex must lie beyond the face seen outward from the first.
    const std::array<int, 3>& f = list[0].face;
    if (!(TetraSignedVolume(At(xyz, f[0]), At(xyz, f[1]), At(xyz, f[2]), At(xyz, list[1].apex)) *
              TetraSignedVolume(At(xyz, f[0]), At(xyz, f[1]), At(xyz, f[2]), At(xyz, list[0].apex)) <
          0.0))
      problems.push_back("two tetrahedra on one side of face " + std::to_string(key[0]) + " " +
                         std::to_string(key[1]) + " " + std::to_string(key[2]));
  }
  for (const auto& [point, triangles] : fans) {
    // Walk the fan from its first triangle through shared edges at the point.
    std::vector<bool> reached(triangles.size(), false);
    std::vector<std::size_t> stack = {0};
    reached[0] = true;
    while (!stack.empty()) {
      const std::size_t a = stack.back();
      stack.pop_back();
      for (std::size_t b = 0; b < triangles.size(); ++b) {
        if (reached[b]) continue;
        int shared = 0;
        for (int x : triangles[a])
          if (x != point && std::count(triangles[b].begin(), triangles[b].end(), x) > 0) ++shared;
        if (shared > 0) {
          reached[b] = true;
          stack.push_back(b);
        }
      }
    }
    if (std::count(reached.begin(), reached.end(), false) > 0)
      problems.push_back("boundary point " + std::to_string(point) + " with a split fan");
  }
  return problems;
}

}  // namespace

TEST(QualityPassesEndToEnd, BoundaryStaysTheInputAndTheWorstRatioNeverGrows) {
  // The quality passes add interior points only: the boundary is made of
  // input points alone (and of the points that the recovery put on the
  // surface where the input points admit no mesh without them, the same as
  // without the passes) and tiles the input triangles. The worst ratio is
  // never above that of the same input meshed without the passes, and it
  // falls where that one exceeds the target on the solids with room inside
  // (the thin slab's eight corners admit no better tetrahedra without new
  // surface points).
  const std::set<std::string> falls = {"cube 3x3", "sphere", "torus", "L-bracket", "bumpy sphere"};
  std::vector<SurfaceCase> cases = SurfaceCases();
  for (SurfaceCase& c : WallCases()) cases.push_back(std::move(c));
  for (int repair : {0, 1}) {
    for (const SurfaceCase& f : cases) {
      SCOPED_TRACE(std::string(f.name) + (repair ? " repaired" : ""));
      TextCapture capture;
      TetMesherParams off = QualityParams(&capture, repair, 0, 0);
      std::vector<double> xyzOff;
      std::vector<int> tetsOff;
      ASSERT_TRUE(MeshSurface(f.surface, &off, xyzOff, tetsOff));

      TetMesherParams on = QualityParams(&capture, repair, 1, 0);
      std::vector<double> coordinates;
      std::vector<int> indices;
      const long before = TetMesherPool::LiveBlocks();
      ASSERT_TRUE(MeshSurface(f.surface, &on, coordinates, indices));
      EXPECT_EQ(TetMesherPool::LiveBlocks(), before);
      EXPECT_EQ(on.layerFractions, nullptr);

      const MeshOutputReport r = CheckMeshOutput(f.surface, f.genus, coordinates, indices);
      for (const std::string& p : r.problems) ADD_FAILURE() << p;
      for (const std::string& p : OverlapAndFanProblems(coordinates, indices)) ADD_FAILURE() << p;
      // Input points, and where the recovery had to add points to the
      // surface, the same points as without the passes.
      std::set<std::array<double, 3>> allowed = BoundaryPoints(xyzOff, tetsOff);
      if (!f.mustAddPoints) allowed.clear();
      for (std::size_t i = 0; i < f.surface.xyz.size(); i += 3)
        allowed.insert({f.surface.xyz[i], f.surface.xyz[i + 1], f.surface.xyz[i + 2]});
      for (const auto& p : BoundaryPoints(coordinates, indices))
        EXPECT_EQ(allowed.count(p), 1u) << "boundary point (" << p[0] << ", " << p[1] << ", " << p[2] << ")";

      const double worstOff = WorstRatio(xyzOff, tetsOff);
      const double worstOn = WorstRatio(coordinates, indices);
      EXPECT_LE(worstOn, worstOff);
      if (falls.count(f.name) > 0 && worstOff > on.targetAspectRatio) EXPECT_LT(worstOn, worstOff);
    }
  }
}

TEST(QualityPassesEndToEnd, AThinPlateKeepsItsShapeAndCorners) {
  // A plate of thickness 0.01 with its faces split three by three: the
  // tetrahedra at its rim have three surface faces, and none of them may be
  // cut off with the surface point at its tip. The relocation may slide a
  // node of a flat face within its face, or a rim node along its rim, so
  // with the quality passes the boundary is checked against the plate's
  // faces and corners rather than the input triangles.
  SurfaceArrays plate = SubdividedCube(3);
  for (std::size_t i = 2; i < plate.xyz.size(); i += 3) plate.xyz[i] *= 0.01;
  const double top = 0.01;
  // Without the relocation (finalAspectPass 0) the rim keeps its worst
  // tetrahedra up to the splits of high-aspect ones.
  for (int qualityPasses : {0, 1, 2}) {
    SCOPED_TRACE(qualityPasses);
    TextCapture capture;
    TetMesherParams params = QualityParams(&capture, 0, qualityPasses, 0);
    if (qualityPasses == 2) params.finalAspectPass = 0;
    std::vector<double> coordinates;
    std::vector<int> indices;
    ASSERT_TRUE(MeshSurface(plate, &params, coordinates, indices));
    const MeshOutputReport r = CheckMeshOutput(plate, 0, coordinates, indices);
    for (const std::string& p : r.problems) {
      const bool tiling = p.rfind("input point", 0) == 0 || p.rfind("input triangle", 0) == 0 ||
                          p.rfind("boundary triangle outside", 0) == 0;
      if (!(qualityPasses == 1 && tiling)) ADD_FAILURE() << p;
    }
    for (const std::string& p : OverlapAndFanProblems(coordinates, indices)) ADD_FAILURE() << p;
    // Every boundary point on a face of the plate, every corner kept.
    auto onBound = [](double v, double hi) { return v == 0.0 || v == hi; };
    const std::set<std::array<double, 3>> boundary = BoundaryPoints(coordinates, indices);
    for (const auto& p : boundary) {
      const bool inside = p[0] >= 0.0 && p[0] <= 1.0 && p[1] >= 0.0 && p[1] <= 1.0 && p[2] >= 0.0 && p[2] <= top;
      EXPECT_TRUE(inside && (onBound(p[0], 1.0) || onBound(p[1], 1.0) || onBound(p[2], top)))
          << "boundary point (" << p[0] << ", " << p[1] << ", " << p[2] << ")";
    }
    for (double x : {0.0, 1.0})
      for (double y : {0.0, 1.0})
        for (double z : {0.0, top}) EXPECT_EQ(boundary.count({x, y, z}), 1u) << x << " " << y << " " << z;
  }
}

namespace {

// Interior angles between the two faces at each edge of a tetrahedron, in
// radians, from the outward face normals.
void DihedralAngles(const double* p[4], double* lo, double* hi) {
  static const int kFaces[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};
  double n[4][3];
  for (int k = 0; k < 4; ++k) {
    const double* a = p[kFaces[k][0]];
    const double* b = p[kFaces[k][1]];
    const double* c = p[kFaces[k][2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    n[k][0] = u[1] * v[2] - u[2] * v[1];
    n[k][1] = u[2] * v[0] - u[0] * v[2];
    n[k][2] = u[0] * v[1] - u[1] * v[0];
    const double l = std::sqrt(n[k][0] * n[k][0] + n[k][1] * n[k][1] + n[k][2] * n[k][2]);
    for (double& x : n[k]) x /= l;
  }
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const double c = std::clamp(n[i][0] * n[j][0] + n[i][1] * n[j][1] + n[i][2] * n[j][2], -1.0, 1.0);
      const double angle = kPi - std::acos(c);
      *lo = std::min(*lo, angle);
      *hi = std::max(*hi, angle);
    }
}

}  // namespace

TEST(QualityPassesEndToEnd, StatisticsMatchTheMesh) {
  // The driver's steps run on a model that is kept until the statistics are
  // read: volume, worst and mean ratio and the dihedral extremes of the
  // report equal recomputations from the tetrahedra; no inverted pair, no
  // non-manifold node.
  for (const SurfaceCase& f : SurfaceCases()) {
    SCOPED_TRACE(f.name);
    TextCapture capture;
    TetMesherParams params = QualityParams(&capture, 0, 1, 0);
    const long before = TetMesherPool::LiveBlocks();
    TetMesherStats* stats = PoolNew<TetMesherStats>(&TetMesherPool::Heap());
    ASSERT_NE(stats, nullptr);
    TetMesherModel* model = PrepareModel(f.surface, &params);
    ASSERT_NE(model, nullptr);
    model->stats = stats;
    ASSERT_EQ(RunMeshAttempt(model, 1), 1);
    FreeItemList(model->extraPoints);
    model->extraPoints = nullptr;
    ClearCavity(model);
    params.layerFractions = TetMesherLayerFractions(&params);
    model->stage = 24;
    FreeSurfaceTriangles(model->surface);
    model->surface->triangleCount = 0;
    RebuildSurfaceFromTetras(model);
    ASSERT_EQ(ControlAspectRatio(model), 1);
    EXPECT_EQ(CheckModel(model), std::vector<std::string>{});
    ASSERT_EQ(ControlAspectRatioWithRebuild(model), 1);
    EXPECT_EQ(CheckModel(model), std::vector<std::string>{});
    RemoveOrphanNodes(model);
    model->stage = 45;
    params.verbose = 1;
    capture.messages.clear();
    ReportMeshStatistics(model);
    params.verbose = 0;

    double volume = 0.0, worst = 0.0, sum = 0.0, lo = kPi, hi = 0.0;
    int count = 0;
    for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
      const double* p[4] = {t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz};
      volume += std::fabs(TetraSignedVolume(p[0], p[1], p[2], p[3]));
      const double ratio = TetraAspectRatio(p[0], p[1], p[2], p[3]);
      worst = std::max(worst, ratio);
      sum += ratio;
      ++count;
      DihedralAngles(p, &lo, &hi);
    }
    EXPECT_EQ(count, model->tetraCount);
    EXPECT_NEAR(stats->totalVolume, volume, 1e-12 * volume);
    EXPECT_NEAR(model->worstAspectRatio, worst, 1e-9 * worst);
    EXPECT_NEAR(model->meanAspectRatio, sum / count, 1e-9 * worst);
    char angles[96];
    std::snprintf(angles, sizeof angles, "Min/Max interfacial angle: %.2f %.1f\n", lo * 180.0 / kPi, hi * 180.0 / kPi);
    EXPECT_NE(capture.messages.find(angles), std::string::npos) << capture.messages;
    EXPECT_NEAR(stats->minInterfacialAngle, lo, 1e-9);
    EXPECT_NEAR(stats->maxInterfacialAngle, hi, 1e-9);
    EXPECT_EQ(stats->invertedPairs, 0);
    EXPECT_EQ(stats->nonManifoldNodes, 0);

    std::free(params.layerFractions);
    params.layerFractions = nullptr;
    model->stats = nullptr;
    TetMesherFreeModel(model);
    ReleaseStatsArrays(stats);
    TetMesherPool::Release(stats);
    EXPECT_EQ(TetMesherPool::LiveBlocks(), before);
  }
}

namespace {

// Every fixture meshed with the quality passes, its outputs as exact text.
std::string MeshAllWithQualityPasses() {
  return SurfaceCasesAsText([](const SurfaceArrays& s, std::vector<double>& coordinates, std::vector<int>& indices) {
    TextCapture capture;
    TetMesherParams params = QualityParams(&capture, 0, 1, 0);
    return MeshSurface(s, &params, coordinates, indices);
  });
}

}  // namespace

TEST(QualityPassesEndToEnd, OutputsAreTheSameOnEveryRunAndInAChildProcess) {
  const std::string first = MeshAllWithQualityPasses();
  EXPECT_EQ(MeshAllWithQualityPasses(), first);
  EXPECT_EQ(InChildProcess(MeshAllWithQualityPasses), first);
}
