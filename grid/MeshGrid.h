#pragma once

#include <cstdint>
#include <vector>

// A point of three doubles for the grid's own results. Every operation that takes
// or fills a point is also a template over the caller's point type (anything with
// members x, y and z, such as the mesh library's point), so the grid library needs
// nothing from the libraries that sit on top of it.
struct GridPoint {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// A regular box of nx x ny x nz cubic voxels over a borrowed array of one flag byte
// per voxel. Voxel (i, j, k) has the flat index i + nx (j + ny k); grid node (i, j, k)
// is the lower corner of that voxel and shares its index. The grid precomputes the
// flat offsets of a voxel's neighbours so that stencil loops run on flat indices.
// Copies share the flag array; the grid never allocates, copies or frees it.
class MeshGrid {
 public:
  // Entries of mOffsets: 0-5 the face neighbours, 6-17 the edge neighbours, 18-25
  // the corner neighbours, 26 the voxel itself, 27-34 the 8 voxels of the 2x2x2 block
  // whose lowest voxel it is (subtracted from a node index: the voxels around it).
  static constexpr int kFaceBegin = 0;
  static constexpr int kEdgeBegin = 6;
  static constexpr int kCornerBegin = 18;
  static constexpr int kSelf = 26;
  static constexpr int kCellCornerBegin = 27;
  static constexpr int kOffsetCount = 35;

  MeshGrid();
  MeshGrid(std::uint8_t* flags, int nx, int ny, int nz);
  MeshGrid(std::uint8_t* flags, int nx, int ny, int nz, double h, double ox, double oy, double oz);
  template <class Point>
  MeshGrid(std::uint8_t* flags, int nx, int ny, int nz, double h, const Point& origin)
      : MeshGrid(flags, nx, ny, nz, h, origin.x, origin.y, origin.z) {}
  MeshGrid(const MeshGrid& other);
  MeshGrid& operator=(const MeshGrid& other);
  // Marks the 26 neighbour offsets invalid (-1); the flag array stays with its owner.
  virtual ~MeshGrid();

  // Copies every field of the source; returns true.
  virtual bool CopyGeometry(const MeshGrid& source);
  virtual MeshGrid* GetGrid() { return this; }

  // Copies every field except mInteriorEnd; the second flag byte (the fractions flag
  // of the level-set surfaces) keeps its value.
  void AssignGeometry(const MeshGrid& source);
  // Attaches the flag array and sets the geometry; a null origin means (0, 0, 0).
  // Leaves mInteriorEnd and the second flag byte alone. Returns true.
  bool Init(std::uint8_t* flags, int nx, int ny, int nz, double h, const double* origin);
  template <class Point>
  bool Init(std::uint8_t* flags, int nx, int ny, int nz, double h, const Point* origin) {
    if (!origin) return Init(flags, nx, ny, nz, h, static_cast<const double*>(nullptr));
    const double o[3] = {origin->x, origin->y, origin->z};
    return Init(flags, nx, ny, nz, h, o);
  }
  void SetNeighbourOffsets();

  // Flat index of the voxel that holds the world point; -1 unless the point lies
  // strictly between the origin and the far corner on every axis.
  int IndexOfPoint(double x, double y, double z) const;
  // Flat index of the voxel at grid coordinates g; -1 when g < 0 or g >= n on an axis.
  int IndexOfGridPoint(double gx, double gy, double gz) const;
  template <class Point>
  int IndexOfGridPoint(const Point& g) const {
    return IndexOfGridPoint(g.x, g.y, g.z);
  }
  // Index of the grid node nearest to the world point; -1 outside [0, n) per axis.
  int IndexOfPointRounded(double x, double y, double z) const;
  template <class Point>
  int IndexOfPointRounded(const Point& p) const {
    return IndexOfPointRounded(p.x, p.y, p.z);
  }
  // Lower corner of the voxel; origin - (h, h, h) for an index outside [0, count).
  void CornerOfIndex(int index, double out[3]) const;
  template <class Point>
  void CornerOfIndex(Point& out, int index) const {
    double c[3];
    CornerOfIndex(index, c);
    out.x = c[0];
    out.y = c[1];
    out.z = c[2];
  }
  GridPoint CornerOfIndex(int index) const;

  // How many of the 8 voxels around the node hold every bit of the mask. Voxels
  // beyond a face of the grid do not count.
  int CountNodeVoxels(int nodeIndex, std::uint8_t mask) const;
  // False only when the voxel lies at least layers + 1 voxels inside every face.
  bool IsNearBorder(int index, int layers) const;
  // Lower corners of the first and the last voxel with bit 7 set, per axis, in the
  // order xmin, ymin, zmin, xmax, ymax, zmax. With no such voxel: min = far corner,
  // max = origin.
  void SolidBounds(double bounds[6]) const;
  // A box of this grid's voxel size whose nodes lie on this grid's nodes and that
  // covers the bounds plus margin voxels.
  void AlignedSubBox(const double bounds[6], double margin, int& nx, int& ny, int& nz, double& h,
                     double corner[3]) const;
  template <class Point>
  void AlignedSubBox(const double bounds[6], double margin, int& nx, int& ny, int& nz, double& h,
                     Point& corner) const {
    double c[3];
    AlignedSubBox(bounds, margin, nx, ny, nz, h, c);
    corner.x = c[0];
    corner.y = c[1];
    corner.z = c[2];
  }
  // Breadth-first fill over face neighbours: every listed voxel outside the first
  // and last z-slab sets its face neighbours inside the grid whose flag byte is 0 to
  // the value and appends them to the list.
  void GrowRegion(std::vector<int>& list, std::uint8_t value) const;

  // The 24 corner-node offsets of the voxel faces in the order x+, y+, z+, z-, y-, x-.
  static void FaceNodeOffsets(const MeshGrid& grid, int table[24]);
  // Offsets from a voxel to its 8 corner nodes (x fastest, then y, then z).
  static void CornerOffsets(const MeshGrid& grid, int offsets[8]);
  // Offsets from a node to the 8 voxels of which it is corner 0, 1, ..., 7.
  static void NodeElementOffsets(const MeshGrid& grid, int offsets[8]);

  std::uint8_t* mFlags = nullptr;
  std::int32_t mCount = 0;
  std::int32_t mNx = 0;
  std::int32_t mNy = 0;
  std::int32_t mNz = 0;
  std::int32_t mNxy = 0;
  std::int32_t mMaxDim = 0;
  std::int32_t mInteriorEnd = 0;
  double mH = 0.0;
  double mOrigin[3] = {0.0, 0.0, 0.0};
  double mFarCorner[3] = {0.0, 0.0, 0.0};
  double mH2 = 0.0;
  double mH3 = 0.0;
  std::int32_t mOffsets[kOffsetCount] = {};
  // The first flag byte; the second one is the fractions flag of the level-set
  // surfaces of the mesh library.
  std::uint8_t mFlag = 0;
  std::uint8_t mFractionsFlag = 0;

 private:
  void DeriveCounts();
  void DeriveLengths();
};
