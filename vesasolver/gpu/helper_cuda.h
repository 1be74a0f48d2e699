#pragma once
// Choice of the CUDA device and the check of the calls made while choosing it.
#include <cstdint>

namespace platform {
struct CudaDeviceProperties;
}

// Throws "ERROR(5000): CUDA error at <file>:<line> code=<code>(<name>) "<call>" \n"
// after resetting the device, when the code is not success.
void CheckCudaError(int code, const char* callText, const char* file, int line);

// Cores per multiprocessor of an SM version; an SM version outside the table prints
// a line on standard output and counts 64.
int MapSMtoCores(int major, int minor);
// Clock x processors x cores, weighted by the architecture; 0 for a device in the
// prohibited compute mode.
double DeviceScore(const platform::CudaDeviceProperties& properties);

// Selects device id and returns id; see the error texts in the source. An id past
// the last device prints two ">>" lines on standard error and returns -id; a device
// in the prohibited compute mode returns -1.
int gpuDeviceInit(int id);
// The index of the device with the highest score (the lowest on ties).
int gpuGetMaxGflopsDeviceId();
// id >= 0: gpuDeviceInit(id); otherwise selects and returns the fastest device.
int SelectCudaDevice(int id);
