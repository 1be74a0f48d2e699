// The element-row kernel against the dense element product, with the element matrix
// of an isotropic cube (the kernel's short form) and with one that keeps the sparse
// pattern but not the symmetries (its general form), in both precisions; the AVX-512
// form also against the AVX2 form, which it must match bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "vesasolver/kernels/HexElement.h"
#include "vesasolver/kernels/RowKernels.h"

namespace {

using rowkernels::Isa;

// -1 or +1: the product over the axes in p of the sign of corner k along the axis.
int Sign(int p, int k) {
  int s = 1;
  for (int axis = 0; axis < 3; ++axis)
    if ((p >> axis) & 1) s *= ((k >> axis) & 1) ? 1 : -1;
  return s;
}

// The element matrix with one entry of its sparse form scaled: Ke' = Ke + (f - 1) x
// the entry's part H E H (H H = 8 I), still in the pattern.
std::vector<double> ScaleModeEntry(const std::vector<double>& ke, const rowkernels::HadamardTables& h, int p,
                                   int a, double factor) {
  std::vector<double> out = ke;
  const double delta = (factor - 1.0) * h.diag[p][a];
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 8; ++j) out[24 * (3 * k + a) + 3 * j + a] += delta * Sign(p, k) * Sign(p, j);
  return out;
}

struct Case {
  const char* name;
  double poisson;
  bool perturb;
  bool isotropic;
};

// One element row x = xlo .. xhi in an nx x 2 x 2 grid. Its 37 elements (a length no
// vector width divides) have random weights, and voxels 4 and 35 are none: batches
// with and without gaps, a full batch of sixteen and a short last batch all run at
// both widths.
struct Row {
  static constexpr int nx = 41, nxy = 2 * nx, voxels = 2 * nxy;
  static constexpr int xlo = 1, xhi = 37;
  static constexpr int width = nx + rowkernels::kRowPadding;
  std::vector<int> v2n = std::vector<int>(voxels);
  std::vector<int> slot = std::vector<int>(voxels + 1, -1);
  std::vector<double> weights;
  std::vector<double> voxelWeights = std::vector<double>(voxels, 0.0);
  std::vector<double> u = std::vector<double>(3 * (voxels + 1));

  Row() {
    for (int v = 0; v < voxels; ++v) v2n[v] = v + 1;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(0.05, 1.0);
    for (int x = xlo; x <= xhi; ++x) {
      if (x == 4 || x == 35) continue;
      slot[v2n[x]] = static_cast<int>(weights.size());
      weights.push_back(uniform(rng));
      voxelWeights[x] = weights.back();
    }
    for (double& value : u) value = 2.0 * uniform(rng) - 1.0;
  }

  // The twelve row buffers after AccumulateRow, weights per element slot or (with
  // perVoxel) per voxel; the inputs rounded to T.
  template <typename T>
  std::vector<T> Accumulate(Isa isa, const rowkernels::BasicHadamardTables<T>& tables, bool perVoxel) const {
    const std::vector<T> x(u.begin(), u.end()), w(weights.begin(), weights.end()),
        vw(voxelWeights.begin(), voxelWeights.end());
    std::vector<T> storage(12 * width, T(0));
    T* buffer[4][3];
    for (int q = 0; q < 4; ++q)
      for (int k = 0; k < 3; ++k) buffer[q][k] = storage.data() + (3 * q + k) * width;
    rowkernels::BasicRowInput<T> in;
    in.x = x.data();
    in.voxelToNode = v2n.data();
    in.elementSlot = slot.data();
    in.weights = w.data();
    if (perVoxel) in.voxelWeights = vw.data();
    in.nx = nx;
    in.nxy = nxy;
    in.tables = &tables;
    rowkernels::AccumulateRow(isa, in, 0, xlo, xhi, buffer);
    return storage;
  }

  // The same sums by the dense element product in double precision, with the inputs
  // rounded to T as the kernel gets them; largest is the largest term.
  template <typename T>
  std::vector<double> Dense(const std::vector<double>& ke, double& largest) const {
    std::vector<double> expected(12 * width, 0.0);
    largest = 0.0;
    for (int x = xlo; x <= xhi; ++x) {
      const int p = slot[v2n[x]];
      if (p < 0) continue;
      const double weight = static_cast<T>(weights[p]);
      double ue[24];
      for (int k = 0; k < 8; ++k) {
        const int voxel = x + (k & 1) + ((k >> 1) & 1) * nx + ((k >> 2) & 1) * nxy;
        for (int a = 0; a < 3; ++a) ue[3 * k + a] = static_cast<T>(u[3 * v2n[voxel] + a]);
      }
      for (int r = 0; r < 24; ++r) {
        double sum = 0.0;
        for (int j = 0; j < 24; ++j) sum += ke[24 * r + j] * ue[j];
        const int k = r / 3, q = k >> 1;
        expected[(3 * q + r % 3) * width + x + (k & 1)] += weight * sum;
        largest = std::max(largest, std::abs(weight * sum));
      }
    }
    return expected;
  }
};

// The form of the instruction set against the dense product (to T's rounding) and,
// for AVX-512, against the AVX2 form bit for bit.
template <typename T>
void CheckRow(Isa isa, const Row& row, const std::vector<double>& ke,
              const rowkernels::BasicHadamardTables<T>& tables, double tolerance) {
  double largest = 0.0;
  const std::vector<double> expected = row.Dense<T>(ke, largest);
  ASSERT_GT(largest, 0.0);
  for (bool perVoxel : {false, true}) {
    SCOPED_TRACE(perVoxel ? "weights per voxel" : "weights per element");
    const std::vector<T> sums = row.Accumulate(isa, tables, perVoxel);
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_NEAR(sums[i], expected[i], tolerance * largest) << "entry " << i;
    if (isa != Isa::kAvx512) continue;
    const std::vector<T> narrow = row.Accumulate(Isa::kAvx2, tables, perVoxel);
    EXPECT_EQ(std::memcmp(sums.data(), narrow.data(), sizeof(T) * sums.size()), 0) << "not the AVX2 sums";
  }
}

// The element matrix of each case with its tables, in both precisions.
void CheckCases(Isa isa) {
  const Case cases[] = {
      {"isotropic cube", 0.3, false, true},
      {"nearly incompressible cube", 0.49, false, true},
      {"pattern without the symmetries", 0.3, true, false},
  };
  const Row row;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HexElement element;
    std::vector<double> ke(576);
    element.ComputeKe(2.1e11, c.poisson, 0.01, ke.data());
    rowkernels::HadamardTables tables;
    rowkernels::BuildHadamard(ke.data(), tables);
    ASSERT_TRUE(tables.valid);
    if (c.perturb) {
      ke = ScaleModeEntry(ke, tables, 3, 2, 1.3);
      rowkernels::BuildHadamard(ke.data(), tables);
      ASSERT_TRUE(tables.valid);
    }
    EXPECT_EQ(tables.isotropic, c.isotropic);
    {
      SCOPED_TRACE("double");
      CheckRow<double>(isa, row, ke, tables, 1e-12);
    }
    {
      SCOPED_TRACE("float");
      CheckRow<float>(isa, row, ke, rowkernels::SinglePrecision(tables), 2e-5);
    }
  }
}

TEST(RowKernels, ElementRowMatchesTheDenseElementProduct) {
  if (!rowkernels::Supported(Isa::kAvx2)) GTEST_SKIP() << "the processor has no AVX2";
  CheckCases(Isa::kAvx2);
}

TEST(RowKernels, WideElementRowGivesTheAvx2SumsBitForBit) {
  if (!rowkernels::Supported(Isa::kAvx512)) GTEST_SKIP() << "the processor has no AVX-512F";
  CheckCases(Isa::kAvx512);
}

}  // namespace
