/*
 * Converts between world points, grid coordinates and flat indices of a regular voxel grid, and
 * runs small scans and a fill over its flag bytes. The constructors and Init derive the slab size
 * first, because the voxel count, the neighbour table and the index conversions are built from it.
 * Lookups of a position answer -1 outside the grid. GrowRegion is the one method here that writes
 * flags, and copies of the grid see its writes because they point at the same array.
 */
#include "grid/MeshGrid.h"

#include "grid/GridIndex.h"
#include "grid/VoxelFlags.h"

#include <algorithm>
#include <cstring>

MeshGrid::MeshGrid() = default;

// Leaves the voxel size and far corner at zero, so IndexOfPoint gives -1 for every point until
// Init or a copy supplies lengths. Work on flat indices needs only the counts.
MeshGrid::MeshGrid(std::uint8_t* flags, int nx, int ny, int nz) : mFlags(flags), mNx(nx), mNy(ny), mNz(nz) {
  DeriveCounts();
  mInteriorEnd = mCount - 2 * mNxy - 1;
  SetNeighbourOffsets();
}

MeshGrid::MeshGrid(std::uint8_t* flags, int nx, int ny, int nz, double h, double ox, double oy, double oz)
    : mFlags(flags), mNx(nx), mNy(ny), mNz(nz), mH(h), mOrigin{ox, oy, oz} {
  DeriveCounts();
  DeriveLengths();
  mInteriorEnd = mCount - 2 * mNxy - 1;
  SetNeighbourOffsets();
}

MeshGrid::MeshGrid(const MeshGrid& other) { CopyGeometry(other); }

MeshGrid& MeshGrid::operator=(const MeshGrid& other) {
  // Copying onto itself would hand memcpy the same memory as source and target, which it does not
  // allow.
  if (this != &other) CopyGeometry(other);
  return *this;
}

MeshGrid::~MeshGrid() {
  for (int i = 0; i < kSelf; ++i) mOffsets[i] = -1;
}

bool MeshGrid::CopyGeometry(const MeshGrid& source) {
  AssignGeometry(source);
  mInteriorEnd = source.mInteriorEnd;
  mFractionsFlag = source.mFractionsFlag;
  return true;
}

void MeshGrid::AssignGeometry(const MeshGrid& source) {
  mFlags = source.mFlags;
  mCount = source.mCount;
  mNx = source.mNx;
  mNy = source.mNy;
  mNz = source.mNz;
  mNxy = source.mNxy;
  mMaxDim = source.mMaxDim;
  mH = source.mH;
  for (int a = 0; a < 3; ++a) {
    mOrigin[a] = source.mOrigin[a];
    mFarCorner[a] = source.mFarCorner[a];
  }
  mH2 = source.mH2;
  mH3 = source.mH3;
  std::memcpy(mOffsets, source.mOffsets, sizeof(mOffsets));
  mFlag = source.mFlag;
}

bool MeshGrid::Init(std::uint8_t* flags, int nx, int ny, int nz, double h, const double* origin) {
  mFlags = flags;
  mNx = nx;
  mNy = ny;
  mNz = nz;
  mH = h;
  for (int a = 0; a < 3; ++a) mOrigin[a] = origin ? origin[a] : 0.0;
  mFlag = 0;
  DeriveCounts();
  DeriveLengths();
  SetNeighbourOffsets();
  return true;
}

void MeshGrid::DeriveCounts() {
  mNxy = mNx * mNy;
  mCount = mNxy * mNz;
  mMaxDim = std::max(mNx, std::max(mNy, mNz));
}

void MeshGrid::DeriveLengths() {
  const int n[3] = {mNx, mNy, mNz};
  // The far corner is the outer face of the last voxel, not its lower corner: 10 voxels of 0.5
  // from origin 1.0 end at 6.0.
  for (int a = 0; a < 3; ++a) mFarCorner[a] = mOrigin[a] + n[a] * mH;
  mH2 = mH * mH;
  mH3 = mH2 * mH;
}

void MeshGrid::SetNeighbourOffsets() {
  const int nx = mNx;
  const int nxy = mNxy;
  // GrowRegion and CountNodeVoxels index this table by position, so the order must stay. With nx =
  // 4 and nxy = 12 the faces are 1, 4, 12, -12, -4, -1. A flat step knows nothing of the grid's
  // faces, so callers test the coordinates before they use one.
  const int table[kOffsetCount] = {// faces
                                   1, nx, nxy, -nxy, -nx, -1,
                                   // edges
                                   -nxy - nx, -nxy - 1, -nx - 1, 1 - nxy, nx - nxy, 1 - nx, nx - 1, nx + 1,
                                   nxy - nx, nxy - 1, nxy + 1, nxy + nx,
                                   // corners
                                   -nxy - nx - 1, 1 - nxy - nx, nx - nxy - 1, nx - nxy + 1, nxy - nx - 1,
                                   nxy - nx + 1, nxy + nx - 1, nxy + nx + 1,
                                   // the voxel itself
                                   0,
                                   // the 2x2x2 block
                                   0, 1, nx, nx + 1, nxy, nxy + 1, nxy + nx, nxy + nx + 1};
  std::memcpy(mOffsets, table, sizeof(mOffsets));
}

int MeshGrid::IndexOfPoint(double x, double y, double z) const {
  const double p[3] = {x, y, z};
  for (int a = 0; a < 3; ++a) {
    // The negated test also turns a NaN away. As the point lies above the origin, the casts below
    // round down.
    if (!(mOrigin[a] < p[a] && p[a] < mFarCorner[a])) return -1;
  }
  const int i = static_cast<int>((x - mOrigin[0]) / mH);
  const int j = static_cast<int>((y - mOrigin[1]) / mH);
  const int k = static_cast<int>((z - mOrigin[2]) / mH);
  return k * mNxy + j * mNx + i;
}

int MeshGrid::IndexOfGridPoint(double gx, double gy, double gz) const {
  const double g[3] = {gx, gy, gz};
  const int n[3] = {mNx, mNy, mNz};
  for (int a = 0; a < 3; ++a) {
    // Written so that a NaN coordinate also gives -1.
    if (!(g[a] >= 0.0 && g[a] < n[a])) return -1;
  }
  return static_cast<int>(gz) * mNxy + static_cast<int>(gy) * mNx + static_cast<int>(gx);
}

int MeshGrid::IndexOfPointRounded(double x, double y, double z) const {
  const double p[3] = {x, y, z};
  const int n[3] = {mNx, mNy, mNz};
  int c[3];
  for (int a = 0; a < 3; ++a) {
    // Adding a half before the cast picks the nearest node: 2.6 voxels from the origin gives 3.1
    // and node 3. The last half voxel before the far corner is rejected, since its nearest node
    // would be n.
    const double r = (p[a] - mOrigin[a]) / mH + 0.5;
    if (!(r >= 0.0 && r < n[a])) return -1;
    c[a] = static_cast<int>(r);
  }
  return c[2] * mNxy + c[1] * mNx + c[0];
}

void MeshGrid::CornerOfIndex(int index, double out[3]) const {
  int c[3] = {-1, -1, -1};
  if (index >= 0 && index < mCount) {
    const GridCell cell = CellOfIndex(index, mNx, mNxy);
    c[0] = cell.i;
    c[1] = cell.j;
    c[2] = cell.k;
  }
  for (int a = 0; a < 3; ++a) out[a] = mOrigin[a] + mH * c[a];
}

GridPoint MeshGrid::CornerOfIndex(int index) const {
  GridPoint p;
  CornerOfIndex(p, index);
  return p;
}

int MeshGrid::CountNodeVoxels(int nodeIndex, std::uint8_t mask) const {
  if (nodeIndex < 0 || nodeIndex >= mCount) return 0;
  // The coordinates are needed because a step of -1 from i = 0 would land at the end of another
  // row, in a voxel that does not touch the node.
  const auto [i, j, k] = CellOfIndex(nodeIndex, mNx, mNxy);
  int count = 0;
  for (int c = 0; c < 8; ++c) {
    // Corner c of the block steps down by one along x, y, z for its bits 0, 1, 2.
    const int di = c & 1, dj = (c >> 1) & 1, dk = (c >> 2) & 1;
    if (i - di < 0 || j - dj < 0 || k - dk < 0) continue;
    // Corner 3 has offset nx + 1, so it reads voxel (i - 1, j - 1, k). The table and di, dj, dk
    // must keep the same bit order.
    const std::uint8_t f = mFlags[nodeIndex - mOffsets[kCellCornerBegin + c]];
    if ((f & mask) == mask) ++count;
  }
  return count;
}

bool MeshGrid::IsNearBorder(int index, int layers) const {
  // With 10 voxels on an axis and layers = 1, b is 2 and coordinates 2 to 7 count as inside.
  const int b = layers + 1;
  const auto [i, j, k] = CellOfIndex(index, mNx, mNxy);
  const bool inside = b <= i && i < mNx - b && b <= j && j < mNy - b && b <= k && k < mNz - b;
  return !inside;
}

void MeshGrid::SolidBounds(double bounds[6]) const {
  int lo[3] = {mNx, mNy, mNz};
  int hi[3] = {0, 0, 0};
  bool any = false;
  for (int k = 0; k < mNz; ++k) {
    for (int j = 0; j < mNy; ++j) {
      const std::uint8_t* row = mFlags + static_cast<long>(k) * mNxy + static_cast<long>(j) * mNx;
      for (int i = 0; i < mNx; ++i) {
        if (!(row[i] & VoxelFlags::kSolidBit)) continue;
        any = true;
        const int c[3] = {i, j, k};
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], c[a]);
          hi[a] = std::max(hi[a], c[a]);
        }
      }
    }
  }
  for (int a = 0; a < 3; ++a) {
    if (any) {
      bounds[a] = mOrigin[a] + mH * lo[a];
      bounds[3 + a] = mOrigin[a] + mH * hi[a];
    } else {
      bounds[a] = mFarCorner[a];
      bounds[3 + a] = mOrigin[a];
    }
  }
}

void MeshGrid::AlignedSubBox(const double bounds[6], double margin, int& nx, int& ny, int& nz, double& h,
                             double corner[3]) const {
  const double m = margin * mH;
  // A tenth of a voxel keeps rounding from losing a layer: a span that comes out as 2.9999 voxels
  // becomes 3.0999 and is cut to 3, not 2.
  const double slack = 0.1 * mH;
  int* counts[3] = {&nx, &ny, &nz};
  for (int a = 0; a < 3; ++a) {
    corner[a] = mOrigin[a] + mH * static_cast<int>((bounds[a] - m - mOrigin[a]) / mH);
    const double end = mOrigin[a] + mH * static_cast<int>((bounds[3 + a] + m - mOrigin[a]) / mH);
    *counts[a] = static_cast<int>((end - corner[a] + slack) / mH);
  }
  h = mH;
}

void MeshGrid::GrowRegion(std::vector<int>& list, std::uint8_t value) const {
  // The list grows while it is read, so walk it by position.
  for (std::size_t pos = 0; pos < list.size(); ++pos) {
    const int v = list[pos];
    // Voxels of the first and last slab stay in the list but do not spread, which is why the two z
    // entries of inside can be true without a test.
    if (v < mNxy || v >= mCount - mNxy) continue;
    const auto [i, j, k] = CellOfIndex(v, mNx, mNxy);
    // Face neighbours in the order of the offset table: +x, +y, +z, -z, -y, -x.
    const bool inside[6] = {i + 1 < mNx, j + 1 < mNy, true, true, j > 0, i > 0};
    for (int f = 0; f < 6; ++f) {
      if (!inside[f]) continue;
      const int w = v + mOffsets[kFaceBegin + f];
      if (mFlags[w] != 0) continue;
      // Setting the byte at once keeps a voxel from being listed twice. The value must therefore
      // not be 0, or the fill would find the same voxels open again and never end.
      mFlags[w] = value;
      list.push_back(w);
    }
  }
}

void MeshGrid::FaceNodeOffsets(const MeshGrid& grid, int table[24]) {
  const int nx = grid.mNx;
  const int nxy = grid.mNxy;
  const int values[24] = {
      1,   nx + 1,  nxy + 1,  nxy + nx + 1,  // x+
      nx,  nx + 1,  nxy + nx, nxy + nx + 1,  // y+
      nxy, nxy + 1, nxy + nx, nxy + nx + 1,  // z+
      0,   1,       nx,       nx + 1,        // z-
      0,   1,       nxy,      nxy + 1,       // y-
      0,   nx,      nxy,      nxy + nx,      // x-
  };
  std::memcpy(table, values, sizeof(values));
}

void MeshGrid::CornerOffsets(const MeshGrid& grid, int offsets[8]) {
  const int nx = grid.mNx;
  const int nxy = grid.mNxy;
  const int values[8] = {0, 1, nx, nx + 1, nxy, nxy + 1, nxy + nx, nxy + nx + 1};
  std::memcpy(offsets, values, sizeof(values));
}

void MeshGrid::NodeElementOffsets(const MeshGrid& grid, int offsets[8]) {
  int corners[8];
  CornerOffsets(grid, corners);
  // The voxel at node - corners[k] has the node as its corner k, so negating the table reverses
  // the direction of the step.
  for (int k = 0; k < 8; ++k) offsets[k] = -corners[k];
}
