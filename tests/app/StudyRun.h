#pragma once
// A whole study through the run loop with the real facade: the study import
// is a feed function, outcomes are recorded by an export double and report
// lines are captured.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/RunLoop.h"
#include "app/Tovrane.h"
#include "appbase/ITovrane.h"
#include "appbase/IterationState.h"
#include "appbase/RunContext.h"
#include "tests/app/TestSupport.h"

namespace studyrun {

struct Recorded {
  std::vector<IterationState> saved;
  std::string runLog;
  std::string out;
};

// Runs a study through the run loop with the real facade. Report lines are
// captured; the outcome export is a recording double. Returns the error text
// of the run, empty on success.
inline std::string RunStudy(const std::function<bool(ITovrane&)>& feed, double tolerance, int limit, Recorded& rec) {
  testsupport::TempDir dir("run");
  RunServices services;
  ITovrane* facade = nullptr;
  services.createTovrane = [&facade]() {
    std::unique_ptr<ITovrane> created = CreateTovrane();
    facade = created.get();
    return created;
  };
  services.initializeTopoOptModel = [&feed](RunContext&, ITovrane& f) { return feed(f); };
  services.saveDataModel = [](RunContext&) {};
  services.saveOutcome = [&rec, &facade](const OutcomeBinding&, const IterationState& state, double) {
    rec.saved.push_back(state);
    if (facade) rec.runLog = facade->GetRunLog();
  };
  services.reportOutcomeStatistics = [](const IterationState&) {};
  services.writeVoxelFields = [](RunContext&, TOVoxelData*, bool) {};
  services.writeShapeFile = [](RunContext&, vtkPolyData*, const std::string&) {};
  services.elapsedSeconds = []() { return 0.0; };
  RunSettings settings;
  settings.root = dir.Str();
  settings.studyId = "cantilever";
  settings.volumeChangeThreshold = 0;  // every iteration is saved
  settings.convergence = tolerance;
  settings.numberOfRuns = limit;
  settings.deviceMode = 1;
  int iteration = 0, outcomes = 0;
  std::string error;
  testing::internal::CaptureStdout();
  try {
    RunOptimizationWith(services, settings, &iteration, &outcomes);
  } catch (const std::exception& e) {
    error = e.what();
  }
  rec.out = testing::internal::GetCapturedStdout();
  return error;
}

}  // namespace studyrun
