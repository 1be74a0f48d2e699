#include "topoopt/step/ShapeUpdate.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <vtkPolyData.h>

#include "StepFixture.h"
#include "platform/Error.h"
#include "topoopt/model/SurfaceArrays.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

using steptest::BlockModel;
using steptest::BoxModel;

// The box model with a uniform von Mises field at the threshold's half.
void PrepareUpdate(TopoOptModel& m) {
  m.mVelocityBase = VelocityBase::kVonMisesStress;
  m.mStressThreshold = 2.0;
  m.mCurrentFoS = 2.0;
  std::fill(m.mVonMisesStress.begin(), m.mVonMisesStress.end(), 0.25 * 5.85e8);
  m.ComputeSurfaceVelocity();
}

TEST(ShapeUpdateTest, CollapseRollsBackAndRepeatsAtMost14Times) {
  for (bool filters : {false, true}) {
    BoxModel box;
    TopoOptModel& m = box.model;
    PrepareUpdate(m);
    // Any volume is a collapse against this step volume.
    m.mStepVolume = 1e6;
    m.mParams.targetVolume = 0.0;
    // Thickness scheme 2 makes the die-casting filters active without a chain.
    if (filters) m.mParams.thcknessControlScheme = 2;
    int passes = 1;
    EXPECT_TRUE(m.UpdateShape(passes));
    EXPECT_EQ(passes, kShapeUpdatePasses);
    // The advection step halves on every collapse while filters are active,
    // and is back at its ceiling otherwise.
    const double expected = filters ? 0.85 * std::pow(0.5, 14) : 0.85;
    EXPECT_NEAR(m.mFilterInterval, expected, 1e-15) << filters;
    // The last pass kept a real shape.
    EXPECT_GT(m.mCurrentVolume, 0.05);
    EXPECT_NE(m.mOptimizedShape, nullptr);
  }
}

// One update of the box model against step volume `stepVolume`, the whole
// target change beyond what one advection can remove, so that the update does
// not depend on the step volume; returns the passes it took.
int UpdateAgainstStepVolume(double stepVolume, double& volume) {
  BoxModel box;
  TopoOptModel& m = box.model;
  PrepareUpdate(m);
  m.mStepVolume = stepVolume;
  m.mVolumeStep = 1.0;
  m.mParams.targetVolume = 0.0;
  int passes = 1;
  EXPECT_TRUE(m.UpdateShape(passes));
  volume = m.mCurrentVolume;
  return passes;
}

TEST(ShapeUpdateTest, VolumeBelowATenthOfTheStepVolumeIsACollapse) {
  // The volume one update leaves, the step volume far above it but no pass
  // repeated.
  BoxModel box;
  TopoOptModel& m = box.model;
  PrepareUpdate(m);
  m.mStepVolume = 1.0;
  m.mVolumeStep = 1.0;
  m.mParams.targetVolume = 0.0;
  int passes = kShapeUpdatePasses;
  EXPECT_TRUE(m.UpdateShape(passes));
  const double left = m.mCurrentVolume;
  ASSERT_GT(left, 0.05);

  // Just above a tenth of the step volume the shape stands; just below, the
  // update rolls back and repeats with a slower front.
  double volume = 0.0;
  EXPECT_EQ(UpdateAgainstStepVolume(left / 0.101, volume), 1);
  EXPECT_EQ(volume, left);
  EXPECT_GT(UpdateAgainstStepVolume(left / 0.099, volume), 1);
}

// One update of the box model from its own volume towards `targetFraction` of it, at
// most `maxRatio` of the volume per step; the step adapts to what the update
// removed against the wanted change, the lesser of the way to the target and
// the ceiling per step.
void ExpectStepAdaptedToTheWantedChange(double targetFraction, double maxRatio) {
  BoxModel box;
  TopoOptModel& m = box.model;
  PrepareUpdate(m);
  m.mStepVolume = m.ComputeVolume(m.mGrid);
  m.mParams.maxReductionRatioPerIter = maxRatio;
  m.mParams.targetVolume = targetFraction * m.mStepVolume;
  ASSERT_NEAR(m.mStepVolume, 0.125, 0.01);
  const double start = m.mVolumeStep;
  int passes = 1;
  EXPECT_TRUE(m.UpdateShape(passes));
  EXPECT_EQ(passes, 1);
  EXPECT_LT(m.mCurrentVolume, m.mStepVolume);
  EXPECT_GT(m.mCurrentVolume, 0.5 * m.mStepVolume);
  const double toTarget = m.mStepVolume - m.mParams.targetVolume;
  const double ceiling = maxRatio * m.mStepVolume;
  const double wanted = toTarget < ceiling ? toTarget : ceiling;
  double expected = start;
  AdaptVolumeStep(expected, wanted, m.mStepVolume - m.mCurrentVolume, maxRatio);
  EXPECT_DOUBLE_EQ(m.mVolumeStep, expected) << "target " << targetFraction << " ratio " << maxRatio;
  // Neither bound alone gives that step.
  for (double other : {toTarget, ceiling}) {
    if (other == wanted) continue;
    double step = start;
    AdaptVolumeStep(step, other, m.mStepVolume - m.mCurrentVolume, maxRatio);
    EXPECT_NE(step, expected) << "the step does not tell the bounds apart";
  }
}

TEST(ShapeUpdateTest, UpdateRemovesMaterialAndAdaptsTheStep) {
  // One update removes about 0.3 % of the box. Far from the target the
  // ceiling per step (0.2 %) bounds the wanted change; 0.2 % short of the
  // target, the way left does, below a ceiling of 2.5 %. Either way the update
  // overshoots the wanted change, where the other bound would call it short.
  ExpectStepAdaptedToTheWantedChange(0.0, 0.002);
  ExpectStepAdaptedToTheWantedChange(0.998, 0.025);
}

// A port region: the closed surface of the box [lo, hi], outward.
std::shared_ptr<GeoMesh> PortBox(const std::string& name, const std::array<double, 6>& b) {
  std::vector<double> points;
  for (int k = 0; k < 8; ++k) points.insert(points.end(), {b[(k & 1) ? 3 : 0], b[(k & 2) ? 4 : 1], b[(k & 4) ? 5 : 2]});
  const std::vector<std::int32_t> triangles = {0, 2, 1, 1, 2, 3, 0, 1, 4, 4, 1, 5, 0, 4, 2, 2, 4, 6,
                                               1, 3, 5, 5, 3, 7, 2, 6, 3, 3, 6, 7, 4, 5, 6, 6, 5, 7};
  auto region = std::make_shared<GeoMesh>();
  region->GeoMesh_id = region->GeoMesh_Name = name;
  region->mesh = SurfaceArrays::ToPolyData(12, triangles, 8, points);
  return region;
}

// A sheet of `parts` boxes (x ranges) 24 voxels long, 8 wide and `thickness`
// voxels thick (voxel size 1) with a pad over its first two voxels and a load
// region over its last two, both through the whole width and thickness, so
// that their faces lie on the sheet's faces. The von Mises stress is far above
// the threshold over the first half and 0 over the second, so the second half
// recedes from both faces at the full step.
struct SheetModel {
  BlockModel block;

  SheetModel(int thickness, const std::vector<std::array<double, 2>>& parts)
      : block(Boxes(thickness, parts), {-4, -4, -4, 28, 12, thickness + 4.0}, 1.0) {
    TopoOptModel& m = block.model;
    m.mPortRegions["lug"] = PortBox("lug", {22, 0, 0, 24, 8, static_cast<double>(thickness)});
    m.mPortRegions["pad"] = PortBox("pad", {0, 0, 0, 2, 8, static_cast<double>(thickness)});
    m.mVelocityBase = VelocityBase::kVonMisesStress;
    m.mStressThreshold = 2.0;
    m.mCurrentFoS = 2.0;
    const MeshGrid& g = m.mGrid;
    for (int v = 0; v < g.mCount; ++v) {
      const double x = g.mOrigin[0] + g.mH * (v % g.mNx);
      m.mVonMisesStress[static_cast<std::size_t>(v)] = x < 12.0 ? 4.0 * 5.85e8 : 0.0;
    }
    m.mStepVolume = m.ComputeVolume(m.mGrid);
    m.mParams.targetVolume = 0.6 * m.mStepVolume;
    m.ComputeSurfaceVelocity();
  }

  // The solid volume (fill fractions) of the voxels in [x0, x1) along x.
  double VolumeBetween(double x0, double x1) const {
    const MeshGrid& g = block.model.mGrid;
    double sum = 0.0;
    for (int v = 0; v < g.mCount; ++v) {
      const double x = g.mOrigin[0] + g.mH * (v % g.mNx);
      if (x >= x0 && x < x1 && (g.mFlags[v] & 0x80)) sum += (g.mFlags[v] - 128) / 127.0;
    }
    return sum * g.mH3;
  }

  static std::vector<std::array<double, 6>> Boxes(int thickness, const std::vector<std::array<double, 2>>& parts) {
    std::vector<std::array<double, 6>> boxes;
    for (const auto& x : parts) boxes.push_back({x[0], 0, 0, x[1], 8, static_cast<double>(thickness)});
    return boxes;
  }
};

TEST(ShapeUpdateTest, ThinSheetKeepsItsPortsJoined) {
  // A sheet two to four voxels thick whose low-stress half recedes from both
  // faces: a full step cuts it through between its ports (the thicker sheets
  // after an update has thinned them), so the update goes back to the previous
  // surface and takes a shorter step, and the ports stay joined.
  const struct {
    int thickness, updates;
  } cases[] = {{2, 1}, {3, 2}, {4, 2}};
  for (const auto& [thickness, updates] : cases) {
    SheetModel sheet(thickness, {{0, 24}});
    TopoOptModel& m = sheet.block.model;
    const double lowStress = sheet.VolumeBetween(12, 22);
    int retried = 0;
    for (int update = 0; update < updates; ++update) {
      m.mPreviousShape = m.mOptimizedShape;
      m.ComputeSurfaceVelocity();
      int passes = 1;
      bool joined = true;
      try {
        m.UpdateShape(passes);
      } catch (const tovrane::DisconnectedError&) {
        joined = false;
      }
      EXPECT_TRUE(joined) << thickness << " voxels, update " << update;
      EXPECT_FALSE(m.mSmoothingKeepsMaterial);
      if (!joined) break;
      if (passes > 1) ++retried;
      EXPECT_TRUE(m.CheckPortsConnected()) << thickness << " voxels, update " << update;
      EXPECT_GT(m.mCurrentVolume, 0.0);
      m.mStepVolume = m.mCurrentVolume;
    }
    EXPECT_GT(retried, 0) << thickness << " voxels: no update had to be repeated";
    // The low-stress half still thinned: the shorter steps removed material.
    EXPECT_LT(sheet.VolumeBetween(12, 22), 0.9 * lowStress) << thickness << " voxels";
  }
}

TEST(ShapeUpdateTest, SheetCutBetweenItsPortsIsDisconnected) {
  // The same sheet with a gap of two voxels before its load region: no step,
  // however short, joins them, so the last pass reports the ports disconnected.
  SheetModel sheet(3, {{0, 19}, {21, 24}});
  TopoOptModel& m = sheet.block.model;
  int passes = 1;
  EXPECT_THROW(m.UpdateShape(passes), tovrane::DisconnectedError);
  EXPECT_EQ(passes, kShapeUpdatePasses);
  EXPECT_FALSE(m.mSmoothingKeepsMaterial);
}

}  // namespace
