#pragma once
// The ports' connection as the analysis sees the shape: through the solid
// voxels of the grid, not through the surface.
#include <array>
#include <vector>

class MeshGrid;

// Whether one face-connected region of the grid's solid voxels reaches every
// port: for each port, given by its bounds (x0, y0, z0, x1, y1, z1), the solid
// voxels whose centres lie within them; a port without such a voxel takes no
// part. A sheet that the surface still shows but that falls between the voxel
// centres joins nothing here, as it joins nothing in the analysis.
bool PortsJoinedOnVoxels(const MeshGrid& grid, const std::vector<std::array<double, 6>>& ports);
