#include "MeshCommon/predicates/PredicateCounters.h"

#include <gtest/gtest.h>

#include "MeshCommon/predicates/InSphere.h"
#include "MeshCommon/predicates/Orient3D.h"

namespace {

TEST(PredicateCounters, CountCallsAndSlowStagesOnlyWhenOn) {
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, d[3] = {0, 0, 1};
  const double inside[3] = {0.2, 0.2, 0.2};
  const double onSphere[3] = {1, 1, 1};      // a corner of the same cube: cospherical
  const double onPlane[3] = {0.5, 0.25, 0};  // in the plane of a, b, c

  ResetPredicateCounts();
  SetPredicateCounting(false);
  InSphere(a, b, c, d, inside);
  Orient3D(a, b, c, onPlane);
  PredicateCounts counts = ReadPredicateCounts();
  EXPECT_EQ(counts.inSphereCalls, 0u);
  EXPECT_EQ(counts.orient3DCalls, 0u);

  SetPredicateCounting(true);
  InSphere(a, b, c, d, inside);    // decided by the filter
  InSphere(a, b, c, d, onSphere);  // exactly zero: not decided by the filter
  Orient3D(a, b, c, d);            // decided by the filter
  Orient3D(a, b, c, onPlane);      // exactly zero
  counts = ReadPredicateCounts();
  EXPECT_EQ(counts.inSphereCalls, 2u);
  EXPECT_EQ(counts.inSphereAdaptive, 1u);
  EXPECT_EQ(counts.orient3DCalls, 2u);
  EXPECT_EQ(counts.orient3DAdaptive, 1u);

  SetPredicateCounting(false);
  InSphere(a, b, c, d, onSphere);
  EXPECT_EQ(ReadPredicateCounts().inSphereCalls, 2u);
  ResetPredicateCounts();
  counts = ReadPredicateCounts();
  EXPECT_EQ(counts.inSphereCalls + counts.inSphereAdaptive + counts.orient3DCalls +
                counts.orient3DAdaptive,
            0u);
}

}  // namespace
