#pragma once
// The state of one optimisation run: the input regions and load cases fed in
// through the facade, the algorithm parameters, the voxel grids and level
// sets, the per-voxel analysis results, the shapes, the histories and the
// refinement state. The facade embeds exactly one model for the whole run;
// the set-up, mapping, analysis and level-set steps work on its members.
#include <vtkSmartPointer.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "topoopt/model/ConvergenceRules.h"
#include "topoopt/model/BCs.h"
#include "topoopt/model/GeoMesh.h"
#include "topoopt/model/ManufacturingFilterSettings.h"
#include "topoopt/model/MillingFilterGrid.h"
#include "topoopt/model/ModelCodes.h"
#include "topoopt/model/TopoAlgrithomParams.h"
#include "grid/MeshGrid.h"

class AnalysisContext;
class BoundSurfaces;
class JsonNode;
class MPoint;
class MMesh;
class vtkDataObject;
class vtkPolyData;
struct TOVoxelData;
struct PendingResultShape;
struct PortProbeSet;
struct NastranModelData;

// A mesh-library level-set surface; the model creates and deletes its level
// sets through the library's entry table.
using LevelSetHandle = BoundSurfaces*;

using RegionMap = std::map<std::string, std::shared_ptr<GeoMesh>>;
// A plane a x + b y + c z + d = 0: normal (a, b, c) and offset d.
using SymmetryPlane = std::array<double, 4>;

class TopoOptModel {
 public:
  TopoOptModel();
  // Releases the grids and level sets.
  virtual ~TopoOptModel();
  TopoOptModel(const TopoOptModel&) = delete;
  TopoOptModel& operator=(const TopoOptModel&) = delete;

  // Deletes the three level sets and empties the mask and the per-voxel
  // results (keeping their capacity); without keepResults also drops the
  // optimised shape and the named result shapes.
  void ReleaseGrids(bool keepResults);
  void AppendRunLog(std::string text);
  // Stores the solution domain (xmin, xmax, ymin, ymax, zmin, zmax) for the
  // next set-up.
  void SetSolutionDomain(const std::array<double, 6>& bounds);
  // Switch and acceleration; the parameter list gravityFactor holds the three
  // components while gravity is on and is empty otherwise.
  void SetGravity(bool on, const std::array<double, 3>& acceleration);
  // Appends the model dump to an object node.
  void WriteJson(JsonNode* node) const;

  // ---- Analysis of the load cases: boundary conditions mapped onto voxels,
  // load-case checks, and the jobs that solve the load cases of a step.
  //
  // Number of jobs of the next analysis: 1 on the processor; on the GPU path
  // bounded by mMaxSolverThreads, the device share one solver needed last
  // time and the load cases, and at least 1. Throws ERROR(2019) when the GPU
  // path has no solver threads.
  std::uint64_t GetAnalysisThreadCount() const;
  // Solves every load case on the current design and merges the results into
  // mVonMisesStress, mEnergyDensity and mMaxDisplacement (with a callback also
  // mStressTensor and mDeflectionField, then handed to it). Refines the grid
  // first when automatic refinement is due. Every failure is thrown, before
  // any result reaches the model.
  void RunAnalyses(int iteration, std::function<void(TOVoxelData*)> callback);
  // Steps of RunAnalyses: the finer grid when automatic refinement is due;
  // the merged results moved into the model and smoothed.
  void RefineGridWhenDue();
  void StoreAnalysisFields(AnalysisContext& context);
  // ---- end of the analysis block

  // ---- Nastran deck export (TopoOptModelExport.cpp)
  // Fills the deck's material, grid and one entry per load case from copies of
  // the load cases mapped onto the current design grid; the model's records
  // and flag bytes stay unchanged.
  void MapBoundaryConditionsForExport(NastranModelData& deck);
  // ---- end of the Nastran deck export

  // ---- Set-up, run settings and shape extraction ----
  // (TopoOptModelSetup.cpp, TopoOptModelRunSettings.cpp,
  // TopoOptModelExtraction.cpp)

  // Merges each region map into one oriented surface (voids, ports, seeds) and
  // builds the symmetry-plane patches when symmetry is given.
  void PrepareInputGeometries();
  // Appends the surfaces of the regions that have one, in map order, and
  // stores the oriented result in the slot; null when no region has a surface.
  static void PrepareGeometrySet(const RegionMap& regions, vtkSmartPointer<vtkPolyData>& slot);
  // Builds the voxel model: voxel size, domain, the design, allowed-domain and
  // keep-in level sets, the starting shape, the mask and the volumes. With
  // rebuild the optimised shape is kept and becomes the starting shape.
  void buildTopoInitialShape(bool rebuild);
  // Sets the level set to the signed distance of the closed surface; the
  // reference to the surface is dropped afterwards.
  void SetupLSGrid(LevelSetHandle surface, vtkSmartPointer<vtkPolyData> shape, bool fractions);
  // mGrid, mVoxelCount and mVoxelMask from the three level sets.
  void BuildMask();
  // Forbids everything outside the band of the keep-in regions along the first
  // cutting direction (two-axis cutting only).
  void AddMillingSlab(const std::vector<vtkSmartPointer<vtkPolyData>>& keepList,
                      const std::array<double, 6>& domainBounds, double h);
  // Refuses a keep-in volume above the initial volume and limits the volume
  // reduction to what leaves the keep-in regions intact.
  void CheckKeepInVolume();
  // Whether every port touches the largest part of the optimised shape; when
  // they all do, the detached parts are dropped.
  bool CheckPortsConnected();
  // Material volume of the fill bytes of a grid.
  double ComputeVolume(const MeshGrid& grid) const;

  // Stores the run settings into the parameters and appends their report (the
  // whole report on the first call, the changes on a later one).
  void SetRunSettings(std::int32_t runSetting, double safetyFactor, bool useGpu, bool multiGrid,
                      std::int32_t velocityBase, double reductionPercent, double maxReductionPerIteration,
                      bool additive, bool thicknessByVoxelizer, double overhangAngle, double minThickness,
                      const std::array<double, 3>& buildDirection, double draftAngle,
                      const std::array<double, 3>& openDirection, double maxThickness, double minThicknessControl,
                      std::int32_t ejectScheme, std::int32_t thicknessScheme, std::int32_t gpuDevice);

  // Rebuilds mOptimizedShape, the signed-distance band and the fill bytes from
  // the design level set; project is set when called by the shape update.
  void ExtractOptimizedShape(bool project);
  // The design level set becomes the signed distance of its output surface
  // with a band of the given width in voxels.
  void CalcOptShapeSignedDistanceField(double band);
  // Builds the result shape of the step with its point arrays.
  void WriteIterationShapes();
  // Starts simplifying mOptimizedShape into the result shape on a thread of
  // its own (with more than one thread to run on), so that it overlaps the
  // rebuild of the level set; the same thread first tests the ports against
  // the part it is made from. It is made from the surface's largest connected
  // part, which the port check then keeps as the optimised shape;
  // WriteIterationShapes takes it when that is still the shape and the voxel
  // size has not changed.
  void StartResultShape();
  // The simplified result shape of mOptimizedShape: the pending one when it
  // matches, else made now.
  vtkSmartPointer<vtkPolyData> TakeResultShape();
  // Waits until a pending result shape is made, so that its thread is done
  // before the solves take every core.
  void AwaitResultShape() const;
  // The largest connected part of mOptimizedShape: the one the pending result
  // shape was made from when it was taken from this surface, else made now.
  vtkSmartPointer<vtkPolyData> ConnectedPartOfShape();
  // Whether every port region lies partly inside this part of the shape: the
  // test the pending result shape's thread made of it when it was made for
  // the same ports, else made now.
  bool PortsInsidePart(vtkPolyData* part);
  // The tolerance of the port test's inside queries.
  double PortTolerance() const;
  // The ports' probe points, taken again only when a port mesh changed.
  std::shared_ptr<const PortProbeSet> CurrentPortProbes();
  // Whether a port test made beside the rebuild waits to be taken.
  bool PortTestPending() const;
  // Convex hull of all keep-in region points, moved by -offset along the
  // hull's vertex normals.
  vtkSmartPointer<vtkPolyData> BuildKeepConvexHull(double offset);
  // Adds the axis symmetry planes and builds their caps in the input box.
  void MergeInputGeometries();
  // Steps of buildTopoInitialShape, in their order.
  //
  // The box of the design grid a rebuild replaces; false without one.
  bool PreviousGridBox(bool rebuild, std::array<double, 6>& box) const;
  // The voxel size of the grid, finer on a refining rebuild.
  double SetupVoxelSize(bool rebuild);
  // Refuses a set-up without ports or with a region that has no surface.
  void RefuseRegionsWithoutSurface();
  // The domain of the widened ports; raises h to the coarsest size the ports
  // allow and sets the margin (a share of their extent).
  std::array<double, 6> PortDomain(double& h, double& margin) const;
  // The starting shape (optimised shape of a rebuild, seeds, or the hull of the
  // keep-in regions), the domain widened to hold it.
  vtkSmartPointer<vtkPolyData> StartingShape(bool rebuild, double h, double margin,
                                             std::array<double, 6>& domain, std::array<double, 6>& box);
  // The surface of the union of several seeds' level sets.
  vtkSmartPointer<vtkPolyData> SeedUnionSurface(const std::array<double, 6>& seedBounds, double h,
                                                double margin);
  // The final domain and grid box: a restart's stored domain, or the one found.
  void SettleDomain(bool previousGrid, double margin, std::array<double, 6>& domain,
                    std::array<double, 6>& box);
  // mVoidLevelSet: positive inside the domain, shrunk by inset voxels.
  void BuildAllowedDomain(const std::array<double, 6>& box, const std::array<double, 6>& domain, double h,
                          double inset);
  // mKeepLevelSet from the keep-in (not rigid) port surfaces, which it returns.
  std::vector<vtkSmartPointer<vtkPolyData>> BuildKeepLevelSet(double margin);
  // Combines the obstacles into the allowed domain.
  void AddObstacles(double margin, double inset);
  // Appends the grid's resolution and bounding box to the run log.
  void ReportResolution();
  // Oriented surface of a mesh-library triangle mesh.
  static vtkSmartPointer<vtkPolyData> TriMeshToPD(MMesh* mesh);
  // A new mesh-library triangle mesh of a surface (the caller deletes it);
  // null when the object is not a vtkPolyData.
  static MMesh* PDToTriMesh(vtkDataObject* object);
  // ---- end of set-up, run settings and shape extraction ----

  // Input regions: keep-out, seed and keep-in (port) regions. Loads and
  // constraints look their regions up among the ports only.
  RegionMap mVoidRegions;
  RegionMap mSeedRegions;
  RegionMap mPortRegions;
  RegionMap mUnusedRegions;
  std::vector<LoadCase> mLoadCases;
  std::vector<SymmetryPlane> mSymmetryPlanes;
  // Axes (0 x, 1 y, 2 z) of symmetry planes through the centre of the input.
  std::vector<std::int32_t> mSymmetryAxes;
  std::string mModelPath;
  // The regions of each kind appended into one surface, and the labelled
  // merged input.
  vtkSmartPointer<vtkPolyData> mVoidGeometry;
  vtkSmartPointer<vtkPolyData> mSeedGeometry;
  vtkSmartPointer<vtkPolyData> mPortGeometry;
  vtkSmartPointer<vtkPolyData> mMergedInputGeometry;
  vtkSmartPointer<vtkPolyData> mUnusedGeometry;

  TopoAlgrithomParams mParams;
  std::int32_t mGravityOn = 0;
  std::array<double, 3> mGravityVector{};

  // Level sets: the allowed domain (negative where material is forbidden),
  // the keep-in regions, and the design that the optimisation advances.
  LevelSetHandle mVoidLevelSet = nullptr;
  LevelSetHandle mKeepLevelSet = nullptr;
  LevelSetHandle mDesignLevelSet = nullptr;

  vtkSmartPointer<vtkPolyData> mOptimizedShape;
  // The result shape of mOptimizedShape, simplified on a thread of its own
  // while the design level set is rebuilt; null when none is pending.
  std::shared_ptr<PendingResultShape> mPendingResultShape;
  // The ports' probe points of the last port test; null before the first.
  std::shared_ptr<const PortProbeSet> mPortProbes;
  // Named result shapes of the iterations; empty until an iteration produced
  // one.
  std::map<std::string, vtkSmartPointer<vtkPolyData>> mResultShapes;
  vtkSmartPointer<vtkPolyData> mPreviousShape;

  // Per-voxel results of the last analysis.
  std::vector<double> mEnergyDensity;
  std::vector<double> mVonMisesStress;
  std::vector<double> mAdvectSpeed;
  std::vector<double> mAdvectSpeedOnSurf;
  std::vector<double> mStressTensor;     // 6 per voxel
  std::vector<double> mDeflectionField;  // 3 per voxel
  std::vector<std::int32_t> mElementVoxels;
  std::map<std::int32_t, double> mHighStressVoxels;
  std::map<std::int32_t, double> mSetupVoxelMap;

  std::int32_t mVoxelCount = 0;
  // The solution grid; its flag bytes belong to the design level set.
  MeshGrid mGrid;
  std::array<double, 6> mDomainBounds{};
  // Per voxel: 1 design, 0 keep-in, 2 void.
  std::vector<std::uint8_t> mVoxelMask;
  bool mDomainBoundsGiven = false;
  std::int32_t mRunSettingsArg = 0;

  double mInitialVolume = 0.0;
  double mStepVolume = 0.0;
  double mCurrentVolume = 0.0;
  bool mNearTarget = false;
  double mEffectiveEnergy = 0.0;
  double mDistortionEnergy = 0.0;
  double mStressThreshold = 0.0;
  // Set after the first update from the threshold the run settings gave (the
  // target factor): from then on the volume control bounds the rise of the
  // threshold within one update.
  bool mThresholdCalibrated = false;
  double mVolumeStep = 0.025;
  double mTargetVolumeChange = 0.0;
  double mCurrentFoS = 0.0;
  // How the working safety factor relaxes (and, read by the facade, whether a
  // converged step below the target ends the run).
  ConvergenceRules mConvergenceRules;
  double mActualFoS = 0.0;
  // Volume of the last analysed shape whose actual safety factor met the
  // target (0 while none has) and the target it met; the volume of the last
  // step if it failed (else 0) and the last meeting volume before it; the
  // rebounds (failures the run grew back from) and whether the present one
  // is counted; the floor that removal approaches from the second rebound
  // on (0 until then).
  double mLastMeetingVolume = 0.0;
  double mMeetingSafetyFactor = 0.0;
  double mFailedStepVolume = 0.0;
  double mFailureMeetingVolume = 0.0;
  int mRebounds = 0;
  bool mReboundCounted = false;
  double mRemovalFloorVolume = 0.0;
  double mMaxDisplacement = 0.0;
  // Seconds the last analysis spent taking the results from its solvers
  // (summed over the load cases; part of their solution times).
  double mResultsSeconds = 0.0;
  std::vector<double> mStrainEnergyHistory;
  std::vector<double> mConvergenceHistory;
  std::vector<double> mVolumeHistory;
  double mMeanSurfaceVelocity = 0.0;
  double mSurfaceArea = 0.0;
  // Basis of the surface velocity: 1 strain energy, 2 distortion energy,
  // anything else von Mises stress.
  std::int32_t mVelocityBase = VelocityBase::kStrainEnergy;
  std::string mRunLog;
  bool mReentryAllowed = false;
  std::vector<double> mTriangleThickness;
  // While set, each iteration's result shape is kept under a numbered name
  // instead of "OptimumShape".
  bool mKeepIterationShapes = true;

  // Automatic refinement.
  bool mAutoRefineMesh = false;
  double mReductionPerRefine = 0.5;
  double mRefinePowerScale = 0.5;
  double mNextRefineReduction = 0.5;
  double mDomainExpensionScaleOnMeshRefine = 0.0;

  double mKeepInVolume = 0.0;
  double mGpuMemoryShare = 1.0;
  // Voxel-count limit of refinement; 0 means none.
  std::uint64_t mMaxVoxelCount = 0;
  // Solvers run in parallel.
  std::uint64_t mMaxSolverThreads = 1;
  std::string mProbDefineFileName;
  std::string mAlgoDefineFileName;
  std::int32_t mIteration = 0;
  MillingFilterGrid mMillingGrid;
  // Band of the two-axis cutting slab.
  double mSlabMin = 0.0;
  double mSlabMax = 0.0;
  ManufacturingFilterSettings mFilterSettings;
  // Cadence of the manufacturing filters and its cap.
  double mFilterInterval = 0.85;
  double mFilterIntervalMax = 0.85;
  // Set while an update repeats a pass whose step cut the material between
  // the ports: the smoothing of the level set then moves no voxel that the
  // advection left inside out of the material.
  bool mSmoothingKeepsMaterial = false;
  double mShapeFactor = 9.0;

  // ---- The optimisation step: level-set step, surface velocity, manufacturing
  // filters, shape update and volume control.

  // One step after the analyses of the iteration: statistics, working safety
  // factor, surface velocity, shape update, histories, convergence norm,
  // schedule and report. Every failure is thrown.
  void TopologyOptimize(int iteration);
  // Appends one convergence value to mConvergenceHistory and returns the norm.
  double ComputeConvergenceNorm();
  // True when the model-grid node nearest to the point is a high-stress voxel.
  bool IsHighStressVoxel(const MPoint& point) const;

  // Surface velocity of the design surface, one value per triangle.
  void ComputeSurfaceVelocity();
  // Sensitivity-filter report and the milling sweeps of the basis fields.
  void FilterSensitivities();
  // Multiplies the speeds by the multi-axis milling factors.
  void FilterVelocity();
  // Builds, evaluates and drops the die-casting filter chain.
  void ApplyManufacturingFilters();

  // One shape update; `reentries` starts at 1 and counts the passes.
  bool UpdateShape(int& reentries);
  // Sets mStressThreshold and mTargetVolumeChange; returns the velocity scale.
  double ControlVolume();
  // Records whether the analysed shape met the target safety factor, and from
  // the second rebound after a failure on, sets the floor of removal.
  void RecordTargetMet();
  // The floor of removal where the hold-above-failure rule is on (0 otherwise).
  double RemovalFloor() const { return mConvergenceRules.holdAboveFailure ? mRemovalFloorVolume : 0.0; }
  // Advects, symmetrises and smooths the design level set.
  void RegularizeLevelSet();
  void AddVoidsTwoAxis();
  // The von Mises value at the fraction of the sorted non-negligible values.
  double FieldPercentile(double fraction) const;
  // Rolls the design level set back to mPreviousShape.
  void ResetLevelSetFromShape();

  // 2.5-axis milling: height levels of the run, and the milling entries of the
  // iteration results (1 when filled, 0 without 2.5-axis milling).
  void SetupMillingLevels();
  // Heights along the direction between the projections of two opposite
  // corners of the keep-in and seed bounds, split by the weights.
  std::vector<double> ComputeHeightLevels(const MPoint& direction, const std::vector<double>& weights);
  std::int32_t PrepareMillingDirections(std::vector<bool>& flags, std::vector<std::vector<double>>& directions,
                                        std::vector<std::vector<double>>& levels);

  // Histories of the die-casting filters, one entry per iteration at most:
  // thickness-violation factors and average undercut with and without draft.
  // Each model keeps its own, so that a second run in one process starts clean.
  std::vector<double> gMaxThicknessFactorHistory;
  std::vector<double> gMinThicknessFactorHistory;
  std::vector<double> gUndercutHistory;
  std::vector<double> gUndercutNoDraftHistory;
  // ---- end of the optimisation step
};

// Appends the first of the directions, as its three components, to the list.
void AppendMillingDirection(std::vector<std::vector<double>>& list, const std::vector<MPoint>& directions);
