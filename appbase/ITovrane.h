#pragma once
// The optimiser facade: the one door through which the study import and the
// run loop reach the optimisation model.
#include <vtkSmartPointer.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class vtkCollection;
class vtkPolyData;
struct IterationState;
struct TOVoxelData;
struct TranslatedRestart;

using Vec3 = std::array<double, 3>;
// Degrees of freedom of a constraint for x, y and z: 1 free, 0 fixed.
using DofFlags = std::array<std::int32_t, 3>;
using VoxelDataCallback = std::function<void(TOVoxelData*)>;
using InitialShapeCallback = std::function<void(vtkPolyData*)>;

class ITovrane {
 public:
  virtual ~ITovrane() = default;

  // Regions. A constraint or load finds its region among the keep-in regions.
  virtual void AddKeepOutGeometry(const std::string& region, vtkPolyData* surface) = 0;
  virtual void AddSeedGeometry(const std::string& region, vtkPolyData* surface) = 0;
  virtual void AddKeepInGeometry(const std::string& region, vtkPolyData* surface, bool isKeepIn) = 0;

  // Constraints of load case `loadCase`.
  [[nodiscard]] virtual bool AddVolumeConstraint(int loadCase, const std::string& region, const DofFlags& dof) = 0;
  [[nodiscard]] virtual bool AddFacesConstraint(int loadCase, const std::string& region, const DofFlags& dof,
                                  const std::vector<int>& faces) = 0;
  [[nodiscard]] virtual bool AddPointConstraint(int loadCase, const std::string& region, const DofFlags& dof,
                                  const Vec3& point) = 0;
  [[nodiscard]] virtual bool AddPinConstraint(int loadCase, const std::string& region, const DofFlags& dof,
                                const Vec3& axisStart, const Vec3& axisEnd, double radius) = 0;
  [[nodiscard]] virtual bool AddLineConstraint(int loadCase, const std::string& region, const DofFlags& dof,
                                 const std::vector<double>& linePoints) = 0;

  // Manufacturing conditions.
  virtual bool SetAdditiveConstraints(const Vec3& makeDirection, double overhangAngle, double minThickness) = 0;
  virtual bool SetMillingConstraints(bool enabled, int millingType, bool useSmoothedDirections,
                                     double toolTipRadius, double toolHeadRadius, double toolLength,
                                     const std::vector<Vec3>& directions) = 0;
  virtual bool SetDieCastingConstraints(double draftAngle, const Vec3& openDirection, double thicknessMax,
                                        double thicknessMin, int ejectScheme, int thicknessScheme) = 0;

  // Loads of load case `loadCase`.
  [[nodiscard]] virtual bool AddFacesMomentLoad(int loadCase, const std::string& region, const Vec3& axis, double magnitude,
                                  const std::vector<int>& faces) = 0;
  [[nodiscard]] virtual bool AddAxisMomentLoad(int loadCase, const std::string& region, const Vec3& moment,
                                 const Vec3& axisStart, const Vec3& axisEnd, double radius) = 0;
  [[nodiscard]] virtual bool AddVolumeLoad(int loadCase, const std::string& region, const Vec3& force) = 0;
  [[nodiscard]] virtual bool AddFacesLoad(int loadCase, const std::string& region, const Vec3& force,
                            const std::vector<int>& faces) = 0;
  [[nodiscard]] virtual bool AddPointLoad(int loadCase, const std::string& region, const Vec3& force, const Vec3& point) = 0;
  [[nodiscard]] virtual bool AddPinLoad(int loadCase, const std::string& region, const Vec3& force, const Vec3& axisStart,
                          const Vec3& axisEnd, double radius, const std::vector<int>& faces) = 0;
  [[nodiscard]] virtual bool AddPressureLoad(int loadCase, const std::string& region, double pressure,
                               const std::vector<int>& faces) = 0;
  [[nodiscard]] virtual bool AddLineLoad(int loadCase, const std::string& region, const Vec3& force,
                           const std::vector<double>& linePoints) = 0;
  [[nodiscard]] virtual bool AddBodyForceLoad(int loadCase, const Vec3& acceleration) = 0;
  virtual void AddSymmetryPlane(const Vec3& normal, double offset) = 0;

  // Objective and material.
  [[nodiscard]] virtual bool SetMinimizeMassObjective(double safetyFactor, double featureResolution) = 0;
  [[nodiscard]] virtual bool SetMassTargetObjective(double reductionPercent, double safetyFactor, double featureResolution) = 0;
  [[nodiscard]] virtual bool SetMaximizeStiffnessObjective(double reductionPercent, double safetyFactor,
                                             double featureResolution, double targetMass) = 0;
  virtual void SetMaterial(const std::string& name, double density, double elasticModulus, double poissonRatio,
                           double strength) = 0;

  virtual const std::string& GetRunLog() = 0;
  virtual void SetGravity(bool on, const Vec3& acceleration) = 0;
  virtual bool IsCuttingMode() = 0;
  virtual bool HasAdditiveConstraints() = 0;
  [[nodiscard]] virtual bool StartAdditiveSmoothing(double targetVolume) = 0;

  // Run parameters.
  virtual int GetIterationLimit() = 0;
  virtual void SetIterationLimit(int limit) = 0;
  virtual void SetConvergenceTolerance(double tolerance) = 0;
  virtual void SetMaxReductionPerIteration(double ratio) = 0;
  virtual void SetMaxSolverThreads(std::uint64_t count) = 0;
  virtual void SetMaxVoxelCount(std::uint64_t count) = 0;
  virtual void RestoreFromOutcome(const TranslatedRestart& restart) = 0;

  // One optimisation iteration. `runState` is read and written (0 not built,
  // 1 running, 2 converged, 3 objective reached, 4 iteration limit); false
  // when the model produced no result shape.
  [[nodiscard]] virtual bool RunIteration(int iteration, bool useGpu, int* runState, IterationState* state,
                            VoxelDataCallback voxelDataCallback, const std::string& debugArchivePath,
                            InitialShapeCallback initialShapeCallback, int gpuDeviceId) = 0;
  virtual void EnableAutomaticRefinement() = 0;
  virtual void WriteNastranDeck(vtkSmartPointer<vtkPolyData> shape, const std::string& path) = 0;
  virtual void SetFeatureResolution(double resolution) = 0;
  virtual void SetSafetyFactor(double safetyFactor) = 0;
  virtual void SetTargetReductionPercent(double percent) = 0;
  virtual void SetModelSetting(int setting) = 0;
  virtual void CollectOutputPolyData(vtkCollection** collection) = 0;
  // Departures from the classic convergence rules: a slow relaxation of the
  // working safety factor, and a converged step below the target safety
  // factor that does not end the run, a volume step that does not grow after
  // an update that added material, and removal that stops, after a failing
  // step, at the volume of the last shape that met the target. Facades
  // without them ignore the call.
  virtual void SetConvergenceRules(bool /*slowRelaxation*/, bool /*continueBelowTarget*/,
                                   bool /*holdStepAfterRegrowth*/, bool /*holdAboveFailure*/) {}
  // The safety factor the objective asks for now (0 for a facade without an
  // objective: every outcome meets it).
  virtual double GetTargetSafetyFactor() { return 0.0; }
};

// Creates the facade with a new optimisation model.
std::unique_ptr<ITovrane> CreateTovrane();
