#pragma once
// Per-thread bodies of the device kernels of the GPU equation solvers. Each body is
// a function of the block and thread indices that both the CUDA kernels and the
// host back end call, so the arithmetic that runs on a device is the arithmetic the
// tests check on the processor. A kernel with barriers is split into phases: the
// CUDA kernel runs them with __syncthreads() between, the host back end runs each
// phase for every thread of a block before the next one.
#include <cstdint>

#ifdef __CUDACC__
#define TOVRANE_HD __host__ __device__ __forceinline__
#else
#define TOVRANE_HD inline
#endif

namespace devicekernels {

// Threads per block of the one-dimensional kernels; they stride by grid x 256.
constexpr int kThreads = 256;
// Cap of the one-dimensional grids.
constexpr int kMaxBlocks = 1024;
// AVectCUDA: 32 elements x 8 corners per block, 1024 x h blocks per launch.
constexpr int kAVectElements = 32;
constexpr int kAVectCorners = 8;
constexpr int kAVectGridX = 1024;
// ProlongationKernel2: 224 threads serve 8 coarse nodes.
constexpr int kProlongThreads = 224;
constexpr int kProlongNodes = 8;
constexpr int kRowSize = 27;

struct Dim3 {
  unsigned x = 1, y = 1, z = 1;
};

struct LaunchShape {
  Dim3 grid;
  Dim3 block;
};

// 64-bit addition that is safe against other threads: a compare-and-swap loop on
// the device, a plain addition on the host back end (which runs one thread at a time).
TOVRANE_HD void AtomicAddDouble(double* address, double value) {
#ifdef __CUDA_ARCH__
  unsigned long long int* word = reinterpret_cast<unsigned long long int*>(address);
  unsigned long long int old = *word, assumed;
  do {
    assumed = old;
    old = atomicCAS(word, assumed, __double_as_longlong(value + __longlong_as_double(assumed)));
  } while (assumed != old);
#else
  *address += value;
#endif
}

// Weights of the 27 entries of a neighbour row (the node, 6 faces, 12 edges, 8 cell
// centres) and a 28th that is never read: the values of d_ProlScale.
#define TOVRANE_PROLONGATION_SCALE                                                                       \
  {                                                                                                      \
    1.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, \
        0.25, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.0                                \
  }
constexpr int kProlongationScaleSize = 28;

// Interpolation weight of entry t of a 27-entry neighbour row; the 28th is 0.
TOVRANE_HD double ProlongationScale(const double* scale, int t) { return scale[t]; }

// ------------------------------------------------------------------ AVectCUDA

// Staging of 32 elements: row 3a + i holds component i of corner a, column t element
// t of the block; the 33rd column is spare, against shared-memory bank conflicts.
struct AVectShared {
  double vec[24][33];
  double weight[32];
};

// What a thread keeps across the barriers.
struct AVectThread {
  int e = 0;
  int b = 0;
  double f[3] = {0.0, 0.0, 0.0};
};

// Phase 1: element e = (blockIdx.y x 1024 + blockIdx.x) x 32 + t, corner a.
TOVRANE_HD void AVectLoad(Dim3 blockIdx, unsigned t, unsigned a, int n, const double* x, const int* table,
                          const double* weights, AVectShared& s, AVectThread& r) {
  r.e = static_cast<int>((blockIdx.y * kAVectGridX + blockIdx.x) * kAVectElements + t);
  if (r.e >= n) return;
  r.b = table[8 * r.e + a];
  for (int i = 0; i < 3; ++i) s.vec[3 * a + i][t] = x[r.b + i];
  if (a == 0) s.weight[t] = weights[r.e];
}

// Phase 2: the three rows of the element matrix of corner a against the element's 24 values.
TOVRANE_HD void AVectMultiply(unsigned t, unsigned a, int n, const double* ke, const AVectShared& s,
                              AVectThread& r) {
  if (r.e >= n) return;
  for (int i = 0; i < 3; ++i) {
    const double* row = ke + (3 * a + i) * 24;
    double sum = 0.0;
    for (int j = 0; j < 24; ++j) sum += row[j] * s.vec[j][t];
    r.f[i] = sum * s.weight[t];
  }
}

// Phase 3: the results back into the staging rows.
TOVRANE_HD void AVectStage(unsigned t, unsigned a, int n, AVectShared& s, const AVectThread& r) {
  if (r.e >= n) return;
  for (int i = 0; i < 3; ++i) s.vec[3 * a + i][t] = r.f[i];
}

// Phase 4: added into y; plain additions serve a colour group, whose elements share no node.
TOVRANE_HD void AVectScatter(unsigned t, unsigned a, int n, const AVectShared& s, const AVectThread& r,
                             double* y, bool noAtomic) {
  if (r.e >= n) return;
  for (int i = 0; i < 3; ++i) {
    const double f = s.vec[3 * a + i][t];
    if (noAtomic)
      y[r.b + i] += f;
    else
      AtomicAddDouble(&y[r.b + i], f);
  }
}

// ------------------------------------------------------------------ strided kernels

// Slip nodes: d = m . x_b, y_b += m d. Two entries of one list may name the same
// node, and their additions then meet: they are made atomic.
TOVRANE_HD void SlipBody(unsigned block, unsigned thread, unsigned grid, int n, const int* slip,
                         const double* normals, const double* x, double* y) {
  for (int s = static_cast<int>(block * kThreads + thread); s < n; s += static_cast<int>(grid * kThreads)) {
    const int b = slip[s];
    const double* m = normals + 3 * s;
    const double d = m[0] * x[b] + m[1] * x[b + 1] + m[2] * x[b + 2];
    for (int c = 0; c < 3; ++c) AtomicAddDouble(&y[b + c], m[c] * d);
  }
}

TOVRANE_HD void InvertBody(unsigned block, unsigned thread, unsigned grid, int n, const double* d,
                           double* invD) {
  for (int i = static_cast<int>(block * kThreads + thread); i < n; i += static_cast<int>(grid * kThreads))
    if (d[i] != 0.0) invD[i] = 1.0 / d[i];
}

TOVRANE_HD void JacobiBody(unsigned block, unsigned thread, unsigned grid, int n, double w, const double* b,
                           double* x, const double* invD) {
  for (int i = static_cast<int>(block * kThreads + thread); i < n; i += static_cast<int>(grid * kThreads))
    x[i] = b[i] * w * invD[i];
}

TOVRANE_HD void Jacobi2Body(unsigned block, unsigned thread, unsigned grid, int n, double w, const double* b,
                            double* x, const double* ax, const double* invD) {
  for (int i = static_cast<int>(block * kThreads + thread); i < n; i += static_cast<int>(grid * kThreads))
    x[i] += invD[i] * (b[i] - ax[i]) * w;
}

TOVRANE_HD void RestrictionBody(unsigned block, unsigned thread, unsigned grid, int n, const int* rows,
                                double* out, const double* in, const double* scale) {
  for (int i = static_cast<int>(block * kThreads + thread); i < n; i += static_cast<int>(grid * kThreads)) {
    const int* row = rows + kRowSize * (i / 3);
    const int k = i % 3;
    double sum = 0.0;
    for (int t = 0; t < kRowSize; ++t)
      if (row[t] >= 1) sum += ProlongationScale(scale, t) * in[3 * row[t] + k];
    out[i] = sum;
  }
}

TOVRANE_HD void SetValueBody(unsigned block, unsigned thread, unsigned grid, int n, const int* index,
                             double* v, double value) {
  for (int i = static_cast<int>(block * kThreads + thread); i < n; i += static_cast<int>(grid * kThreads))
    if (index[i] >= 1) v[index[i]] = value;
}

TOVRANE_HD void AddVectorsBody(unsigned block, unsigned thread, unsigned grid, int n, double alpha,
                               const double* a, const double* b, double* out) {
  for (int i = static_cast<int>(block * kThreads + thread); i < n; i += static_cast<int>(grid * kThreads))
    out[i] = a[i] + alpha * b[i];
}

// Scatter form of the prolongation, one coarse DOF per thread, atomic additions.
TOVRANE_HD void ProlongationAtomicBody(unsigned block, unsigned thread, unsigned grid, int n, const int* rows,
                                       const double* xc, double* xf, const double* scale) {
  for (int i = static_cast<int>(block * kThreads + thread); i < n; i += static_cast<int>(grid * kThreads)) {
    const int* row = rows + kRowSize * (i / 3);
    for (int t = 0; t < kRowSize; ++t)
      if (row[t] >= 1) AtomicAddDouble(&xf[3 * row[t] + i % 3], ProlongationScale(scale, t) * xc[i]);
  }
}

// ------------------------------------------------------------------ ProlongationKernel2

struct ProlongShared {
  double vec[kProlongNodes][3];
};

// Phase 1: threads 0 to 23 stage the coarse values of the block's 8 nodes.
TOVRANE_HD void ProlongLoad(unsigned block, unsigned thread, int n, const int* list, const double* xc,
                            ProlongShared& s) {
  if (thread >= 3 * kProlongNodes) return;
  const unsigned j = thread / 3, c = thread % 3;
  const int g = static_cast<int>(kProlongNodes * block + j);
  if (g < n) s.vec[j][c] = xc[3 * list[g] + c];
}

// Phase 2: threads 0 to 215 add entry t of node j's row; rows of one colour group
// touch disjoint fine nodes.
TOVRANE_HD void ProlongAdd(unsigned block, unsigned thread, int n, const int* list, const int* rows,
                           const ProlongShared& s, double* xf, const double* scale) {
  if (thread >= kProlongNodes * kRowSize) return;
  const unsigned j = thread / kRowSize, t = thread % kRowSize;
  const int g = static_cast<int>(kProlongNodes * block + j);
  if (g >= n) return;
  const int p = list[g];
  if (p < 1) return;
  const int m = rows[kRowSize * p + t];
  if (m < 1) return;
  for (int c = 0; c < 3; ++c) xf[3 * m + c] += ProlongationScale(scale, static_cast<int>(t)) * s.vec[j][c];
}

// ------------------------------------------------------------------ block reductions

// Phase 1 of DotProdKernel and Norm2Kernel: a[i] b[i] over i and i + 256 of each
// 512-wide stride (b = a for the norm).
TOVRANE_HD double ReduceLoad(unsigned block, unsigned thread, unsigned grid, int n, const double* a,
                             const double* b) {
  double sum = 0.0;
  for (int i = static_cast<int>(block * 2 * kThreads + thread); i < n;
       i += static_cast<int>(grid * 2 * kThreads)) {
    sum += a[i] * b[i];
    if (i + kThreads < n) sum += a[i + kThreads] * b[i + kThreads];
  }
  return sum;
}

// One step of the block's tree sum over 256 shared doubles (half = 128, 64, then 32
// for the step into the last warp).
TOVRANE_HD void ReduceTreeStep(unsigned thread, unsigned half, double* shared) {
  if (thread < half) shared[thread] += shared[thread + half];
}

}  // namespace devicekernels
