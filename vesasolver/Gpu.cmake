# GPU equation solvers: the device layer, the host back end that runs the kernel
# bodies on the processor, and with the CUDA toolkit the device code itself.
target_sources(tovrane_vesasolver PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DeviceBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostDeviceBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VoxelEqSolverCuda.cpp
  ${CMAKE_CURRENT_LIST_DIR}/helper_cuda.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VoxelEqSolver8x3CU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VoxelEqSolver8x3MGCU.cpp)
if(TOVRANE_HAVE_CUDA)
  target_sources(tovrane_vesasolver PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VoxelEqSolverCuda.cu)
endif()
# The device layer's headers are part of the solver's interface.
target_link_libraries(tovrane_vesasolver PUBLIC tovrane_platform)
