/*
 * Rewrites the flag bytes of a grid in place. PeelSurface and ThinSurface work in two phases: a
 * scan stamps the chosen surface voxels with kPeelMark, then DemoteMarked passes them to
 * DemoteVoxel, which turns adjacent marker voxels into new surface. Keeping the phases apart stops
 * surface made by a demotion from being chosen in the same pass. MarkBorder is independent of them
 * and writes the layers next to the six faces.
 */
#include "MeshCommon/voxel/BoundInitializer.h"

#include "MeshCommon/voxel/VoxelNeighbourhood.h"
#include "grid/VoxelFlags.h"

BoundInitializer::BoundInitializer(const MeshGrid& grid) : mGrid(grid) {}

BoundInitializer::~BoundInitializer() = default;

void BoundInitializer::MarkBorder(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                  std::uint8_t b4, std::uint8_t b5) {
  std::uint8_t* flags = mGrid.mFlags;
  if (!flags) return;
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz, nxy = mGrid.mNxy;
  auto second = [](std::uint8_t b) { return b == 1 ? VoxelFlags::kSurface : VoxelFlags::kMarker; };
  // Writes outside the grid (a grid too thin for two layers) are skipped; the
  // order of the writes decides the edges and corners.
  auto set = [&](int x, int y, int z, std::uint8_t b) {
    if (x >= 0 && x < nx && y >= 0 && y < ny && z >= 0 && z < nz) flags[x + y * nx + z * nxy] = b;
  };
  for (int y = 0; y < ny; ++y) {
    for (int x = 0; x < nx; ++x) {
      set(x, y, 0, b4);
      set(x, y, nz - 1, b5);
      const int layers[2] = {1, nz - 2};
      const std::uint8_t inner[2] = {second(b4), second(b5)};
      for (int l = 0; l < 2; ++l) {
        std::uint8_t b;
        if (x == 0) {
          b = b0;
        } else if (x == nx - 1) {
          b = b1;
        } else if (y == 0) {
          b = b2;
        } else if (y == ny - 1) {
          b = b3;
        } else {
          b = inner[l];
        }
        set(x, y, layers[l], b);
      }
    }
  }
  // The two layers at each z end are already written, so with nz = 10 this covers z = 2 to 7.
  for (int z = 2; z <= nz - 3; ++z) {
    // Which face owns an edge depends on the layer. In a grid of 10 per axis, (0, 0, 1) has b0
    // because x is tested first above, while (0, 0, 2) gets b2 from this full row.
    for (int x = 0; x < nx; ++x) set(x, 0, z, b2);
    const int rows[2] = {1, ny - 2};
    const std::uint8_t faces[2] = {b2, b3};
    for (int r = 0; r < 2; ++r) {
      for (int x = 0; x < nx; ++x) {
        set(x, rows[r], z, x == 0 ? b0 : (x == nx - 1 ? b1 : second(faces[r])));
      }
    }
    for (int x = 0; x < nx; ++x) set(x, ny - 1, z, b3);
    for (int y = 2; y <= ny - 3; ++y) {
      set(0, y, z, b0);
      set(1, y, z, second(b0));
      set(nx - 2, y, z, second(b1));
      set(nx - 1, y, z, b1);
    }
  }
}

void BoundInitializer::DemoteVoxel(int voxel) {
  std::uint8_t* flags = mGrid.mFlags;
  // Bytes 0 and 1 are left alone, so demoting a voxel twice has no further effect on it or its
  // neighbours.
  if (!flags || voxel < 0 || voxel >= mGrid.mCount || flags[voxel] < 2) return;
  flags[voxel] = VoxelFlags::kOpposite;
  const VoxelNeighbourhood nb(mGrid);
  int i, j, k;
  nb.Coords(voxel, i, j, k);
  for (int f = 0; f < 6; ++f) {
    const int w = nb.Neighbour(i, j, k, f);
    if (w >= 0 && VoxelFlags::InMarkerRegion(flags[w])) flags[w] = VoxelFlags::kSurface;
  }
}

void BoundInitializer::DemoteMarked() {
  std::uint8_t* flags = mGrid.mFlags;
  // Both callers have already checked the flags for null.
  for (int v = 0; v < mGrid.mCount; ++v) {
    if (flags[v] == VoxelFlags::kPeelMark) DemoteVoxel(v);
  }
}

void BoundInitializer::PeelSurface() {
  std::uint8_t* flags = mGrid.mFlags;
  if (!flags) return;
  const int nxy = mGrid.mNxy;
  // The first and last z layers are not stamped; in a 10 x 10 x 10 grid v runs from 100 to 899. A
  // marker voxel there can still become surface through a demoted neighbour.
  for (int v = nxy; v < mGrid.mCount - nxy; ++v) {
    if (flags[v] & VoxelFlags::kSurfaceBit) flags[v] = VoxelFlags::kPeelMark;
  }
  DemoteMarked();
}

void BoundInitializer::ThinSurface() {
  std::uint8_t* flags = mGrid.mFlags;
  if (!flags) return;
  const VoxelNeighbourhood nb(mGrid);
  const int nxy = mGrid.mNxy;
  for (int v = nxy; v < mGrid.mCount - nxy; ++v) {
    if (!(flags[v] & VoxelFlags::kSurfaceBit)) continue;
    int i, j, k;
    nb.Coords(v, i, j, k);
    int w[6];
    bool low = false, marker = false;
    for (int f = 0; f < 6; ++f) {
      w[f] = nb.Neighbour(i, j, k, f);
      // A neighbour beyond the grid counts for neither side.
      if (w[f] < 0) continue;
      low = low || flags[w[f]] < 2;
      marker = marker || VoxelFlags::InMarkerRegion(flags[w[f]]);
    }
    // Face entries f and 5 - f are opposite (+x/-x, +y/-y, +z/-z).
    bool pairInMarker = false;
    for (int f = 0; f < 3; ++f) {
      const int a = w[f], b = w[5 - f];
      if (a >= 0 && b >= 0 && VoxelFlags::InMarkerRegion(flags[a]) && VoxelFlags::InMarkerRegion(flags[b]))
        pairInMarker = true;
    }
    // A surface voxel stays only if it touches both a byte below 2 and the marker region and is
    // not sandwiched between two marker voxels. With 1 at +x and 0x88 at -x it stays; with 0x88 at
    // both +y and -y it goes, whatever lies along x.
    const bool separates = !pairInMarker && low && marker;
    if (!separates) flags[v] = VoxelFlags::kPeelMark;
  }
  DemoteMarked();
}
