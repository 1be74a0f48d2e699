// The translated pads-bar study of the run tests at the resolution of the
// bundled examples, timed and checked as the test checks its coarse grid.
//
//   translated_study_run_bench [--division N] [--force F]
//
// The bar (0.2 m, its two 0.01 m end pads in one keep-in region, clamped at
// one end and pulled down at the other) is run through the run loop with the
// real facade on a grid of N voxels along it (default 100: 106 x 26 x 26)
// with F newtons (default 3000). The run must reach its objective with a
// lighter bar at a safety factor of 2 or more; every fault is printed and the
// exit status is 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/app/PadsBarStudy.h"

int main(int argc, char** argv) {
  int division = 100;
  double force = 3000.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--division") == 0 && i + 1 < argc) {
      division = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--force") == 0 && i + 1 < argc) {
      force = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: translated_study_run_bench [--division N] [--force F]\n");
      return 2;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  studyrun::Recorded rec;
  const std::string error = padsbar::Run(force, division, rec);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::vector<std::string> faults = padsbar::Faults(error, rec, division);
  std::printf("pads bar, division %d, %g N: %d iterations in %.1f s", division, force,
              padsbar::LastIteration(rec.out) + 1, seconds);
  if (!rec.saved.empty()) {
    std::printf(", mass %f kg, safety factor %f", rec.saved.back().mass, rec.saved.back().minimumFactorOfSafety);
  }
  std::printf("\n");
  for (const std::string& line : faults) std::printf("FAULT: %s\n", line.c_str());
  std::printf("%s\n", faults.empty() ? "all checks passed" : "checks failed");
  return faults.empty() ? 0 : 1;
}
