// A translated study built in code, applied to the real facade and run
// through the run loop to its objective.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/PadsBarStudy.h"

namespace {

TEST(TranslatedStudyRunTest, PadsBarReachesItsObjective) {
  // 3000 N bends the starting block to about 54 MPa at the clamp, well below
  // the 125 MPa that a safety factor of 2 allows: room to remove material.
  // The coarsest grid the program takes, 64 voxels along the bar (70 x 19 x
  // 19, a third of the examples' 100 along it); the translated-study benchmark
  // runs the same checks on 100.
  const int division = 64;
  studyrun::Recorded rec;
  const std::string error = padsbar::Run(3000.0, division, rec);
  for (const std::string& fault : padsbar::Faults(error, rec, division)) ADD_FAILURE() << fault;
  EXPECT_FALSE(rec.saved.empty()) << rec.out;
}

}  // namespace
