# Triangle-mesh topology, quality pass, feature-preserving smoothing and the
# quadric edge-collapse decimator.
target_sources(tovrane_meshcommon PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TriMeshTopology.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TriMeshSmoothing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TriMeshQuality.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Quadric.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoarseTriMesh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoarseTriMeshEC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CoarseTriMeshGarLandEdge.cpp)
