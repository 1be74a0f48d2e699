#include "MeshCommon/levelset/MarchingCubesTables.h"

#include <array>

namespace MarchingCubes {

const int kCornerOffset[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                 {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const int kEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                 {6, 7}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

namespace {

// The six faces of the cell: corners in cyclic order, the edges between
// consecutive corners, and the outward normal.
struct Face {
  int corners[4];
  int edges[4];  // edges[k] joins corners[k] and corners[k + 1]
  int normal[3];
};
constexpr Face kFaces[6] = {
    {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 0, -1}},  {{4, 5, 6, 7}, {4, 5, 6, 7}, {0, 0, 1}},
    {{0, 1, 5, 4}, {0, 9, 4, 8}, {0, -1, 0}},  {{3, 2, 6, 7}, {2, 10, 6, 11}, {0, 1, 0}},
    {{0, 3, 7, 4}, {3, 11, 7, 8}, {-1, 0, 0}}, {{1, 2, 6, 5}, {1, 10, 5, 9}, {1, 0, 0}}};

struct Tables {
  std::array<std::uint16_t, 256> edgeMask{};
  std::array<std::array<int, kMaxTriangleEdges>, 256> triangles{};

  Tables() {
    for (int c = 0; c < 256; ++c) Build(c);
  }

  int missingFans = 0;

  // Whether the two cell edges lie on a common face.
  static bool ShareFace(int a, int b) {
    for (const Face& f : kFaces) {
      bool hasA = false, hasB = false;
      for (int e : f.edges) {
        hasA = hasA || e == a;
        hasB = hasB || e == b;
      }
      if (hasA && hasB) return true;
    }
    return false;
  }

  static void Midpoint(int edge, double out[3]) {
    for (int a = 0; a < 3; ++a)
      out[a] = 0.5 * (kCornerOffset[kEdgeCorners[edge][0]][a] + kCornerOffset[kEdgeCorners[edge][1]][a]);
  }

  // Orients the segment (a, b) on the face so that the surface normal it bounds
  // points towards the inside corner: direction = n x outward normal, with n from
  // the segment towards the corner.
  static void Orient(int& a, int& b, int corner, const int normal[3]) {
    double pa[3], pb[3];
    Midpoint(a, pa);
    Midpoint(b, pb);
    double n[3], d[3];
    for (int k = 0; k < 3; ++k) {
      n[k] = kCornerOffset[corner][k] - 0.5 * (pa[k] + pb[k]);
      d[k] = pb[k] - pa[k];
    }
    const double want[3] = {n[1] * normal[2] - n[2] * normal[1], n[2] * normal[0] - n[0] * normal[2],
                            n[0] * normal[1] - n[1] * normal[0]};
    if (want[0] * d[0] + want[1] * d[1] + want[2] * d[2] < 0.0) {
      const int t = a;
      a = b;
      b = t;
    }
  }

  void Build(int c) {
    auto in = [c](int corner) { return (c >> corner) & 1; };
    std::uint16_t mask = 0;
    for (int e = 0; e < 12; ++e)
      if (in(kEdgeCorners[e][0]) != in(kEdgeCorners[e][1])) mask = static_cast<std::uint16_t>(mask | (1u << e));
    edgeMask[c] = mask;
    // Segment leaving each edge point; on a face with four cut edges every
    // inside corner is cut off on its own, a rule that depends on the face
    // alone, so that neighbouring cells meet on the same segments.
    int next[12];
    for (int& v : next) v = -1;
    for (const Face& f : kFaces) {
      int cut[4], n = 0;
      for (int k = 0; k < 4; ++k)
        if (mask & (1u << f.edges[k])) cut[n++] = k;
      if (n == 2) {
        int a = f.edges[cut[0]], b = f.edges[cut[1]];
        int corner = -1;
        for (int k = 0; k < 4; ++k)
          if (in(f.corners[k])) corner = f.corners[k];
        Orient(a, b, corner, f.normal);
        next[a] = b;
      } else if (n == 4) {
        for (int k = 0; k < 4; ++k) {
          if (!in(f.corners[k])) continue;
          // The two face edges at corner k: the one before it and the one after.
          int a = f.edges[(k + 3) % 4], b = f.edges[k];
          Orient(a, b, f.corners[k], f.normal);
          next[a] = b;
        }
      }
    }
    // Each loop becomes a fan from its lowest edge.
    int out = 0;
    bool used[12] = {};
    for (int start = 0; start < 12; ++start) {
      if (!(mask & (1u << start)) || used[start]) continue;
      int loop[12], len = 0;
      for (int e = start; e >= 0 && !used[e]; e = next[e]) {
        used[e] = true;
        loop[len++] = e;
      }
      // The fan starts at the first vertex whose diagonals all cross the cell's
      // interior: a diagonal between two points of one face would lay a triangle
      // into that face, where the neighbouring cell may put one too.
      int s = 0;
      for (int candidate = 0; candidate < len; ++candidate) {
        bool inside = true;
        for (int k = 2; k + 1 < len && inside; ++k)
          if (ShareFace(loop[candidate], loop[(candidate + k) % len])) inside = false;
        if (inside) {
          s = candidate;
          break;
        }
        ++missingFans;
      }
      for (int k = 1; k + 1 < len; ++k) {
        triangles[c][out++] = loop[s];
        triangles[c][out++] = loop[(s + k) % len];
        triangles[c][out++] = loop[(s + k + 1) % len];
      }
    }
    triangles[c][out] = -1;
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

std::uint16_t EdgeMask(int cubeIndex) { return GetTables().edgeMask[cubeIndex & 255]; }

const int* Triangles(int cubeIndex) { return GetTables().triangles[cubeIndex & 255].data(); }

}  // namespace MarchingCubes
