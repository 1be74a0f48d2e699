#pragma once
// Whether a triangle list bounds a solid: every edge shared by exactly two
// triangles that run it in opposite directions, and the enclosed volume
// positive (the triangles counter-clockwise seen from outside). A voxeliser
// tells inside from outside only on such a surface, so region files are
// checked with this before a study or the converter takes them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum class SurfaceFault {
  kNone,
  kNoTriangles,       // nothing to enclose a volume
  kBadPointIndex,     // a triangle names a point that is not in the list
  kOpenEdges,         // edges of one triangle only: the surface has holes
  kNonManifoldEdges,  // edges of three or more triangles
  kInconsistentOrientation,  // neighbouring triangles run their shared edge the same way
  kInwardOrientation,        // closed and consistent, but the enclosed volume is not positive
};

struct ClosedSurfaceCheck {
  SurfaceFault fault = SurfaceFault::kNone;
  // Edges (or triangles for kBadPointIndex) that fail the check that failed.
  std::int64_t count = 0;
  // Signed enclosed volume (divergence theorem); set once the edges pass.
  double volume = 0.0;

  bool IsClosed() const { return fault == SurfaceFault::kNone; }
  // One line naming the failed check, e.g. "4 open edges (edges of one triangle only)".
  std::string Describe() const;
};

// Checks in this order and stops at the first that fails: triangles present,
// point indices, open edges, non-manifold edges, consistent orientation,
// outward orientation. Triangles that repeat a point enclose nothing and are
// passed over.
ClosedSurfaceCheck CheckClosedSurface(const std::vector<std::array<double, 3>>& points,
                                      const std::vector<std::array<std::int64_t, 3>>& triangles);
