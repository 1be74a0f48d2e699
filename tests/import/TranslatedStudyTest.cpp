/*
 * Pins down the behaviour of the TranslatedStudy record itself, without any import: its default
 * values, the ordering of its keys, load cases that hold nothing, and what copying and moving do.
 * Lists belong to each copy, whereas the surface of a geometry is shared through its VTK reference
 * count.
 */
#include "appbase/TranslatedStudy.h"

#include <gtest/gtest.h>
#include <vtkPolyData.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TestShapes.h"

namespace {

TEST(TranslatedStudyTest, FreshRecordIsEmptyWithTheDieCastingDefaults) {
  // Being const, the record can only be read, so no check can add an entry by accident.
  const TranslatedStudy study;
  EXPECT_TRUE(study.geometries.empty());
  EXPECT_TRUE(study.loadCases.empty());
  EXPECT_TRUE(study.materials.empty());
  EXPECT_TRUE(study.materialId.empty());
  EXPECT_TRUE(study.symmetryPlanes.empty());
  EXPECT_TRUE(study.datums.empty());
  EXPECT_FALSE(study.additive.enabled);
  EXPECT_EQ(study.additive.overhangAngle, 0.0);
  EXPECT_EQ(study.additive.minimumWallThickness, 0.0);
  EXPECT_FALSE(study.dieCasting.enabled);
  // The two thickness limits are the only defaults checked here that are neither zero, false nor
  // empty.
  EXPECT_EQ(study.dieCasting.maximumThickness, 20.0);
  EXPECT_EQ(study.dieCasting.minimumThickness, 1.0);
  EXPECT_EQ(study.dieCasting.draftType, 0);
  EXPECT_EQ(study.dieCasting.thicknessType, 0);
  EXPECT_EQ(study.dieCasting.draftAngle, 0.0);
  EXPECT_FALSE(study.gravity.isOn);
  EXPECT_EQ(study.gravity.acceleration, (std::array<double, 3>{0, 0, 0}));
  EXPECT_FALSE(study.restart.valid);
  EXPECT_EQ(study.restart.iteration, 0u);
  EXPECT_TRUE(study.restart.shapeFile.empty());
  EXPECT_TRUE(study.milling.directions.empty());
}

TEST(TranslatedStudyTest, IdentifiersAreOrderedByByteValue) {
  TranslatedStudy study;
  // Looking up a missing key with operator[] creates its entry. The ids are given out of order, so
  // the result cannot come from the order of insertion.
  for (const char* id : {"abc", "a", "B", "ab", "_", "Z1"}) study.geometries[id];
  std::vector<std::string> order;
  for (const auto& entry : study.geometries) order.push_back(entry.first);
  // Upper case (0x42, 0x5A) before '_' (0x5F) before lower case; a prefix first.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "Z1", "_", "a", "ab", "abc"}));
}

TEST(TranslatedStudyTest, EmptyLoadCaseStaysAndCounts) {
  TranslatedStudy study;
  // The lookup alone makes the entry; the checks below use at(), which throws on a missing key
  // instead of adding it.
  study.loadCases["empty"];
  study.loadCases["full"].loads.emplace_back();
  EXPECT_EQ(study.loadCases.size(), 2u);
  EXPECT_TRUE(study.loadCases.at("empty").loads.empty());
  EXPECT_TRUE(study.loadCases.at("empty").constraints.empty());
}

TEST(TranslatedStudyTest, CopiesOwnTheirListsAndShareSurfaces) {
  TranslatedLoadCase original;
  TranslatedLoad load;
  load.loadKind = kLoadForce;
  load.datum.kind = kDatumFaces;
  load.datum.geometryId = "lug";
  load.datum.faceIds = {1, 2};
  load.datum.points = {{1, 2, 3}};
  load.datum.segments = {{0, 0, 0, 1, 1, 1}};
  original.loads.push_back(load);
  TranslatedConstraint constraint;
  constraint.datum.kind = kDatumPoint;
  constraint.datum.points = {{4, 5, 6}};
  original.constraints.push_back(constraint);

  {
    // The copy is changed in every list it holds and destroyed before the original is checked, so
    // shared storage would show up as a changed value or size.
    TranslatedLoadCase copy = original;
    copy.loads[0].datum.faceIds.push_back(7);
    copy.loads[0].datum.points[0][0] = -1;
    copy.loads[0].datum.segments.clear();
    copy.loads[0].datum.geometryId = "other";
    copy.constraints[0].datum.points.clear();
  }
  EXPECT_EQ(original.loads[0].datum.faceIds, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(original.loads[0].datum.points[0][0], 1.0);
  EXPECT_EQ(original.loads[0].datum.segments.size(), 1u);
  EXPECT_EQ(original.loads[0].datum.geometryId, "lug");
  ASSERT_EQ(original.constraints[0].datum.points.size(), 1u);
  EXPECT_EQ(original.constraints[0].datum.points[0][2], 6.0);

  // A copied geometry shares its surface and raises its use count; the copy's
  // end releases it again.
  TranslatedGeometry geometry;
  geometry.surface = testshapes::UnitCube();
  // The count is compared with this starting value, so the test does not depend on how many
  // references exist already.
  const int before = geometry.surface->GetReferenceCount();
  {
    const TranslatedGeometry copy = geometry;
    EXPECT_EQ(copy.surface.Get(), geometry.surface.Get());
    EXPECT_EQ(geometry.surface->GetReferenceCount(), before + 1);
  }
  EXPECT_EQ(geometry.surface->GetReferenceCount(), before);

  // A move leaves the source's lists empty.
  TranslatedLoadCase moved = std::move(original);
  EXPECT_EQ(moved.loads.size(), 1u);
  EXPECT_TRUE(original.loads.empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
