/*
 * Holds per-voxel velocity corrections and looks them up at a point, clipped by what the model's
 * voxel mask and stress allow. Corrections gather in a value array, optionally with weights;
 * Normalize turns the sums into averages before Apply smooths them or Find hands them out. A
 * composite passes the velocity through its children in turn, each receiving its predecessor's
 * result. The free functions supply a history append, a triangle centroid and a cone-weighted
 * neighbourhood sum.
 */
#include "topoopt/manufacturing/FilterOperator.h"

#include <cmath>
#include <limits>

#include "grid/AdvectField.h"
#include "grid/GridField.h"
#include "grid/GridTools.h"
#include "topoopt/model/ModelCodes.h"
#include "topoopt/model/TopoOptModel.h"

std::string FilterOperator::Name() const { return mName; }

// Without a grid the array stays empty and Evaluate returns the velocity unchanged.
AdditiveFilterOperator::AdditiveFilterOperator(const MeshGrid* grid, TopoOptModel* model, std::string name)
    : mValues(grid ? static_cast<std::size_t>(grid->mCount) : 0, 0.0), mGrid(grid), mModel(model) {
  mName = std::move(name);
}

double AdditiveFilterOperator::Evaluate(double velocity, const MPoint& point) {
  if (!mGrid) return velocity;
  const int i = mGrid->IndexOfPointRounded(point);
  // A point off the grid carries no correction.
  if (i < 0 || static_cast<std::size_t>(i) >= mValues.size()) return velocity;
  double c = mValues[i];
  // Works before and after Normalize: a sum of 6 with weight 3 gives 2, and once stored as 2 with
  // weight 1 it gives 2 again.
  if (!mWeights.empty() && mWeights[i] > 1e-20) c = mValues[i] / mWeights[i];
  return velocity + ClipCorrection(mModel, point, c);
}

double ClipCorrection(const TopoOptModel* model, const MPoint& point, double correction) {
  if (!model) return correction;
  // The lookup uses the model's own grid, so the mask index k is independent of the filter's voxel
  // index.
  const int k = model->mGrid.IndexOfPointRounded(point);
  if (k >= 0 && static_cast<std::size_t>(k) < model->mVoxelMask.size()) {
    if (model->mVoxelMask[k] == VoxelMask::kKeepIn) correction = std::max(0.0, correction);
    if (model->mVoxelMask[k] == VoxelMask::kVoid) correction = std::min(0.0, correction);
  }
  // Runs after the mask clip, so in a void voxel under high stress both limits apply and the
  // correction becomes 0.
  if (model->IsHighStressVoxel(point)) correction = std::max(0.0, correction);
  return correction;
}

void AdditiveFilterOperator::Normalize() {
  if (mNormalized || mWeights.empty()) return;
  // The flag keeps a later call from dividing again, so accumulation must be finished before the
  // first call.
  mNormalized = true;
  const double eps = std::numeric_limits<double>::epsilon();
  for (std::size_t i = 0; i < mValues.size() && i < mWeights.size(); ++i) {
    if (std::fabs(mWeights[i]) > eps) {
      mValues[i] /= mWeights[i];
      mWeights[i] = 1.0;
    }
  }
}

void AdditiveFilterOperator::Apply() {
  Normalize();
  if (!mGrid || mValues.size() < static_cast<std::size_t>(mGrid->mCount)) return;
  // The view wraps mValues without a copy, so smoothing changes the corrections that Evaluate
  // reads.
  GridField view(*mGrid, mValues.data());
  view.mSampleMode = 0;
  view.mCellCentred = false;
  AdvectField::LaplacianSmooth(view, 2);
}

double* AdditiveFilterOperator::Find(const std::string& text) {
  Normalize();
  // The pointer refers to mValues itself and is valid only while that vector is not reallocated.
  return mName.find(text) != std::string::npos ? mValues.data() : nullptr;
}

double CompositeFilterOperator::Evaluate(double velocity, const MPoint& point) {
  for (const std::unique_ptr<FilterOperator>& child : mChildren) velocity = child->Evaluate(velocity, point);
  return velocity;
}

void CompositeFilterOperator::Apply() {
  for (const std::unique_ptr<FilterOperator>& child : mChildren) child->Apply();
}

std::string CompositeFilterOperator::Name() const {
  std::string name = mName;
  for (const std::unique_ptr<FilterOperator>& child : mChildren) name += "\n\t\t" + child->Name();
  return name;
}

double* CompositeFilterOperator::Find(const std::string& text) {
  for (const std::unique_ptr<FilterOperator>& child : mChildren) {
    // The first child whose name matches decides the result.
    if (child->Name().find(text) != std::string::npos) return child->Find(text);
  }
  return nullptr;
}

void AppendFilterHistory(std::vector<double>& history, std::uint64_t iteration, double value) {
  // With three entries, iteration 2 is ignored and iteration 3 appends.
  if (iteration >= history.size()) history.push_back(value);
}

MPoint TriangleCentroid(const double* points, const int* triangles, int i) {
  const int* t = triangles + 3 * static_cast<std::size_t>(i);
  const double* a = points + 3 * static_cast<std::size_t>(t[0]);
  const double* b = points + 3 * static_cast<std::size_t>(t[1]);
  const double* c = points + 3 * static_cast<std::size_t>(t[2]);
  return MPoint((a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0, (a[2] + b[2] + c[2]) / 3.0);
}

bool FilterSensitivityField(MeshGrid grid, double radius, const std::vector<std::int32_t>& voxels,
                            const double* in, std::vector<double>& out) {
  const double rho = radius / grid.mH;
  // Written as a negation so that a NaN ratio is rejected too.
  if (!(rho >= 1.5)) return false;
  std::vector<long> steps;
  std::vector<double> weights;
  for (const KernelEntry& e : ConeKernel(grid, rho)) {
    steps.push_back(e.step);
    weights.push_back(e.d);
  }
  const long count = grid.mCount;
  out.assign(static_cast<std::size_t>(count), 0.0);
  // Byte flags make the neighbour test a single lookup instead of a search through voxels.
  std::vector<std::uint8_t> listed(static_cast<std::size_t>(count), 0);
  for (std::int32_t v : voxels) listed[v] = 1;
  const long n = static_cast<long>(voxels.size());
  const std::size_t kernel = steps.size();
#pragma omp parallel for schedule(static)
  for (long e = 0; e < n; ++e) {
    const long i = voxels[e];
    double acc = 0.0;
    for (std::size_t s = 0; s < kernel; ++s) {
      const long p = i + steps[s];
      if (p > 0 && p < count && listed[p]) acc += in[p] * weights[s];
    }
    // Each pass of the loop writes only its own voxel, which requires the indices in voxels to be
    // distinct.
    out[i] += acc;
  }
  return true;
}
