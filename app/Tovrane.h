#pragma once
// The optimiser facade: validates or converts what the study import and the
// run loop pass in and writes it into the optimisation model it owns. It does
// no numerical work of its own. Operations that receive invalid input return
// false and leave the model unchanged; they neither report nor throw.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "appbase/ITovrane.h"
#include "topoopt/model/TopoOptModel.h"

// Entry name of the model dump in the debug bundle.
inline constexpr char kModelDumpEntryName[] = "TopOptModel.json";

// The reduction percent that leaves the target mass of an initial volume at
// the density; 1 when the target is not below the initial mass.
double TargetMassReduction(double targetMass, double density, double initialVolume);

class Tovrane final : public ITovrane {
 public:
  Tovrane();
  ~Tovrane() override;
  Tovrane(const Tovrane&) = delete;
  Tovrane& operator=(const Tovrane&) = delete;

  void AddKeepOutGeometry(const std::string& region, vtkPolyData* surface) override;
  void AddSeedGeometry(const std::string& region, vtkPolyData* surface) override;
  void AddKeepInGeometry(const std::string& region, vtkPolyData* surface, bool isKeepIn) override;

  [[nodiscard]] bool AddVolumeConstraint(int loadCase, const std::string& region, const DofFlags& dof) override;
  [[nodiscard]] bool AddFacesConstraint(int loadCase, const std::string& region, const DofFlags& dof,
                          const std::vector<int>& faces) override;
  [[nodiscard]] bool AddPointConstraint(int loadCase, const std::string& region, const DofFlags& dof,
                          const Vec3& point) override;
  [[nodiscard]] bool AddPinConstraint(int loadCase, const std::string& region, const DofFlags& dof, const Vec3& axisStart,
                        const Vec3& axisEnd, double radius) override;
  [[nodiscard]] bool AddLineConstraint(int loadCase, const std::string& region, const DofFlags& dof,
                         const std::vector<double>& linePoints) override;

  bool SetAdditiveConstraints(const Vec3& makeDirection, double overhangAngle, double minThickness) override;
  bool SetMillingConstraints(bool enabled, int millingType, bool useSmoothedDirections, double toolTipRadius,
                             double toolHeadRadius, double toolLength,
                             const std::vector<Vec3>& directions) override;
  bool SetDieCastingConstraints(double draftAngle, const Vec3& openDirection, double thicknessMax,
                                double thicknessMin, int ejectScheme, int thicknessScheme) override;

  [[nodiscard]] bool AddFacesMomentLoad(int loadCase, const std::string& region, const Vec3& axis, double magnitude,
                          const std::vector<int>& faces) override;
  [[nodiscard]] bool AddAxisMomentLoad(int loadCase, const std::string& region, const Vec3& moment, const Vec3& axisStart,
                         const Vec3& axisEnd, double radius) override;
  [[nodiscard]] bool AddVolumeLoad(int loadCase, const std::string& region, const Vec3& force) override;
  [[nodiscard]] bool AddFacesLoad(int loadCase, const std::string& region, const Vec3& force,
                    const std::vector<int>& faces) override;
  [[nodiscard]] bool AddPointLoad(int loadCase, const std::string& region, const Vec3& force, const Vec3& point) override;
  [[nodiscard]] bool AddPinLoad(int loadCase, const std::string& region, const Vec3& force, const Vec3& axisStart,
                  const Vec3& axisEnd, double radius, const std::vector<int>& faces) override;
  [[nodiscard]] bool AddPressureLoad(int loadCase, const std::string& region, double pressure,
                       const std::vector<int>& faces) override;
  [[nodiscard]] bool AddLineLoad(int loadCase, const std::string& region, const Vec3& force,
                   const std::vector<double>& linePoints) override;
  [[nodiscard]] bool AddBodyForceLoad(int loadCase, const Vec3& acceleration) override;
  void AddSymmetryPlane(const Vec3& normal, double offset) override;

  [[nodiscard]] bool SetMinimizeMassObjective(double safetyFactor, double featureResolution) override;
  [[nodiscard]] bool SetMassTargetObjective(double reductionPercent, double safetyFactor,
                              double featureResolution) override;
  [[nodiscard]] bool SetMaximizeStiffnessObjective(double reductionPercent, double safetyFactor, double featureResolution,
                                     double targetMass) override;
  void SetMaterial(const std::string& name, double density, double elasticModulus, double poissonRatio,
                   double strength) override;

  const std::string& GetRunLog() override;
  void SetGravity(bool on, const Vec3& acceleration) override;
  bool IsCuttingMode() override;
  bool HasAdditiveConstraints() override;
  [[nodiscard]] bool StartAdditiveSmoothing(double targetVolume) override;

  int GetIterationLimit() override;
  void SetIterationLimit(int limit) override;
  void SetConvergenceTolerance(double tolerance) override;
  void SetConvergenceRules(bool slowRelaxation, bool continueBelowTarget, bool holdStepAfterRegrowth,
                           bool holdAboveFailure) override;
  double GetTargetSafetyFactor() override { return mModel.mParams.safetyFactor; }
  void SetMaxReductionPerIteration(double ratio) override;
  void SetMaxSolverThreads(std::uint64_t count) override;
  void SetMaxVoxelCount(std::uint64_t count) override;
  void RestoreFromOutcome(const TranslatedRestart& restart) override;

  [[nodiscard]] bool RunIteration(int iteration, bool useGpu, int* runState, IterationState* state,
                    VoxelDataCallback voxelDataCallback, const std::string& debugArchivePath,
                    InitialShapeCallback initialShapeCallback, int gpuDeviceId) override;
  void EnableAutomaticRefinement() override;
  void WriteNastranDeck(vtkSmartPointer<vtkPolyData> shape, const std::string& path) override;
  void SetFeatureResolution(double resolution) override;
  void SetSafetyFactor(double safetyFactor) override;
  void SetTargetReductionPercent(double percent) override;
  void SetModelSetting(int setting) override;
  void CollectOutputPolyData(vtkCollection** collection) override;

  // The keep-in region of that name, or null: loads and constraints find
  // their regions there only.
  std::shared_ptr<GeoMesh> FindRegionMesh(const std::string& region) const;
  // The load case of that index (0 or more), appending empty load cases
  // until it exists.
  LoadCase& GetLoadCase(int loadCase);
  [[nodiscard]] bool AddConstraintRecord(int loadCase, const std::string& region, const DofFlags& dof, std::int32_t code,
                           std::vector<double> points, std::vector<std::int32_t> faces, double radius);
  [[nodiscard]] bool AddLoadRecord(int loadCase, const std::string& region, std::int32_t code, std::vector<double> values,
                     std::vector<double> points, std::vector<std::int32_t> faces, double radius);
  [[nodiscard]] bool AddBodyForceRecord(int loadCase, std::int32_t code, const Vec3& vector);

  // The model dump as formatted JSON text, the bundle's kModelDumpEntryName.
  std::string WriteModelDump();
  // Debug archive of the first iteration: the input regions "OptGeometry",
  // "OptVoid", "OptPort", "OptSeed" (those that exist) and the model dump
  // "TopOptModel.json", saved as a data-file bundle; nothing for an empty path.
  void WriteDebugArchive(const std::string& path);

  // The end of every iteration after the step: the result shape, the run
  // state, the iteration state, the milling entries and the report. False,
  // with nothing changed, when the step left no result shape. `threads` is
  // the number of analysis jobs of the iteration.
  [[nodiscard]] bool CompleteIteration(int iteration, int* runState, IterationState* state, std::uint64_t threads);

  TopoOptModel& Model() { return mModel; }
  double GetConvergenceTolerance() const { return mConvergenceTolerance; }

 private:
  TopoOptModel mModel;
  double mConvergenceTolerance = 0.01;
  std::int32_t mIterationLimit = 150;
};
