// Device code of the GPU equation solvers: the device constants, the kernels (whose
// per-thread bodies are shared with the host back end) and the CUDA back end, which
// launches them on the current device's default stream and reduces with Thrust.
#include <cuda_runtime.h>
#include <thrust/copy.h>
#include <thrust/device_ptr.h>
#include <thrust/functional.h>
#include <thrust/inner_product.h>
#include <thrust/transform.h>
#include <thrust/transform_reduce.h>

#include <cmath>

#include "vesasolver/gpu/DeviceBackend.h"
#include "vesasolver/gpu/DeviceKernels.h"

namespace dk = devicekernels;

__constant__ double d_Ke[576];
__constant__ double d_ProlScale[dk::kProlongationScaleSize] = TOVRANE_PROLONGATION_SCALE;

__global__ void AVectCUDA(int n, const double* x, const int* table, double* y, double* weights,
                          bool noAtomic) {
  __shared__ dk::AVectShared s;
  dk::AVectThread r;
  dk::Dim3 block;
  block.x = blockIdx.x;
  block.y = blockIdx.y;
  dk::AVectLoad(block, threadIdx.x, threadIdx.y, n, x, table, weights, s, r);
  __syncthreads();
  dk::AVectMultiply(threadIdx.x, threadIdx.y, n, d_Ke, s, r);
  __syncthreads();
  dk::AVectStage(threadIdx.x, threadIdx.y, n, s, r);
  __syncthreads();
  dk::AVectScatter(threadIdx.x, threadIdx.y, n, s, r, y, noAtomic);
}

__global__ void AVectorSlipKernel(int n, const int* slip, const double* normals, const double* x, double* y) {
  dk::SlipBody(blockIdx.x, threadIdx.x, gridDim.x, n, slip, normals, x, y);
}

__global__ void InvertKernel(int n, double* d, double* invD) {
  dk::InvertBody(blockIdx.x, threadIdx.x, gridDim.x, n, d, invD);
}

__global__ void JacobiRelaxationKernel(int n, double w, const double* b, double* x, double* invD) {
  dk::JacobiBody(blockIdx.x, threadIdx.x, gridDim.x, n, w, b, x, invD);
}

__global__ void JacobiRelaxationKernel2(int n, double w, const double* b, double* x, double* ax,
                                        double* invD) {
  dk::Jacobi2Body(blockIdx.x, threadIdx.x, gridDim.x, n, w, b, x, ax, invD);
}

__global__ void RestrictionKernel(int n, const int* rows, double* out, const double* in) {
  dk::RestrictionBody(blockIdx.x, threadIdx.x, gridDim.x, n, rows, out, in, d_ProlScale);
}

__global__ void ProlongationKernel2(int n, const int* list, const int* rows, const double* xc, double* xf) {
  __shared__ dk::ProlongShared s;
  dk::ProlongLoad(blockIdx.x, threadIdx.x, n, list, xc, s);
  __syncthreads();
  dk::ProlongAdd(blockIdx.x, threadIdx.x, n, list, rows, s, xf, d_ProlScale);
}

__global__ void SetVectorValueKernel(int n, const int* index, double* v, double value) {
  dk::SetValueBody(blockIdx.x, threadIdx.x, gridDim.x, n, index, v, value);
}

__device__ void BlockReduce(double* s, double* partial) {
  __syncthreads();
  for (unsigned half = dk::kThreads / 2; half > 32; half >>= 1) {
    dk::ReduceTreeStep(threadIdx.x, half, s);
    __syncthreads();
  }
  if (threadIdx.x < 32) {
    double v = s[threadIdx.x] + s[threadIdx.x + 32];
    for (int offset = 16; offset > 0; offset >>= 1) v += __shfl_down_sync(0xffffffffu, v, offset);
    if (threadIdx.x == 0) partial[blockIdx.x] = v;
  }
}

__global__ void DotProdKernel(int n, const double* a, const double* b, double* partial) {
  __shared__ double s[dk::kThreads];
  s[threadIdx.x] = dk::ReduceLoad(blockIdx.x, threadIdx.x, gridDim.x, n, a, b);
  BlockReduce(s, partial);
}

__global__ void Norm2Kernel(int n, const double* a, double* partial) {
  __shared__ double s[dk::kThreads];
  s[threadIdx.x] = dk::ReduceLoad(blockIdx.x, threadIdx.x, gridDim.x, n, a, a);
  BlockReduce(s, partial);
}

__global__ void AddVectorsKernel(int n, double alpha, const double* a, const double* b, double* out) {
  dk::AddVectorsBody(blockIdx.x, threadIdx.x, gridDim.x, n, alpha, a, b, out);
}

__global__ void ProlongationKernel(int n, const int* rows, double* xc, double* xf) {
  dk::ProlongationAtomicBody(blockIdx.x, threadIdx.x, gridDim.x, n, rows, xc, xf, d_ProlScale);
}

namespace {

dim3 ToDim3(const dk::Dim3& d) { return dim3(d.x, d.y, d.z); }

struct Square {
  __host__ __device__ double operator()(double v) const { return v * v; }
};

struct AxpyOp {
  double a;
  __host__ __device__ double operator()(double x, double y) const { return x + a * y; }
};

class CudaDeviceBackend final : public ToolkitRuntimeBackend {
 public:
  int UploadElementStiffness(const double* ke, std::size_t bytes) override {
    return static_cast<int>(cudaMemcpyToSymbol(d_Ke, ke, bytes));
  }

  void AVectCUDA(const Shape& s, int n, const double* x, const int* table, double* y, double* weights,
                 bool noAtomic) override {
    ::AVectCUDA<<<ToDim3(s.grid), ToDim3(s.block)>>>(n, x, table, y, weights, noAtomic);
  }
  void AVectorSlipKernel(const Shape& s, int n, const int* slip, const double* normals, const double* x,
                         double* y) override {
    ::AVectorSlipKernel<<<ToDim3(s.grid), ToDim3(s.block)>>>(n, slip, normals, x, y);
  }
  void InvertKernel(const Shape& s, int n, double* d, double* invD) override {
    ::InvertKernel<<<ToDim3(s.grid), ToDim3(s.block)>>>(n, d, invD);
  }
  void JacobiRelaxationKernel(const Shape& s, int n, double w, const double* b, double* x,
                              double* invD) override {
    ::JacobiRelaxationKernel<<<ToDim3(s.grid), ToDim3(s.block)>>>(n, w, b, x, invD);
  }
  void JacobiRelaxationKernel2(const Shape& s, int n, double w, const double* b, double* x, double* ax,
                               double* invD) override {
    ::JacobiRelaxationKernel2<<<ToDim3(s.grid), ToDim3(s.block)>>>(n, w, b, x, ax, invD);
  }
  void RestrictionKernel(const Shape& s, int n, const int* rows, double* out, const double* in) override {
    ::RestrictionKernel<<<ToDim3(s.grid), ToDim3(s.block)>>>(n, rows, out, in);
  }
  void ProlongationKernel2(const Shape& s, int n, const int* list, const int* rows, const double* xc,
                           double* xf) override {
    ::ProlongationKernel2<<<ToDim3(s.grid), ToDim3(s.block)>>>(n, list, rows, xc, xf);
  }
  void SetVectorValueKernel(const Shape& s, int n, const int* index, double* v, double value) override {
    ::SetVectorValueKernel<<<ToDim3(s.grid), ToDim3(s.block)>>>(n, index, v, value);
  }
  void DotProdKernel(const Shape& s, int n, const double* a, const double* b, double* partial) override {
    ::DotProdKernel<<<ToDim3(s.grid), ToDim3(s.block)>>>(n, a, b, partial);
  }
  void Norm2Kernel(const Shape& s, int n, const double* a, double* partial) override {
    ::Norm2Kernel<<<ToDim3(s.grid), ToDim3(s.block)>>>(n, a, partial);
  }
  void AddVectorsKernel(const Shape& s, int n, double alpha, const double* a, const double* b,
                        double* out) override {
    ::AddVectorsKernel<<<ToDim3(s.grid), ToDim3(s.block)>>>(n, alpha, a, b, out);
  }
  void ProlongationKernel(const Shape& s, int n, const int* rows, double* xc, double* xf) override {
    ::ProlongationKernel<<<ToDim3(s.grid), ToDim3(s.block)>>>(n, rows, xc, xf);
  }

  double Dot(int n, const double* a, const double* b) override {
    thrust::device_ptr<const double> pa(a), pb(b);
    return thrust::inner_product(pa, pa + n, pb, 0.0);
  }
  double Norm(int n, const double* a) override {
    thrust::device_ptr<const double> pa(a);
    return std::sqrt(thrust::transform_reduce(pa, pa + n, Square(), 0.0, thrust::plus<double>()));
  }
  void Axpy(int n, const double* x, const double* y, double a, double* z) override {
    thrust::device_ptr<const double> px(x), py(y);
    thrust::device_ptr<double> pz(z);
    thrust::transform(px, px + n, py, pz, AxpyOp{a});
  }
  void Copy(int n, const double* from, double* to) override {
    thrust::device_ptr<const double> pf(from);
    thrust::device_ptr<double> pt(to);
    thrust::copy(pf, pf + n, pt);
  }
};

}  // namespace

DeviceBackend& BuildDeviceBackend() {
  static CudaDeviceBackend backend;
  return backend;
}
