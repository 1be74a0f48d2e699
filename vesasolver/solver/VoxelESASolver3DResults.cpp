// Per-node results of the 3D voxel solver: displacements, stresses, strains and
// energies at the nodes, their largest values and their values at points.
#include <emmintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vesasolver/solver/ResultCodes.h"
#include "vesasolver/solver/VoxelESASolver3D.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"

namespace {

bool IsDisplacementCode(int code) {
  return code >= ResultCode::kDisplacementX && code <= ResultCode::kDisplacement;
}

bool IsAveragedCode(int code) {
  return code == ResultCode::kVonMises || code == ResultCode::kMeanStress || code == ResultCode::kStress ||
         code == ResultCode::kEquivalentStrain || code == ResultCode::kStrain ||
         code == ResultCode::kEnergyDensity;
}

// The stress and the von Mises stress of an element corner from the entries
// of its stress matrix that are not zero: the sums of HexElement::Stress and
// HexElement::VonMises without their zero terms, each row's in the same column
// order.
template <class Entry>
void CornerStress(const Entry* entries, const int rowStart[7], const double u[24], double factor, double s[6]) {
  for (int r = 0; r < 6; ++r) {
    double sum = 0.0;
    for (int k = rowStart[r]; k < rowStart[r + 1]; ++k) sum += entries[k].value * u[entries[k].column];
    s[r] = factor * sum;
  }
}

template <class Entry>
double CornerVonMises(const Entry* entries, const int rowStart[7], const double u[24], double factor) {
  double s[6];
  CornerStress(entries, rowStart, u, factor, s);
  const double a = s[0] - s[1], b = s[1] - s[2], c = s[2] - s[0];
  return std::sqrt(0.5 * (a * a + b * b + c * c + 6.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
}

// Four elements side by side, one in each lane. Every lane takes the same
// operations in the same order as the scalar code of one element (no fused
// multiply-add), so its values are the same bits; the lanes only let one
// instruction serve several elements.
constexpr int kLanes = 4;
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));

// The lane kernels take AVX where the processor has it (four lanes in one
// register instead of two); without fused multiply-add the values are the same.
#define TOVRANE_LANE_TARGETS __attribute__((target_clones("avx", "default")))

// HexElement::StrainEnergy of kLanes elements: u[j] holds DOF j of each, w
// their factors.
TOVRANE_LANE_TARGETS void LaneStrainEnergy(const double* ke, const Lanes* u, const double* w, double* out) {
  Lanes energy = {};
  // Four rows at a time: each row's sum stays in column order, and the rows
  // join the energy in row order.
  for (int i = 0; i < 24; i += 4) {
    const double* k0 = ke + 24 * i;
    Lanes r0 = {}, r1 = {}, r2 = {}, r3 = {};
    for (int j = 0; j < 24; ++j) {
      r0 += k0[j] * u[j];
      r1 += k0[24 + j] * u[j];
      r2 += k0[48 + j] * u[j];
      r3 += k0[72 + j] * u[j];
    }
    energy += u[i] * r0;
    energy += u[i + 1] * r1;
    energy += u[i + 2] * r2;
    energy += u[i + 3] * r3;
  }
  for (int l = 0; l < kLanes; ++l) out[l] = w[l] * 0.5 * energy[l];
}

// CornerVonMises of kLanes elements at all eight corners: out[8 l + c] for
// lane l and corner c.
TOVRANE_LANE_TARGETS void LaneCornerVonMises(const int* columns, const double* values, const int rowStart[8][7],
                                             const Lanes* u, const Lanes* factor, double* out) {
  for (int corner = 0; corner < 8; ++corner) {
    Lanes s[6];
    for (int r = 0; r < 6; ++r) {
      Lanes sum = {};
      for (int k = rowStart[corner][r]; k < rowStart[corner][r + 1]; ++k) sum += values[k] * u[columns[k]];
      s[r] = *factor * sum;
    }
    const Lanes a = s[0] - s[1], b = s[1] - s[2], c = s[2] - s[0];
    const Lanes q = 0.5 * (a * a + b * b + c * c + 6.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]));
    // Two lanes a root instruction; the roots are correctly rounded, the same
    // as std::sqrt of each lane.
    double roots[kLanes];
    std::memcpy(roots, &q, sizeof roots);
    for (int l = 0; l < kLanes; l += 2) _mm_storeu_pd(roots + l, _mm_sqrt_pd(_mm_loadu_pd(roots + l)));
    for (int l = 0; l < kLanes; ++l) out[8 * l + corner] = roots[l];
  }
}

// The mean of a node's von Mises stress or energy density over its cells:
// weighted by the square of the cell weight over the nearly full cells (w >
// 0.9) when they carry enough, over all cells otherwise.
struct FullCellMean {
  double a = 0.0, b = 0.0, wn = 0.0, wa = 0.0;
  void Add(double value, double w) {
    const double w2 = w * w;
    if (w > 0.9) {
      a += value * w2;
      wn += w2;
    }
    b += value * w2;
    wa += w2;
  }
  double VonMises() const { return wn > 0.5 ? a / wn : (wa > 0.0 ? b / wa : 0.0); }
  // The energy sum itself decides whether the nearly full cells suffice.
  double EnergyDensity(double h3) const { return a > 0.5 ? a / (wn * h3) : (wa > 0.0 ? b / (wa * h3) : 0.0); }
};

}  // namespace

int VoxelESASolver3D::ValuesPerNode(int code) {
  if (code == ResultCode::kDisplacement) return 3;
  if (code == ResultCode::kStress || code == ResultCode::kStrain) return 6;
  return 1;
}

int VoxelESASolver3D::GetResultSize(int code) { return ValuesPerNode(code) * (mNodeBound - 1); }

void VoxelESASolver3D::GetNodeVoxels(int* out) const {
  for (int n = 1; n < mNodeBound; ++n) out[n - 1] = mNodeToVoxel[n];
}

void VoxelESASolver3D::GetNodeMap(int* out) const {
  for (int n = 1; n < mNodeBound; ++n) out[mNodeToVoxel[n]] = n - 1;
}

int VoxelESASolver3D::NodeCells(int node, int positions[8], int corners[8]) const {
  if (!mEquationSolver3D) return 0;
  const std::vector<int>& slot = mEquationSolver3D->NodeElementSlot();
  if (static_cast<int>(slot.size()) < mNodeBound) return 0;  // no system yet
  const int v = mNodeToVoxel[node];
  const int nx = mGrid.mNx, nxy = mGrid.mNxy;
  const int i = v % nx, j = (v % nxy) / nx;
  int count = 0;
  for (int c = 0; c < 8; ++c) {
    // Node n is corner c of the voxel v - offset c; that voxel must not wrap around.
    if ((c & 1) && i == 0) continue;
    if ((c & 2) && j == 0) continue;
    const int cell = v - mCornerOffsets[c];
    if (cell < 0 || cell >= mGrid.mCount) continue;
    const int cellNode = mVoxelToNode[cell];
    if (cellNode <= 0) continue;
    const int p = slot[cellNode];
    if (p < 0) continue;
    positions[count] = p;
    corners[count] = c;
    ++count;
  }
  return count;
}

void VoxelESASolver3D::ElementDisplacements(int position, double u[24]) const {
  for (int k = 0; k < 8; ++k) {
    const int dof = mEquationSolver3D->ElementDof(position, k);
    for (int a = 0; a < 3; ++a) u[3 * k + a] = mSolution[dof + a];
  }
}

VoxelESASolver3D::NodeTables VoxelESASolver3D::MakeNodeTables(int code) const {
  NodeTables tables;
  if (!mEquationSolver3D) return tables;
  if (code == ResultCode::kVonMises || code == ResultCode::kStress) {
    for (int c = 0; c < 8; ++c) {
      const double* db = mElement.CornerStressMatrix(c);
      for (int r = 0; r < 6; ++r) {
        tables.rowStart[c][r] = static_cast<int>(tables.stressEntries.size());
        for (int j = 0; j < 24; ++j)
          if (db[r * 24 + j] != 0.0) tables.stressEntries.push_back({j, db[r * 24 + j]});
      }
      tables.rowStart[c][6] = static_cast<int>(tables.stressEntries.size());
    }
  }
  return tables;
}

double VoxelESASolver3D::ElementStressFactor(int position) const {
  // Elements touching a loaded, fixed or slip node are evaluated with their
  // weight, all others at full stiffness.
  const double w = mEquationSolver3D->Weights()[static_cast<std::size_t>(position)];
  const int cornerNode = mVoxelToNode[mEquationSolver3D->Elements()[position]];
  const bool marked = cornerNode < static_cast<int>(mBoundaryMarks.size()) && mBoundaryMarks[cornerNode] != 0;
  return marked ? w : 1.0;
}

void VoxelESASolver3D::RingNodeValues(const NodeTables& tables, double* vonMisesOut, double* energyOut) const {
  const int nodes = mNodeBound - 1;
  const std::vector<int>& slot = mEquationSolver3D->NodeElementSlot();
  const double* weights = mEquationSolver3D->Weights().data();
  const double* ke = mElement.Ke();
  const bool vonMises = vonMisesOut != nullptr, energy = energyOut != nullptr;
  // A ring entry: the element's weight, then its eight corner values of the
  // von Mises stress and its weighted strain energy, those asked for.
  const int width = (vonMises ? 8 : 0) + (energy ? 1 : 0);
  const int stride = 1 + width;
  const int energyAt = vonMises ? 9 : 1;
  const int nx = mGrid.mNx, nxy = mGrid.mNxy, voxels = mGrid.mCount;
  const double h3 = mGrid.mH3;
  int reach = 0;
  for (int c = 0; c < 8; ++c) reach = std::max(reach, mCornerOffsets[c]);
  // The elements of a node lie at most `reach` voxels before it; the ring
  // holds the elements of that many voxels and of kAhead more, computed in
  // groups of kLanes ahead of the nodes that need them.
  constexpr int kAhead = 256;
  const int ring = reach + 1 + kAhead;
  std::vector<int> columns;
  std::vector<double> values;
  for (const NodeTables::Entry& entry : tables.stressEntries) {
    columns.push_back(entry.column);
    values.push_back(entry.value);
  }
  const NodeTables::Entry* entries = tables.stressEntries.data();
#pragma omp parallel
  {
    // The node ranges of a static schedule; every element's values are the
    // same whichever thread computes them.
    const long team = omp_get_num_threads(), rank = omp_get_thread_num();
    const int first = 1 + static_cast<int>(nodes * rank / team);
    const int last = 1 + static_cast<int>(nodes * (rank + 1) / team);
    std::vector<double> elementValues(first < last ? static_cast<std::size_t>(stride) * ring : 0);
    // Whether the voxel at a ring place is corner 0 of an element.
    std::vector<std::uint8_t> present(first < last ? static_cast<std::size_t>(ring) : 0, 0);
    std::vector<int> pending;
    pending.reserve(kAhead + reach + 1);
    const int lastVoxel = first < last ? mNodeToVoxel[last - 1] : 0;
    // Elements up to this voxel are in the ring.
    int done = first < last ? mNodeToVoxel[first] - reach - 1 : 0;
    for (int n = first; n < last; ++n) {
      const int v = mNodeToVoxel[n];
      if (v > done) {
        const int from = std::max({done + 1, v - reach, 0});
        const int to = std::min(v + kAhead, lastVoxel);
        pending.clear();
        for (int u = from; u <= to; ++u) {
          const int node = mVoxelToNode[u];
          const bool element = node > 0 && slot[node] >= 0;
          present[static_cast<std::size_t>(u % ring)] = element;
          if (element) pending.push_back(u);
        }
        const int count = static_cast<int>(pending.size());
        for (int g = 0; g < count; g += kLanes) {
          const int lanes = std::min(kLanes, count - g);
          Lanes u[24] = {}, factor = {};
          double w[kLanes] = {};
          double group[8 * kLanes], energies[kLanes];
          for (int l = 0; l < lanes; ++l) {
            const int p = slot[mVoxelToNode[pending[g + l]]];
            w[l] = weights[p];
            double d[24];
            ElementDisplacements(p, d);
            for (int j = 0; j < 24; ++j) u[j][l] = d[j];
            if (vonMises) factor[l] = ElementStressFactor(p);
          }
          if (lanes == kLanes) {
            if (vonMises) LaneCornerVonMises(columns.data(), values.data(), tables.rowStart, u, &factor, group);
            if (energy) LaneStrainEnergy(ke, u, w, energies);
          } else {
            for (int l = 0; l < lanes; ++l) {
              double d[24];
              for (int j = 0; j < 24; ++j) d[j] = u[j][l];
              if (vonMises)
                for (int c = 0; c < 8; ++c)
                  group[8 * l + c] = CornerVonMises(entries, tables.rowStart[c], d, factor[l]);
              if (energy) energies[l] = mElement.StrainEnergy(d, w[l]);
            }
          }
          for (int l = 0; l < lanes; ++l) {
            double* entry = elementValues.data() + static_cast<std::size_t>(stride) * (pending[g + l] % ring);
            entry[0] = w[l];
            if (vonMises) std::copy(group + 8 * l, group + 8 * (l + 1), entry + 1);
            if (energy) entry[energyAt] = energies[l];
          }
        }
        done = to;
      }
      // The node's cells in corner order, as NodeCells finds them, and the
      // sums of NodeValue for these two codes.
      const int i = v % nx, j = (v % nxy) / nx;
      FullCellMean stressMean, energyMean;
      for (int c = 0; c < 8; ++c) {
        if ((c & 1) && i == 0) continue;
        if ((c & 2) && j == 0) continue;
        const int cell = v - mCornerOffsets[c];
        if (cell < 0 || cell >= voxels) continue;
        const std::size_t place = static_cast<std::size_t>(cell % ring);
        if (!present[place]) continue;
        const double* entry = elementValues.data() + stride * place;
        if (vonMises) stressMean.Add(entry[1 + c], entry[0]);
        if (energy) energyMean.Add(entry[energyAt], entry[0]);
      }
      if (vonMises) vonMisesOut[n - 1] = stressMean.VonMises();
      if (energy) energyOut[n - 1] = energyMean.EnergyDensity(h3);
    }
  }
}

bool VoxelESASolver3D::RingReady() const {
  return mEquationSolver3D && static_cast<int>(mEquationSolver3D->NodeElementSlot().size()) >= mNodeBound;
}

void VoxelESASolver3D::NodeValues(int code, bool floatVariant, double* out) const {
  const int nodes = mNodeBound - 1;
  const int width = ValuesPerNode(code);
  const NodeTables tables = MakeNodeTables(code);
  if (RingReady() && ((code == ResultCode::kVonMises && !tables.stressEntries.empty()) ||
                 code == ResultCode::kEnergyDensity)) {
    RingNodeValues(tables, code == ResultCode::kVonMises ? out : nullptr,
                   code == ResultCode::kEnergyDensity ? out : nullptr);
    return;
  }
#pragma omp parallel for schedule(static)
  for (int n = 1; n <= nodes; ++n)
    NodeValue(code, n, floatVariant, out + static_cast<std::size_t>(width) * (n - 1), tables);
}

void VoxelESASolver3D::NodeValue(int code, int node, bool floatVariant, double* out,
                                 const NodeTables& tables) const {
  const int width = ValuesPerNode(code);
  std::fill(out, out + width, 0.0);
  if (!mEquationSolver3D) return;
  int positions[8], corners[8];
  const int cells = NodeCells(node, positions, corners);
  const std::vector<double>& weights = mEquationSolver3D->Weights();
  // Sums over the cells: a, wn over the nearly full ones (w > 0.9), b, wa over all.
  double a[6] = {}, wa = 0.0, wSum = 0.0;
  FullCellMean mean;
  for (int t = 0; t < cells; ++t) {
    const int p = positions[t], c = corners[t];
    const double w = weights[p];
    double value[6] = {};
    if (code == ResultCode::kStress && !tables.stressEntries.empty()) {
      double u[24];
      ElementDisplacements(p, u);
      CornerStress(tables.stressEntries.data(), tables.rowStart[c], u, ElementStressFactor(p), value);
    } else {
      const double factor = ElementStressFactor(p);
      double u[24];
      ElementDisplacements(p, u);
      switch (code) {
        case ResultCode::kVonMises:
          value[0] = mElement.VonMises(c, u, factor);
          break;
        case ResultCode::kEnergyDensity:
          value[0] = mElement.StrainEnergy(u, w);
          break;
        case ResultCode::kMeanStress:
          value[0] = mElement.MeanStress(c, u, floatVariant ? w : factor);
          break;
        case ResultCode::kStress:
          mElement.Stress(c, u, value, factor);
          break;
        case ResultCode::kEquivalentStrain:
          value[0] = mElement.EquivalentStrain(c, u);
          break;
        case ResultCode::kStrain:
          mElement.Strain(c, u, value);
          break;
        default:
          break;
      }
    }
    if (code == ResultCode::kVonMises || code == ResultCode::kEnergyDensity) {
      mean.Add(value[0], w);
    } else if (code == ResultCode::kStress) {
      for (int q = 0; q < 6; ++q) a[q] += w * value[q];
      wa += w * w;
    } else {
      for (int q = 0; q < width; ++q) a[q] += w * value[q];
      wSum += w;
    }
  }
  switch (code) {
    case ResultCode::kVonMises:
      out[0] = mean.VonMises();
      break;
    case ResultCode::kEnergyDensity:
      out[0] = mean.EnergyDensity(mGrid.mH3);
      break;
    case ResultCode::kStress:
      for (int q = 0; q < 6; ++q) out[q] = wa > 0.0 ? a[q] / wa : 0.0;
      break;
    default:
      for (int q = 0; q < width; ++q) out[q] = wSum > 0.0 ? a[q] / wSum : 0.0;
      break;
  }
}

void VoxelESASolver3D::ResidualMagnitudes(double* out) {
  const int nodes = mNodeBound - 1;
  if (!mAssembled || !mEquationSolver) {
    std::fill(out, out + nodes, 0.0);
    return;
  }
  // The residual b - K u of the current solution, zero at the fixed DOFs.
  std::vector<double> r(mSolution.size(), 0.0);
  mEquationSolver->CalcResidual(mSolution, r);
  for (int n = 1; n <= nodes; ++n) {
    const double x = r[3 * n], y = r[3 * n + 1], z = r[3 * n + 2];
    out[n - 1] = std::sqrt(x * x + y * y + z * z);
  }
}

void VoxelESASolver3D::GetResult(int code, double* out) {
  const int nodes = mNodeBound - 1;
  if (nodes <= 0 || !out) return;
  if (IsDisplacementCode(code)) {
    if (code == ResultCode::kDisplacement) {
      std::copy(mSolution.begin() + 3, mSolution.begin() + 3 * nodes + 3, out);
    } else {
      const int a = code - ResultCode::kDisplacementX;
      for (int n = 1; n <= nodes; ++n) out[n - 1] = mSolution[3 * n + a];
    }
    return;
  }
  if (code == kResidualCode) {
    ResidualMagnitudes(out);
    return;
  }
  if (!IsAveragedCode(code)) return;
  NodeValues(code, false, out);
}

void VoxelESASolver3D::GetResultFloat(int code, float* out) {
  const int nodes = mNodeBound - 1;
  if (nodes <= 0 || !out) return;
  if (!IsDisplacementCode(code) && code != kResidualCode && !IsAveragedCode(code)) return;
  const int width = ValuesPerNode(code);
  std::vector<double> values(static_cast<std::size_t>(width) * nodes, 0.0);
  if (IsAveragedCode(code)) {
    NodeValues(code, true, values.data());
  } else {
    GetResult(code, values.data());
  }
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]);

  if (code == ResultCode::kStress) {
    // Tensors whose von Mises value lies beyond the 99 % bounds are scaled back to
    // the bound.
    std::vector<double> vm(static_cast<std::size_t>(nodes));
    for (int n = 0; n < nodes; ++n) {
      const float* s = out + 6 * static_cast<std::size_t>(n);
      const double d0 = s[0] - s[1], d1 = s[1] - s[2], d2 = s[2] - s[0];
      vm[n] =
          std::sqrt(0.5 * (d0 * d0 + d1 * d1 + d2 * d2 + 6.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
    }
    double lo, hi;
    PercentileBoundsOf(vm.data(), nodes, 0.99, lo, hi);
    for (int n = 0; n < nodes; ++n) {
      double scale = 1.0;
      if (vm[n] > hi)
        scale = hi / vm[n];
      else if (vm[n] > 0.0 && vm[n] < lo)
        scale = lo / vm[n];
      if (scale == 1.0) continue;
      float* s = out + 6 * static_cast<std::size_t>(n);
      for (int q = 0; q < 6; ++q) s[q] = static_cast<float>(s[q] * scale);
    }
  } else if (code == ResultCode::kEquivalentStrain) {
    ClampToPercentileFloat(out, 0.99);
  }
}

double VoxelESASolver3D::GetResultMax(int code) {
  const int nodes = mNodeBound - 1;
  if (nodes <= 0) return 0.0;
  if (code >= ResultCode::kDisplacementX && code <= ResultCode::kDisplacementZ) {
    const int a = code - ResultCode::kDisplacementX;
    double largest = 0.0;
    for (int n = 1; n <= nodes; ++n) largest = std::max(largest, std::abs(mSolution[3 * n + a]));
    return largest;
  }
  if (code == ResultCode::kDisplacement) {
    double largest = 0.0;
    for (int n = 1; n <= nodes; ++n) {
      const double* u = &mSolution[3 * n];
      largest = std::max(largest, u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    }
    return std::sqrt(largest);
  }
  if (code == ResultCode::kVonMises) {
    // The same nodal value as the ResultCode::kVonMises result, so the largest is one reported there.
    double largest = 0.0;
    const NodeTables tables = MakeNodeTables(ResultCode::kVonMises);
#pragma omp parallel for schedule(static) reduction(max : largest)
    for (int n = 1; n <= nodes; ++n) {
      double value;
      NodeValue(ResultCode::kVonMises, n, false, &value, tables);
      largest = std::max(largest, value);
    }
    return largest;
  }
  return 0.0;
}

void VoxelESASolver3D::GetNodalResult(int code, int* voxels, double* values) {
  GetResult(code, values);
  GetNodeVoxels(voxels);
}

void VoxelESASolver3D::GetNodalStressAndEnergy(int* voxels, double* vonMises, double* energy) {
  const NodeTables tables = MakeNodeTables(ResultCode::kVonMises);
  if (mNodeBound - 1 > 0 && RingReady() && !tables.stressEntries.empty()) {
    // One pass over the elements for both: their displacements are gathered
    // once, and the values are the same as those of the two results alone.
    RingNodeValues(tables, vonMises, energy);
    GetNodeVoxels(voxels);
    return;
  }
  VoxelESASolver::GetNodalStressAndEnergy(voxels, vonMises, energy);
}

void VoxelESASolver3D::GetNodalResultFloat(int code, int* voxels, float* values) {
  GetResultFloat(code, values);
  GetNodeVoxels(voxels);
}

void VoxelESASolver3D::CornerNodes(int voxel, int out[8]) const {
  const int nx = mGrid.mNx, nxy = mGrid.mNxy;
  for (int c = 0; c < 8; ++c) {
    const int g = voxel + mCornerOffsets[c];
    bool inside = g >= 0 && g < mGrid.mCount;
    if ((c & 1) && g % nx == 0) inside = false;
    if ((c & 2) && (g % nxy) / nx == 0) inside = false;
    out[c] = inside ? mVoxelToNode[g] : 0;
  }
}

bool VoxelESASolver3D::SamplePoint(const double point[3], const double* nodeValues, int k,
                                   double* out) const {
  std::fill(out, out + k, 0.0);
  const int n[3] = {mGrid.mNx, mGrid.mNy, mGrid.mNz};
  double g[3], f[3];
  int cell[3];
  for (int a = 0; a < 3; ++a) {
    g[a] = (point[a] - mGrid.mOrigin[a]) / mGrid.mH;
    if (!(g[a] >= 0.0 && g[a] < n[a])) return false;
    cell[a] = static_cast<int>(std::floor(g[a]));
    f[a] = g[a] - cell[a];
  }
  const int voxel = cell[0] + n[0] * cell[1] + mGrid.mNxy * cell[2];
  int corners[8];
  CornerNodes(voxel, corners);
  double weightSum = 0.0;
  for (int c = 0; c < 8; ++c) {
    const double w =
        ((c & 1) ? f[0] : 1.0 - f[0]) * ((c & 2) ? f[1] : 1.0 - f[1]) * ((c & 4) ? f[2] : 1.0 - f[2]);
    if (corners[c] <= 0) continue;
    const double* v = nodeValues + static_cast<std::size_t>(k) * (corners[c] - 1);
    for (int q = 0; q < k; ++q) out[q] += w * v[q];
    weightSum += w;
  }
  if (weightSum > 1e-11) {
    for (int q = 0; q < k; ++q) out[q] /= weightSum;
    return true;
  }
  // No corner of the cell is a node: the nearest node within two voxels.
  std::fill(out, out + k, 0.0);
  double best = 1000.0;
  int bestNode = 0;
  for (int i = -2; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j)
      for (int l = -2; l <= 2; ++l) {
        const int x = cell[0] + l, y = cell[1] + j, z = cell[2] + i;
        if (x < 0 || y < 0 || z < 0 || x >= n[0] || y >= n[1] || z >= n[2]) continue;
        const int index = x + n[0] * y + mGrid.mNxy * z;
        if (index < 1) continue;
        const int node = mVoxelToNode[index];
        if (node <= 0) continue;
        const double dx = x - g[0], dy = y - g[1], dz = z - g[2];
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d < best) {
          best = d;
          bestNode = node;
        }
      }
  if (bestNode > 0) {
    const double* v = nodeValues + static_cast<std::size_t>(k) * (bestNode - 1);
    std::copy(v, v + k, out);
  }
  return false;
}

void VoxelESASolver3D::SampleValues(int code, int count, const double* points, const double* nodeValues,
                                    double* out) const {
  const int width = ValuesPerNode(code);
  const bool component = code >= ResultCode::kDisplacementX && code <= ResultCode::kDisplacementZ;
  const int k = IsDisplacementCode(code) ? 3 : width;
  double values[6];
  for (int p = 0; p < count; ++p) {
    SamplePoint(points + 3 * p, nodeValues, k, values);
    if (component)
      out[p] = values[code - ResultCode::kDisplacementX];
    else
      std::copy(values, values + width, out + static_cast<std::size_t>(width) * p);
  }
}

void VoxelESASolver3D::SampleResult(int code, int count, const double* points, double* out) {
  const int nodes = mNodeBound - 1;
  if (count <= 0 || !points || !out) return;
  const int k = IsDisplacementCode(code) ? 3 : ValuesPerNode(code);
  std::vector<double> nodeValues(static_cast<std::size_t>(k) * std::max(nodes, 0), 0.0);
  if (IsDisplacementCode(code))
    GetResult(ResultCode::kDisplacement, nodeValues.data());
  else
    GetResult(code, nodeValues.data());
  SampleValues(code, count, points, nodeValues.data(), out);
}

void VoxelESASolver3D::SampleResultFloat(int code, int count, const double* points, float* out) {
  const int nodes = mNodeBound - 1;
  if (count <= 0 || !points || !out) return;
  const int k = IsDisplacementCode(code) ? 3 : ValuesPerNode(code);
  std::vector<double> nodeValues(static_cast<std::size_t>(k) * std::max(nodes, 0), 0.0);
  if (IsDisplacementCode(code) || code == kResidualCode) {
    GetResult(IsDisplacementCode(code) ? ResultCode::kDisplacement : code, nodeValues.data());
  } else {
    std::vector<float> single(nodeValues.size(), 0.0f);
    GetResultFloat(code, single.data());
    std::copy(single.begin(), single.end(), nodeValues.begin());
  }
  const int width = ValuesPerNode(code);
  std::vector<double> result(static_cast<std::size_t>(width) * count);
  SampleValues(code, count, points, nodeValues.data(), result.data());
  for (std::size_t i = 0; i < result.size(); ++i) out[i] = static_cast<float>(result[i]);
}

bool VoxelESASolver3D::InterpolationWeights(const double point[3], int nodes[8], double weights[8],
                                            int axis) const {
  const int n[3] = {mGrid.mNx, mGrid.mNy, mGrid.mNz};
  double g[3], f[3];
  int cell[3];
  for (int a = 0; a < 3; ++a) {
    g[a] = point[a] - 0.5 - (a == axis ? 0.5 : 0.0);
    if (!(g[a] >= 0.0 && g[a] < n[a])) return false;
    cell[a] = static_cast<int>(std::floor(g[a]));
    f[a] = g[a] - cell[a];
  }
  double sum = 0.0;
  bool stored[8] = {};
  for (int q = 0; q < 4; ++q) {
    const int dy = q & 1, dz = q >> 1;
    const double wy = dy ? f[1] : 1.0 - f[1], wz = dz ? f[2] : 1.0 - f[2];
    for (int e = 0; e < 2; ++e) {
      const int x = cell[0] + e, y = cell[1] + dy, z = cell[2] + dz;
      if (x >= n[0] || y >= n[1] || z >= n[2]) continue;
      const int index = x + n[0] * y + mGrid.mNxy * z;
      if (index < 1) continue;
      const int node = mVoxelToNode[index];
      if (node <= 0) continue;
      nodes[2 * q + e] = node;
      weights[2 * q + e] = (e ? f[0] : 1.0 - f[0]) * wy * wz;
      stored[2 * q + e] = true;
      sum += weights[2 * q + e];
    }
  }
  if (!(sum > 1e-11)) return false;
  for (int t = 0; t < 8; ++t)
    if (stored[t]) weights[t] /= sum;
  return true;
}
