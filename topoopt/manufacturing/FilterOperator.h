#pragma once
// Velocity filters of the die-casting process conditions. Each filter adds a
// per-voxel correction to the surface velocity at a point; a chain applies its
// filters in order. Sign convention: a positive velocity grows material, so a
// correction is never positive in void voxels and never negative in keep-in or
// highly stressed voxels.
#include <cstdint>
#include <string>
#include <vector>

#include "MeshCommon/core/MPoint.h"
#include "grid/MeshGrid.h"

class GridField;
class TopoOptModel;
struct ManufacturingFilterSettings;

class FilterOperator {
 public:
  virtual ~FilterOperator() = default;
  // The velocity at the point after this operator's correction.
  virtual double Evaluate(double velocity, const MPoint& point) = 0;
  virtual void Apply() = 0;
  // The operator's name, which doubles as its report text.
  virtual std::string Name() const;
  // The operator's per-voxel values when its name contains the text, else null.
  virtual double* Find(const std::string& text) = 0;

  void SetName(std::string name) { mName = std::move(name); }
  void AppendName(const std::string& text) { mName += text; }

 protected:
  std::string mName;
};

// One correction value per voxel of a grid, optionally accumulated with
// weights, added to the velocity at a point.
class AdditiveFilterOperator : public FilterOperator {
 public:
  AdditiveFilterOperator() = default;
  // Values (all 0) on the grid; the model, when set, switches the clipping on.
  AdditiveFilterOperator(const MeshGrid* grid, TopoOptModel* model, std::string name);

  double Evaluate(double velocity, const MPoint& point) override;
  // Normalises, then smooths the values with two Laplacian passes.
  void Apply() override;
  double* Find(const std::string& text) override;
  // Divides every value by its weight once (weights above machine epsilon),
  // setting those weights to 1.
  void Normalize();

  std::vector<double> mValues;
  std::vector<double> mWeights;
  bool mNormalized = false;
  const MeshGrid* mGrid = nullptr;
  TopoOptModel* mModel = nullptr;
};

// Owns its children and applies them in insertion order.
class CompositeFilterOperator : public FilterOperator {
 public:
  CompositeFilterOperator() = default;
  ~CompositeFilterOperator() override;
  CompositeFilterOperator(const CompositeFilterOperator&) = delete;
  CompositeFilterOperator& operator=(const CompositeFilterOperator&) = delete;

  double Evaluate(double velocity, const MPoint& point) override;
  void Apply() override;
  std::string Name() const override;
  double* Find(const std::string& text) override;
  // Takes ownership of the child.
  void Append(FilterOperator* child) { mChildren.push_back(child); }

  std::vector<FilterOperator*> mChildren;
};

// Builds the chain of the settings' filter bits (ejectability, then thickness)
// into settings.mFilterChain, records zero thickness factors for the iteration
// when no thickness filter is built, and applies the chain. phi is the design
// level set in length units on the settings' grid; voxels the analysed voxels;
// surface the design level-set handle. Always true.
bool BuildManufacturingFilterChain(ManufacturingFilterSettings& settings, GridField& phi,
                                   const std::vector<std::int32_t>& voxels, void* surface);

// Mean of the three points of triangle i (points: x, y, z triples; triangles:
// three point numbers each).
MPoint TriangleCentroid(const double* points, const int* triangles, int i);

// Neighbourhood filter of a voxel field: every listed voxel sums the listed
// neighbours within radius (cone weights, normalised over the kernel). False,
// with out untouched, when the radius is below 1.5 voxels.
bool FilterSensitivityField(MeshGrid grid, double radius, const std::vector<std::int32_t>& voxels,
                            const double* in, std::vector<double>& out);

// The correction as the model allows it at the point: no growth in void
// voxels (mask 0), no removal in keep-in voxels (mask 2) or in highly stressed
// voxels. A null model leaves it as it is.
double ClipCorrection(const TopoOptModel* model, const MPoint& point, double correction);

// Appends value to history unless it already holds an entry for the iteration.
void AppendFilterHistory(std::vector<double>& history, std::uint64_t iteration, double value);
