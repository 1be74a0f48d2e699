#include <stdexcept>

#include "app/ITovrane.h"

namespace {

[[noreturn]] void NotBuilt() { throw std::logic_error("the optimisation model is not part of this build"); }

// The facade until the optimisation model is built: it can be created, so
// that the run reaches the study import (which then fails), but any use of
// the model raises a logic error.
class Tovrane final : public ITovrane {
 public:
  void AddKeepOutGeometry(const std::string&, vtkPolyData*) override { NotBuilt(); }
  void AddSeedGeometry(const std::string&, vtkPolyData*) override { NotBuilt(); }
  void AddKeepInGeometry(const std::string&, vtkPolyData*, bool) override { NotBuilt(); }
  bool AddVolumeConstraint(int, const std::string&, const DofFlags&) override { NotBuilt(); }
  bool AddFacesConstraint(int, const std::string&, const DofFlags&, const std::vector<int>&) override { NotBuilt(); }
  bool AddPointConstraint(int, const std::string&, const DofFlags&, const Vec3&) override { NotBuilt(); }
  bool AddPinConstraint(int, const std::string&, const DofFlags&, const Vec3&, const Vec3&, double) override { NotBuilt(); }
  bool AddLineConstraint(int, const std::string&, const DofFlags&, const std::vector<double>&) override { NotBuilt(); }
  bool SetAdditiveConstraints(const Vec3&, double, double) override { NotBuilt(); }
  bool SetMillingConstraints(bool, int, bool, double, double, double, const std::vector<Vec3>&) override { NotBuilt(); }
  bool SetDieCastingConstraints(double, const Vec3&, double, double, int, int) override { NotBuilt(); }
  bool AddFacesMomentLoad(int, const std::string&, const Vec3&, double, const std::vector<int>&) override { NotBuilt(); }
  bool AddAxisMomentLoad(int, const std::string&, const Vec3&, const Vec3&, const Vec3&, double) override { NotBuilt(); }
  bool AddVolumeLoad(int, const std::string&, const Vec3&) override { NotBuilt(); }
  bool AddFacesLoad(int, const std::string&, const Vec3&, const std::vector<int>&) override { NotBuilt(); }
  bool AddPointLoad(int, const std::string&, const Vec3&, const Vec3&) override { NotBuilt(); }
  bool AddPinLoad(int, const std::string&, const Vec3&, const Vec3&, const Vec3&, double, const std::vector<int>&) override { NotBuilt(); }
  bool AddPressureLoad(int, const std::string&, double, const std::vector<int>&) override { NotBuilt(); }
  bool AddLineLoad(int, const std::string&, const Vec3&, const std::vector<double>&) override { NotBuilt(); }
  bool AddBodyForceLoad(int, const Vec3&) override { NotBuilt(); }
  void AddSymmetryPlane(const Vec3&, double) override { NotBuilt(); }
  bool SetMinimizeMassObjective(double, double) override { NotBuilt(); }
  bool SetMassTargetObjective(double, double, double) override { NotBuilt(); }
  bool SetMaximizeStiffnessObjective(double, double, double, double) override { NotBuilt(); }
  void SetMaterial(const std::string&, double, double, double, double) override { NotBuilt(); }
  const std::string& GetRunLog() override { NotBuilt(); }
  void SetGravity(bool, const Vec3&) override { NotBuilt(); }
  bool IsCuttingMode() override { NotBuilt(); }
  bool HasAdditiveConstraints() override { NotBuilt(); }
  bool StartAdditiveSmoothing(double) override { NotBuilt(); }
  int GetIterationLimit() override { NotBuilt(); }
  void SetIterationLimit(int) override { NotBuilt(); }
  void SetConvergenceTolerance(double) override { NotBuilt(); }
  void SetMaxReductionPerIteration(double) override { NotBuilt(); }
  void SetMaxSolverThreads(std::uint64_t) override { NotBuilt(); }
  void SetMaxVoxelCount(std::uint64_t) override { NotBuilt(); }
  void RestoreFromOutcome(const TranslatedRestart&) override { NotBuilt(); }
  bool RunIteration(int, bool, int*, IterationState*, VoxelDataCallback, const std::string&, InitialShapeCallback, int) override { NotBuilt(); }
  void EnableAutomaticRefinement() override { NotBuilt(); }
  void WriteNastranDeck(vtkSmartPointer<vtkPolyData>, const std::string&) override { NotBuilt(); }
  void SetFeatureResolution(double) override { NotBuilt(); }
  void SetSafetyFactor(double) override { NotBuilt(); }
  void SetTargetReductionPercent(double) override { NotBuilt(); }
  void SetModelSetting(int) override { NotBuilt(); }
  void CollectOutputPolyData(vtkCollection**) override { NotBuilt(); }};

}  // namespace

std::unique_ptr<ITovrane> CreateTovrane() { return std::make_unique<Tovrane>(); }
