# Geometric multigrid over the matrix-free voxel solver.
target_sources(tovrane_vesasolver PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/NodeRowKernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VoxelEqSolver8x3MG.cpp)
