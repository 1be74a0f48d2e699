#pragma once
// Velocity filters of the die-casting process conditions. Each filter adds a
// per-voxel correction to the surface velocity at a point; a chain applies its
// filters in order. Sign convention: a positive velocity grows material, so a
// correction is never positive in void voxels and never negative in keep-in or
// highly stressed voxels.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MeshCommon/core/MPoint.h"
#include "grid/MeshGrid.h"

class TopoOptModel;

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

  double Evaluate(double velocity, const MPoint& point) override;
  void Apply() override;
  std::string Name() const override;
  double* Find(const std::string& text) override;
  void Append(std::unique_ptr<FilterOperator> child) { mChildren.push_back(std::move(child)); }

  std::vector<std::unique_ptr<FilterOperator>> mChildren;
};

// Mean of the three points of triangle i (points: x, y, z triples; triangles:
// three point numbers each).
MPoint TriangleCentroid(const double* points, const int* triangles, int i);

// Neighbourhood filter of a voxel field: every listed voxel sums the listed
// neighbours within radius (cone weights, normalised over the kernel). False,
// with out untouched, when the radius is below 1.5 voxels.
bool FilterSensitivityField(MeshGrid grid, double radius, const std::vector<std::int32_t>& voxels,
                            const double* in, std::vector<double>& out);

// The correction as the model allows it at the point: never positive (no
// growth) in void voxels (mask 2), never negative (no removal) in keep-in
// voxels (mask 0) or in highly stressed voxels; design voxels (mask 1) and
// points off the model's grid keep it. A null model leaves it as it is.
double ClipCorrection(const TopoOptModel* model, const MPoint& point, double correction);

// Appends value to history unless it already holds an entry for the iteration.
void AppendFilterHistory(std::vector<double>& history, std::uint64_t iteration, double value);
