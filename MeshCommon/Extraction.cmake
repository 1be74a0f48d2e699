# Iso-surface extraction, Delaunay tetrahedraliser with tetrahedral-mesh and
# convex-hull extraction.
target_sources(tovrane_meshcommon PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MarchingCubesTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BoundSurfacesExtraction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TetMeshContext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TetMeshExtraction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeshLibApi.cpp)
