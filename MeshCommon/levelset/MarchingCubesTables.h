#pragma once

#include <cstdint>

// Marching-cubes tables in the library's corner and edge numbering.
//
// Corner b of a cell sits at (0,0,0), (1,0,0), (1,1,0), (0,1,0), (0,0,1), (1,0,1),
// (1,1,1), (0,1,1); edges 0..11 join the corners (0,1), (1,2), (2,3), (3,0), (4,5),
// (5,6), (6,7), (4,7), (0,4), (1,5), (2,6), (3,7), the first corner being the start
// of the interpolation. A case index has bit b set when corner b lies below the
// iso value. Every triangle, in its listed order, has its normal
// (P1 - P0) x (P2 - P1) pointing towards the corners of the set bits.
namespace MarchingCubes {

constexpr int kMaxTriangleEdges = 37;  // up to 12 triangles and the closing -1

extern const int kCornerOffset[8][3];
extern const int kEdgeCorners[12][2];

// Bit e set when the corners of edge e differ in membership of the case.
std::uint16_t EdgeMask(int cubeIndex);
// Edge triples of the case's triangles, ended by -1.
const int* Triangles(int cubeIndex);

}  // namespace MarchingCubes
