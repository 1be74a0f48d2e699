// The element-row kernel against the dense element product, with the element matrix
// of an isotropic cube (the kernel's short form) and with one that keeps the sparse
// pattern but not the symmetries (its general form).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "vesasolver/kernels/HexElement.h"
#include "vesasolver/kernels/RowKernels.h"

namespace {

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

TEST(RowKernels, ElementRowMatchesTheDenseElementProduct) {
  if (!rowkernels::Supported()) GTEST_SKIP() << "the processor has no AVX2";
  const Case cases[] = {
      {"isotropic cube", 0.3, false, true},
      {"nearly incompressible cube", 0.49, false, true},
      {"pattern without the symmetries", 0.3, true, false},
  };
  // One element row of 11 voxels (x = 0 .. 10) in a 13 x 2 x 2 grid: voxel 4 is no
  // element, so batches with and without gaps and a short last batch all run.
  const int nx = 13, nxy = 2 * nx, voxels = 2 * nxy;
  const int xlo = 0, xhi = 10;
  std::vector<int> v2n(voxels);
  for (int v = 0; v < voxels; ++v) v2n[v] = v + 1;
  std::vector<int> slot(voxels + 1, -1);
  std::vector<double> weights;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uniform(0.05, 1.0);
  for (int x = xlo; x <= xhi; ++x) {
    if (x == 4) continue;
    slot[v2n[x]] = static_cast<int>(weights.size());
    weights.push_back(uniform(rng));
  }
  std::vector<double> u(3 * (voxels + 1));
  for (double& value : u) value = 2.0 * uniform(rng) - 1.0;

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

    const int width = nx + 8;
    std::vector<double> storage(12 * width, 0.0);
    double* buffer[4][3];
    for (int q = 0; q < 4; ++q)
      for (int k = 0; k < 3; ++k) buffer[q][k] = storage.data() + (3 * q + k) * width;
    rowkernels::RowInput in;
    in.x = u.data();
    in.voxelToNode = v2n.data();
    in.elementSlot = slot.data();
    in.weights = weights.data();
    in.nx = nx;
    in.nxy = nxy;
    in.tables = &tables;
    rowkernels::AccumulateRow(in, 0, xlo, xhi, buffer);

    std::vector<double> expected(12 * width, 0.0);
    double largest = 0.0;
    for (int x = xlo; x <= xhi; ++x) {
      const int p = slot[v2n[x]];
      if (p < 0) continue;
      double ue[24];
      for (int k = 0; k < 8; ++k) {
        const int voxel = x + (k & 1) + ((k >> 1) & 1) * nx + ((k >> 2) & 1) * nxy;
        for (int a = 0; a < 3; ++a) ue[3 * k + a] = u[3 * v2n[voxel] + a];
      }
      for (int r = 0; r < 24; ++r) {
        double sum = 0.0;
        for (int j = 0; j < 24; ++j) sum += ke[24 * r + j] * ue[j];
        const int k = r / 3, q = k >> 1;
        expected[(3 * q + r % 3) * width + x + (k & 1)] += weights[p] * sum;
        largest = std::max(largest, std::abs(weights[p] * sum));
      }
    }
    ASSERT_GT(largest, 0.0);
    for (int i = 0; i < 12 * width; ++i) EXPECT_NEAR(storage[i], expected[i], 1e-12 * largest) << "entry " << i;
  }
}

}  // namespace
