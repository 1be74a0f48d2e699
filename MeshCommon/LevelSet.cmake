# Level-set surfaces, signed-distance propagation and wall thickness, and the
# allocator of the library's grid-sized arrays.
target_sources(tovrane_meshcommon PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LargeArray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BoundSurfaces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BoundSurfacesDistances.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LevelSetSurface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VoxelMeshThickness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VoxelMeshThicknessVM.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TriangleThickness.cpp)
