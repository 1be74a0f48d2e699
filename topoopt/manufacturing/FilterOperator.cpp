#include "topoopt/manufacturing/FilterOperator.h"

#include <cmath>
#include <limits>

#include "grid/AdvectField.h"
#include "grid/GridField.h"
#include "topoopt/manufacturing/EjectabilityFilter.h"
#include "topoopt/model/ManufacturingFilterSettings.h"
#include "topoopt/manufacturing/ThicknessFilter.h"
#include "topoopt/model/TopoOptModel.h"

std::string FilterOperator::Name() const { return mName; }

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
  if (!mWeights.empty() && mWeights[i] > 1e-20) c = mValues[i] / mWeights[i];
  return velocity + ClipCorrection(mModel, point, c);
}

double ClipCorrection(const TopoOptModel* model, const MPoint& point, double correction) {
  if (!model) return correction;
  const int k = model->mGrid.IndexOfPointRounded(point);
  if (k >= 0 && static_cast<std::size_t>(k) < model->mVoxelMask.size()) {
    if (model->mVoxelMask[k] == 0) correction = std::max(0.0, correction);
    if (model->mVoxelMask[k] == 2) correction = std::min(0.0, correction);
  }
  if (model->IsHighStressVoxel(point)) correction = std::max(0.0, correction);
  return correction;
}

void AdditiveFilterOperator::Normalize() {
  if (mNormalized || mWeights.empty()) return;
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
  GridField view(*mGrid, mValues.data());
  view.mSampleMode = 0;
  view.mCellCentred = false;
  AdvectField::LaplacianSmooth(view, 2);
}

double* AdditiveFilterOperator::Find(const std::string& text) {
  Normalize();
  return mName.find(text) != std::string::npos ? mValues.data() : nullptr;
}

CompositeFilterOperator::~CompositeFilterOperator() {
  for (FilterOperator* child : mChildren) delete child;
}

double CompositeFilterOperator::Evaluate(double velocity, const MPoint& point) {
  for (FilterOperator* child : mChildren) velocity = child->Evaluate(velocity, point);
  return velocity;
}

void CompositeFilterOperator::Apply() {
  for (FilterOperator* child : mChildren) child->Apply();
}

std::string CompositeFilterOperator::Name() const {
  std::string name = mName;
  for (const FilterOperator* child : mChildren) name += "\n\t\t" + child->Name();
  return name;
}

double* CompositeFilterOperator::Find(const std::string& text) {
  for (FilterOperator* child : mChildren) {
    if (child->Name().find(text) != std::string::npos) return child->Find(text);
  }
  return nullptr;
}

void AppendFilterHistory(std::vector<double>& history, std::uint64_t iteration, double value) {
  if (iteration >= history.size()) history.push_back(value);
}

bool BuildManufacturingFilterChain(ManufacturingFilterSettings& settings, GridField& phi,
                                   const std::vector<std::int32_t>& voxels, void* surface) {
  settings.mFilterChain.reset();
  settings.mFilterChain = std::make_shared<CompositeFilterOperator>();
  CompositeFilterOperator& chain = *settings.mFilterChain;
  if (settings.mFilterFlags & (1 | 2)) {
    chain.Append(EjectabilityFilter(settings, surface, phi, voxels, settings.mModel));
  }
  if (settings.mFilterFlags & (4 | 8)) {
    chain.Append(ThicknessFilter(settings, surface, phi, voxels, settings.mModel));
  } else if (settings.mModel) {
    AppendFilterHistory(settings.mModel->gMaxThicknessFactorHistory, settings.mIteration, 0.0);
    AppendFilterHistory(settings.mModel->gMinThicknessFactorHistory, settings.mIteration, 0.0);
  }
  chain.Apply();
  return true;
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
  if (!(rho >= 1.5)) return false;
  const int reach = static_cast<int>(std::floor(rho));
  std::vector<long> steps;
  std::vector<double> weights;
  double sum = 0.0;
  for (int k = -reach; k <= reach; ++k) {
    for (int j = -reach; j <= reach; ++j) {
      for (int i = -reach; i <= reach; ++i) {
        const double d = std::sqrt(static_cast<double>(i * i + j * j + k * k));
        if (d >= rho) continue;
        steps.push_back(i + static_cast<long>(j) * grid.mNx + static_cast<long>(k) * grid.mNxy);
        weights.push_back(rho - d);
        sum += rho - d;
      }
    }
  }
  if (sum > 0.0) {
    for (double& w : weights) w /= sum;
  }
  const long count = grid.mCount;
  out.assign(static_cast<std::size_t>(count), 0.0);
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
    out[i] += acc;
  }
  return true;
}
