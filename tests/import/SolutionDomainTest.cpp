/*
 * Checks how keep-in and seed surfaces become a solution domain, how a voxel size is chosen for
 * it, and which lines and errors come out on the way. Studies are built in memory from simple
 * boxes and squares and handed straight to the functions under test, whose printed lines are
 * captured and compared as text. The choice tests run in the program's order: ChooseVoxelSize
 * settles a size and writes the mode it used back into the study, then SetupSolutionDomain reports
 * the domain and the grid for that size. Expected sizes are written as formulas, so a row shows
 * which count, division or wall bound decided it.
 */
#include "import/SolutionDomain.h"

#include <gtest/gtest.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "appbase/Error.h"
#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
#include "import/ChooseVoxelSize.h"
#include "topoopt/setup/VoxelBudget.h"
#include "tests/import/StudyRecords.h"

namespace {

using studyrecords::DoubleBox;
using studyrecords::PrintedLines;
using studyrecords::Region;
using studyrecords::Square;
using testshapes::Box;

// The error text that `call` raises, empty when it raises none.
std::string ErrorOf(const std::function<void()>& call) {
  // Catches RunError alone; an exception of another type passes through and fails the calling
  // test. The empty result can't equal an expected error text, so a call that fails to throw is
  // noticed as well.
  try {
    call();
  } catch (const tovrane::RunError& e) {
    return e.what();
  }
  return "";
}

TranslatedStudy StudyOf(std::map<std::string, TranslatedGeometry> geometries) {
  TranslatedStudy study;
  study.geometries = std::move(geometries);
  return study;
}

// The keep-in spans 5..8, 6..9, 7..10 and the seed -1..1, 0..1, 0..1, so their union runs from
// (-1, 0, 0) to (8, 9, 10). The keep-out box is far larger than both, so counting it by mistake
// would push the bounds out to 50. The surface without points and the null handle must neither
// crash the computation nor move the box.
TEST(SolutionDomainTest, BoxHoldsKeepInAndSeedSurfacesButNoKeepOut) {
  const TranslatedStudy study = StudyOf({{"far", Region(kRegionKeepIn, DoubleBox(5, 6, 7, 8, 9, 10))},
                                         {"seed", Region(kRegionSeed, DoubleBox(-1, 0, 0, 1, 1, 1))},
                                         {"void", Region(kRegionKeepOut, DoubleBox(-50, -50, -50, 50, 50, 50))},
                                         {"none", Region(kRegionKeepIn, vtkSmartPointer<vtkPolyData>::New())},
                                         {"null", Region(kRegionSeed, nullptr)}});
  const DomainBox box = ComputeSolutionDomain(study);
  // Bounds hold the three minima first and then the three maxima, the order DoubleBox takes, not
  // the min and max pairs that VTK uses.
  EXPECT_EQ(box.bounds, (std::array<double, 6>{-1, 0, 0, 8, 9, 10}));
  EXPECT_TRUE(box.IsValid());
  EXPECT_FALSE(DomainBox().IsValid());
}

TEST(SolutionDomainTest, NoKeepInOrSeedPointIsNoDomain) {
  // Three ways to have no domain: a keep-out alone, a keep-in and a seed that hold no points
  // beside a keep-out, and no geometry at all.
  const std::vector<TranslatedStudy> studies = {
      StudyOf({{"void", Region(kRegionKeepOut, testshapes::UnitCube())}}),
      StudyOf({{"a", Region(kRegionKeepIn, vtkSmartPointer<vtkPolyData>::New())},
               {"b", Region(kRegionSeed, nullptr)},
               {"c", Region(kRegionKeepOut, testshapes::UnitCube())}}),
      StudyOf({})};
  for (const TranslatedStudy& study : studies) {
    EXPECT_EQ(ErrorOf([&] { ComputeSolutionDomain(study); }),
              "ERROR(1002): Invalid solution domain, requires keep-in or seed");
    EXPECT_EQ(ErrorOf([&] { VoxelSizeForCount(study, 1e6, 1.0); }),
              "ERROR(1002): Invalid solution domain, requires keep-in or seed");
    std::vector<std::string> lines;
    testing::internal::CaptureStdout();
    // The text is the same as above but the code differs: SetupSolutionDomain raises 1003 where
    // the other two calls raise 1002, so a log tells which step refused the study.
    EXPECT_EQ(ErrorOf([&] { SetupSolutionDomain(study, 0.1); }),
              "ERROR(1003): Invalid solution domain, requires keep-in or seed");
    // The refusal comes before the domain line, so nothing may have been printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(SolutionDomainTest, VoxelBudgetTable) {
  // Up to 0.5 the rows follow 12000000 x factor, as in 0.3 giving 3600000, with 600000 for zero
  // and negative factors. Higher up the rows are 16000000 at 0.85, 32000000 at 0.99 and 64000000
  // at 1, and a factor of 2 gains nothing more.
  const std::vector<std::pair<double, double>> cases = {{-1, 600000},   {0, 600000},      {0.1, 1200000},
                                                         {0.3, 3600000}, {0.5, 6000000},   {0.99, 32000000},
                                                         {1, 64000000},  {2, 64000000},    {0.85, 16000000}};
  for (const auto& [factor, count] : cases) EXPECT_EQ(VoxelBudget(factor), count) << factor;
}

TEST(SolutionDomainTest, VoxelSizeForCountKeepsTheCountWithinItsLimits) {
  const TranslatedStudy study = StudyOf({{"k", Region(kRegionKeepIn, testshapes::UnitCube())}});
  // The size is the cube root of volume over count: 1 / 1e6 gives 0.01. The third argument scales
  // the upper limit on the count, not the count itself.
  EXPECT_NEAR(VoxelSizeForCount(study, 1e6, 1.0), 0.01, 1e-15);
  // Raised to 600000, unscaled by the factor.
  EXPECT_NEAR(VoxelSizeForCount(study, 100, 1.0), 0.011856311014966, 1e-12);
  EXPECT_DOUBLE_EQ(VoxelSizeForCount(study, 100, 0.5), VoxelSizeForCount(study, 600000, 1.0));
  // Lowered to 0.5 x 64000000.
  EXPECT_DOUBLE_EQ(VoxelSizeForCount(study, 1e8, 0.5), std::cbrt(1.0 / 32e6));
  // A box 2 x 1 x 0.5 at 1000000 voxels: cube root of 1e-6.
  const TranslatedStudy slab = StudyOf({{"k", Region(kRegionKeepIn, DoubleBox(0, 0, 0, 2, 1, 0.5))}});
  EXPECT_NEAR(VoxelSizeForCount(slab, 1e6, 1.0), 0.01, 1e-15);
}

// The result is the smallest extent, over all surfaces and axes, that isn't flat; the second
// argument is the voxel size that decides what flat means. With nothing to measure the largest
// double comes back, so a comparison against a feature size stays quiet.
TEST(SolutionDomainTest, RegionListBoundsSkipsFlatDirections) {
  const double largest = std::numeric_limits<double>::max();
  EXPECT_EQ(RegionListBounds({}, 0.1), largest);
  // The patch measures 2 x 3 x 0. Its zero thickness is skipped, which leaves 2; the bar added in
  // the next check brings its 0.25 side.
  EXPECT_EQ(RegionListBounds({{"patch", Square(0, 0, 2, 3, 1)}}, 0.1), 2.0);
  EXPECT_EQ(RegionListBounds({{"patch", Square(0, 0, 2, 3, 1)}, {"bar", DoubleBox(0, 0, 0, 5, 0.25, 4)}}, 0.1),
            0.25);
  // A surface without points, a null handle and a degenerate patch give nothing.
  EXPECT_EQ(RegionListBounds({{"empty", vtkSmartPointer<vtkPolyData>::New()},
                              {"null", nullptr},
                              {"dot", Square(1, 1, 1, 1, 1)}},
                             0.1),
            largest);
  // Extents at or below voxelSize x 1e-9 count as flat.
  EXPECT_EQ(RegionListBounds({{"thin", DoubleBox(0, 0, 0, 1e-10, 2, 3)}}, 0.1), 2.0);
  // The same box gives another answer at a finer size: 0.1 x 1e-9 is 1e-10, which equals the thin
  // side and makes it flat, while 0.01 x 1e-9 is 1e-11, which lets the side count.
  EXPECT_EQ(RegionListBounds({{"thin", DoubleBox(0, 0, 0, 1e-10, 2, 3)}}, 0.01), 1e-10);
}

TEST(SolutionDomainTest, DomainReportOfTheWorkedExample) {
  // The two boxes touch at x = 1 and together span 2 x 1 x 0.5. At 0.25 that is 8, 4 and 2 layers,
  // plus 6 on each axis: 14 x 10 x 8 = 1120 voxels. The memory line fits 190 bytes a voxel with a
  // GB of 1e9 bytes: 212800 bytes print as 0.000213.
  const TranslatedStudy study = StudyOf({{"a", Region(kRegionKeepIn, DoubleBox(0, 0, 0, 1, 1, 0.5))},
                                         {"b", Region(kRegionSeed, DoubleBox(1, 0, 0, 2, 1, 0.25))}});
  EXPECT_EQ(PrintedLines([&] { SetupSolutionDomain(study, 0.25); }),
            (std::vector<std::string>{"Solution domain [2.000000 x 1.000000 x 0.500000] (m)", "Grid domain [14 x 10 x 8]",
                                      "Estimated voxels [1120]", "Estimated memory [0.000213] GB"}));
}

TEST(SolutionDomainTest, GridLayersAreTheCeilingPlusSix) {
  // 0.3 / 0.1 is 2.9999999999999996 in double: 3 layers, 9 with the band;
  // a flat axis gets the band alone.
  const TranslatedStudy study = StudyOf({{"k", Region(kRegionKeepIn, DoubleBox(0, 0, 0, 0.3, 0.35, 0))}});
  const std::vector<std::string> lines = PrintedLines([&] { SetupSolutionDomain(study, 0.1); });
  // An ASSERT, since the indexing below would read past the end of a shorter list. On the y axis
  // 0.35 / 0.1 rounds up to 4 layers, 10 with the band, so the total is 9 x 10 x 6 = 540.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Solution domain [0.300000 x 0.350000 x 0.000000] (m)");
  EXPECT_EQ(lines[1], "Grid domain [9 x 10 x 6]");
  EXPECT_EQ(lines[2], "Estimated voxels [540]");
}

TEST(SolutionDomainTest, GridEstimateRefusesAVoxelSizeThatIsNotPositive) {
  const TranslatedStudy study = StudyOf({{"k", Region(kRegionKeepIn, testshapes::UnitCube())}});
  // NaN and infinity are here because a plain test for h <= 0 would let both through.
  for (double h : {0.0, -0.1, std::nan(""), std::numeric_limits<double>::infinity()}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ErrorOf([&] { SetupSolutionDomain(study, h); }), "ERROR(1014): Invalid solution domain, zero volume");
    // The domain is reported, the grid is not estimated.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Solution domain [1.000000 x 1.000000 x 1.000000] (m)\n");
  }
}

// ------------------------------------------------------------------ voxel size choice

struct ChoiceCase {
  // Shown by SCOPED_TRACE, so a failure names its row.
  const char* name;
  // Runs on a fresh unit cube study and a default context for each row, so rows don't depend on
  // one another or on their order.
  std::function<void(TranslatedStudy&, RunContext&)> setUp;
  // The lines of the choice and the domain report, from the first.
  std::vector<std::string> lines;
  // The mode expected in the study after the call. It can differ from the one set up: a voxel size
  // given in the context turns the automatic study into a specified one.
  std::int32_t mode;
  double h;  // checked when above 0
};

const std::string kCubeDomain = "Solution domain [1.000000 x 1.000000 x 1.000000] (m)";

// Automatic mode aims at 6000000 voxels: the cube root of 1 / 6e6 is 0.005503, which gives 182
// layers, 188 with the band. Refinement halves the count to 3000000. A size given in the context
// counts as specified and is bounded on both sides: 0.5 would leave 8 voxels in the cube, so
// 600000 are used instead.
TEST(ChooseVoxelSizeTest, ModesAndBounds) {
  const std::vector<ChoiceCase> cases = {
      {"automatic",
       [](TranslatedStudy&, RunContext&) {},
       {"Automatic resolution [0.005503]", kCubeDomain, "Grid domain [188 x 188 x 188]", "Estimated voxels [6644672]",
        "Estimated memory [1.262488] GB"},
       kResolutionAutomatic,
       std::cbrt(1.0 / 6e6)},
      {"automatic refined",
       [](TranslatedStudy&, RunContext& c) { c.mUseRefinement = true; },
       {"Automatic resolution [0.006934]"},
       kResolutionAutomatic,
       std::cbrt(1.0 / 3e6)},
      {"legacy",
       [](TranslatedStudy& s, RunContext&) { s.resolutionMode = kResolutionLegacy; },
       {"Legacy resolution [0.010000]"},
       kResolutionLegacy,
       std::cbrt(1.0 / 1e6)},
      {"factor",
       [](TranslatedStudy& s, RunContext&) {
         s.resolutionMode = kResolutionFactor;
         // A factor of 0.99 stands for 32000000 voxels in the budget table above, hence the cube
         // root of 1 / 32e6.
         s.resolutionValue = 0.99;
       },
       {"Factor resolution [0.003150]"},
       kResolutionFactor,
       std::cbrt(1.0 / 32e6)},
      {"study's size",
       [](TranslatedStudy& s, RunContext&) {
         s.resolutionMode = kResolutionSpecified;
         s.resolutionValue = 0.01;
       },
       {"Specified resolution [0.010000]"},
       kResolutionSpecified,
       0.01},
      {"voxel_size",
       [](TranslatedStudy&, RunContext& c) { c.mVoxelSize = 0.01; },
       {"Specified resolution [0.010000]", kCubeDomain, "Grid domain [106 x 106 x 106]", "Estimated voxels [1191016]",
        "Estimated memory [0.226293] GB"},
       kResolutionSpecified,
       0.01},
      {"voxel_size over voxel_division, clamped to the largest count",
       [](TranslatedStudy&, RunContext& c) {
         // Both options are set to show that the size wins over the division. It would need 500
         // voxels along the cube's side, more than the clamp allows. The expected value starts
         // from 0.0025, the cube root of 1 / 64e6, and grows by 1 % twelve times. Eleven steps
         // would still give 1.12 / 0.002789 = 401.6 voxels on an axis, above the 400 whose cube is
         // 64000000; twelve give 397.6.
         c.mVoxelSize = 0.002;
         c.mVoxelDivision = 10;
       },
       // The set-up widens the unit cube by three margins of 0.02 on each
       // side: 1.12 on each axis, 398 voxels of 0.002817, which the budget
       // takes.
       {"Clamping resolution to maximum voxels [64000000.000000]", "Specified resolution [0.002817]",
        "Voxel size asked [0.002000], used [0.002817] for a grid of at most 64000000 voxels; --voxel_division 400 "
        "gives [0.002500] (voxels along the domain's longest side, no bound applied)"},
       kResolutionSpecified,
       std::cbrt(1.0 / 64e6) * std::pow(1.01, 12)},
      {"voxel_size clamped to the smallest count",
       [](TranslatedStudy&, RunContext& c) { c.mVoxelSize = 0.5; },
       {"Clamping resolution to minimum voxels [600000.000000]", "Specified resolution [0.011856]",
        "Voxel size asked [0.500000], used [0.011856] for a grid of at least 600000 voxels in the solution domain; "
        "--voxel_division 64 gives [0.015625] (voxels along the domain's longest side, no bound applied)",
        kCubeDomain},
       kResolutionSpecified,
       std::cbrt(1.0 / 6e5)},
      {"additive wall",
       [](TranslatedStudy& s, RunContext& c) {
         c.mVoxelSize = 0.005;
         s.additive.enabled = true;
         // The bound is 0.3 x 0.01 = 0.003, finer than the 0.005 asked, so the wall decides. The
         // division of 200 named in the message is 1 / 0.005, which would bring back the size
         // asked.
         s.additive.minimumWallThickness = 0.01;
       },
       {"Adjusting resolution to satisfy minimum thickness [0.010000]", "Specified resolution [0.003000]",
        "Voxel size asked [0.005000], used [0.003000] for at most 0.300000 x the minimum wall thickness; "
        "--voxel_division 200 gives [0.005000] (voxels along the domain's longest side, no bound applied)"},
       kResolutionSpecified,
       0.003},
      {"additive wall refined",
       [](TranslatedStudy& s, RunContext& c) {
         c.mVoxelSize = 0.005;
         // Refinement is the one difference from the row before. The 0.005 asked now stands, and
         // no adjusting line is printed ahead of it.
         c.mUseRefinement = true;
         s.additive.enabled = true;
         s.additive.minimumWallThickness = 0.01;
       },
       {"Specified resolution [0.005000]"},
       kResolutionSpecified,
       0.005},
      {"thin plate among the keep-ins",
       [](TranslatedStudy& s, RunContext&) {
         // The plate is 0.01 thick and lies inside the cube, so the domain and the size stay those
         // of the plain automatic row. The threshold of 0.016676 is about 3.03 times the chosen
         // size. Falling below it causes a warning and nothing else.
         s.geometries["plate"] = Region(kRegionKeepIn, DoubleBox(0.2, 0.2, 0.5, 0.8, 0.8, 0.51));
       },
       {"WARNING(0004): Estimated minimum feature size of preserving geometry is 0.010000 Resolution setting can "
        "ignore small features less than 0.016676",
        "Automatic resolution [0.005503]", kCubeDomain},
       kResolutionAutomatic,
       std::cbrt(1.0 / 6e6)},
      {"division raised to 64",
       [](TranslatedStudy& s, RunContext& c) {
         s.geometries["k"] = Region(kRegionKeepIn, DoubleBox(0, 0, 0, 0.64, 0.32, 0.16));
         // Raised to 64, the division gives 0.64 / 64 = 0.01 along the longest side; 10 would have
         // given 0.064. The layers are 64, 32 and 16, each plus 6.
         c.mVoxelDivision = 10;
       },
       {"Division resolution [0.010000]", "Solution domain [0.640000 x 0.320000 x 0.160000] (m)",
        "Grid domain [70 x 38 x 22]", "Estimated voxels [58520]", "Estimated memory [0.011119] GB"},
       kResolutionDivision,
       0.01},
      {"division without bounds",
       [](TranslatedStudy& s, RunContext& c) {
         s.geometries["k"] = Region(kRegionKeepIn, DoubleBox(0, 0, 0, 0.64, 0.32, 0.16));
         s.additive.enabled = true;
         // Neither bound acts on a division: this wall would ask for 0.0003 at most, and 64 x 32 x
         // 16 = 32768 voxels is far below the 600000 that a specified size is held to.
         s.additive.minimumWallThickness = 0.001;
         c.mVoxelDivision = 10;
       },
       {"Division resolution [0.010000]"},
       kResolutionDivision,
       0.01},
      {"division cut to 400",
       [](TranslatedStudy& s, RunContext& c) {
         s.geometries["k"] = Region(kRegionKeepIn, DoubleBox(0, 0, 0, 0.8, 0.32, 0.16));
         // The cap of 400 gives 0.8 / 400 = 0.002, where 1000 would have given 0.0008.
         c.mVoxelDivision = 1000;
       },
       {"Division resolution [0.002000]"},
       kResolutionDivision,
       0.8 / 400},
      {"division refined cut to 317",
       [](TranslatedStudy& s, RunContext& c) {
         s.geometries["k"] = Region(kRegionKeepIn, DoubleBox(0, 0, 0, 0.64, 0.32, 0.16));
         c.mVoxelDivision = 1000;
         // Refinement lowers the cap from 400 to 317. The cube of 317 is 31855013, just under half
         // of 400 cubed, in line with the halved count of the refined automatic row.
         c.mUseRefinement = true;
       },
       {"Division resolution [0.002019]"},
       kResolutionDivision,
       0.64 / 317},
  };
  for (const ChoiceCase& row : cases) {
    SCOPED_TRACE(row.name);
    TranslatedStudy study = studyrecords::UnitCubeStudy();
    RunContext context;
    row.setUp(study, context);
    // Built after setUp, so an added plate or a replaced "k" is in the list. All of the study's
    // geometries go in, whatever their region kind.
    const RegionSurfaces keepIn = [&] {
      RegionSurfaces list;
      for (const auto& [id, g] : study.geometries) list.emplace(id, g.surface);
      return list;
    }();
    double h = 0;
    // Both calls run inside one capture, so the lines of the choice come first and the domain
    // report follows in the same list.
    const std::vector<std::string> lines = PrintedLines([&] {
      h = ChooseVoxelSize(context, study, keepIn);
      SetupSolutionDomain(study, h);
    });
    // Without this check a short list would send the iterator range below past its end. Rows may
    // name just the first few lines; what follows them isn't compared.
    ASSERT_GE(lines.size(), row.lines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + row.lines.size()), row.lines);
    EXPECT_EQ(study.resolutionMode, row.mode);
    EXPECT_NEAR(h, row.h, 1e-12 * row.h);
  }
}

// A size clamped to the largest count is one the voxel budget takes for the
// grid the set-up builds: the domain widened on each side by three margins
// of 2 % of the keep-in's longest side. Thin and flat domains widen the most.
TEST(ChooseVoxelSizeTest, TheLargestCountClampAgreesWithTheVoxelBudget) {
  // The plate shows why the margins matter. They add 0.06 on each side, so its grid measures 1.12
  // x 1.12 x 0.13 and has about 16 times the volume of the domain. A size derived from the domain
  // alone would overrun the budget by far.
  const std::array<double, 6> domains[] = {
      {0, 0, 0, 0.2, 0.04, 0.04},  // the bundled bar
      {0, 0, 0, 1, 1, 0.01},       // a plate
      {0, 0, 0, 1, 1, 1},
  };
  for (const auto& d : domains) {
    // Zero and a tiny positive size must both end at the largest count; zero must not cause a
    // division by zero or be refused.
    for (const double asked : {0.0, 1e-9}) {
      SCOPED_TRACE(std::to_string(d[3]) + " x " + std::to_string(d[4]) + " x " + std::to_string(d[5]) + ", " +
                   std::to_string(asked));
      TranslatedStudy study;
      study.geometries["k"] = Region(kRegionKeepIn, DoubleBox(d[0], d[1], d[2], d[3], d[4], d[5]));
      study.resolutionMode = kResolutionSpecified;
      study.resolutionValue = asked;
      RunContext context;
      RegionSurfaces keepIn;
      keepIn.emplace("k", study.geometries["k"].surface);
      double h = 0;
      const std::vector<std::string> lines = PrintedLines([&] { h = ChooseVoxelSize(context, study, keepIn); });
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), "Clamping resolution to maximum voxels [64000000.000000]");
      const double margin = 3 * 0.02 * std::max({d[3] - d[0], d[4] - d[1], d[5] - d[2]});
      const std::array<double, 6> grid = {d[0] - margin, d[1] - margin, d[2] - margin,
                                          d[3] + margin, d[4] + margin, d[5] + margin};
      EXPECT_NO_THROW(CheckVoxelBudget(grid, h));
      // Not much coarser than the budget needs.
      const std::array<double, 3> n = GridVoxelCounts(grid, h);
      // Keeps the check above from passing with a size that is needlessly coarse: at least
      // 44800000 of the 64000000 voxels must be used.
      EXPECT_GT(n[0] * n[1] * n[2], 0.7 * 64e6);
    }
  }
}

TEST(ChooseVoxelSizeTest, NoDomainOrNoVolumeIsRefusedBeforeAnyReport) {
  const char* const kNoDomain = "ERROR(1002): Invalid solution domain, requires keep-in or seed";
  const char* const kZeroVolume = "ERROR(1014): Invalid solution domain, zero volume";
  struct Case {
    const char* name;
    std::map<std::string, TranslatedGeometry> geometries;
    // Zero leaves the choice to the study's own automatic mode; a positive value asks for that
    // many voxels along the longest side.
    std::int32_t division;
    const char* error;
  };
  // Two squares in the plane z = 0.5 span 3 x 1 x 0. With no volume, a voxel count yields no size,
  // hence the error.
  const auto coplanar = [] {
    return std::map<std::string, TranslatedGeometry>{{"a", Region(kRegionKeepIn, Square(0, 0, 1, 1, 0.5))},
                                                     {"b", Region(kRegionKeepIn, Square(2, 0, 3, 1, 0.5))}};
  };
  // A division doesn't rescue a study without a domain, nor a single point, whose longest side is
  // 0 and would give a size of 0. The coplanar squares do pass with a division, as the next test
  // shows.
  const std::vector<Case> cases = {
      {"keep-out only", {{"void", Region(kRegionKeepOut, testshapes::UnitCube())}}, 0, kNoDomain},
      {"keep-out only, divided", {{"void", Region(kRegionKeepOut, testshapes::UnitCube())}}, 100, kNoDomain},
      {"coplanar keep-ins", coplanar(), 0, kZeroVolume},
      {"one point, divided", {{"dot", Region(kRegionSeed, Square(1, 1, 1, 1, 1))}}, 100, kZeroVolume},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TranslatedStudy study = studyrecords::UnitCubeStudy();
    study.geometries = row.geometries;
    RunContext context;
    context.mVoxelDivision = row.division;
    RegionSurfaces keepIn;
    for (const auto& [id, g] : study.geometries) keepIn.emplace(id, g.surface);
    testing::internal::CaptureStdout();
    const std::string error = ErrorOf([&] { ChooseVoxelSize(context, study, keepIn); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(error, row.error);
  }
}

// The same flat domain that is refused in automatic mode works here, because a division needs a
// longest side and no volume: 3 / 100 = 0.03. The layers are 100, 34 (33.3 rounded up) and 0, each
// plus 6, so 106 x 40 x 6 = 25440 voxels.
TEST(ChooseVoxelSizeTest, FlatDomainWithAVoxelSizeGetsTheBandOnItsFlatAxis) {
  TranslatedStudy study = studyrecords::UnitCubeStudy();
  study.geometries = {{"a", Region(kRegionKeepIn, Square(0, 0, 1, 1, 0.5))},
                      {"b", Region(kRegionKeepIn, Square(2, 0, 3, 1, 0.5))}};
  RunContext context;
  context.mVoxelDivision = 100;
  RegionSurfaces keepIn;
  const std::vector<std::string> lines = PrintedLines([&] {
    const double h = ChooseVoxelSize(context, study, keepIn);
    SetupSolutionDomain(study, h);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"Division resolution [0.030000]",
                                             "Solution domain [3.000000 x 1.000000 x 0.000000] (m)",
                                             "Grid domain [106 x 40 x 6]", "Estimated voxels [25440]",
                                             "Estimated memory [0.004834] GB"}));
}

}  // namespace
