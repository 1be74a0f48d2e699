#pragma once
// Regions and measurements for the tests of the model set-up and the shape
// extraction: boxes as triangle surfaces, regions from them, and checks of
// closed surfaces.
#include <vtkMassProperties.h>
#include <vtkNew.h>
#include <vtkOBBTree.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "topoopt/model/GeoMesh.h"
#include "topoopt/model/SurfaceArrays.h"
#include "topoopt/model/TopoOptModel.h"

namespace setuptest {

// Axis-aligned box [lo, hi] of 12 outward triangles (inward when asked).
inline vtkSmartPointer<vtkPolyData> Box(const std::array<double, 3>& lo, const std::array<double, 3>& hi,
                                        bool inward = false) {
  std::vector<double> points;
  for (int k = 0; k < 8; ++k) {
    points.push_back((k & 1) ? hi[0] : lo[0]);
    points.push_back((k & 2) ? hi[1] : lo[1]);
    points.push_back((k & 4) ? hi[2] : lo[2]);
  }
  std::vector<std::int32_t> triangles = {0, 2, 1, 1, 2, 3, 0, 1, 4, 4, 1, 5, 0, 4, 2, 2, 4, 6,
                                         1, 3, 5, 5, 3, 7, 2, 6, 3, 3, 6, 7, 4, 5, 6, 6, 5, 7};
  if (inward)
    for (std::size_t t = 0; t < triangles.size(); t += 3) std::swap(triangles[t], triangles[t + 1]);
  return SurfaceArrays::ToPolyData(12, triangles, 8, points);
}

// An axis-aligned box [lo, hi] as the expected results see it: its signed
// distance and its surface.
struct Box3 {
  std::array<double, 3> lo, hi;
  // Signed distance: negative inside.
  double Distance(const double p[3]) const {
    double outside = 0.0, inside = -1e300;
    for (int a = 0; a < 3; ++a) {
      const double d = std::max(lo[a] - p[a], p[a] - hi[a]);
      outside += d > 0 ? d * d : 0.0;
      inside = std::max(inside, d);
    }
    return outside > 0 ? std::sqrt(outside) : inside;
  }
  vtkSmartPointer<vtkPolyData> Surface() const { return Box(lo, hi); }
};

// A cube of side s with its lower corner at c.
inline vtkSmartPointer<vtkPolyData> Cube(double x, double y, double z, double s) {
  return Box({x, y, z}, {x + s, y + s, z + s});
}

// Replaces one entry of the mesh library's table for the life of the object.
template <class Entry>
class EntryPatch {
 public:
  EntryPatch(Entry& slot, Entry replacement) : mSlot(slot), mSaved(slot) { slot = replacement; }
  ~EntryPatch() { mSlot = mSaved; }
  EntryPatch(const EntryPatch&) = delete;
  EntryPatch& operator=(const EntryPatch&) = delete;

 private:
  Entry& mSlot;
  Entry mSaved;
};

inline std::shared_ptr<GeoMesh> Region(const std::string& name, vtkSmartPointer<vtkPolyData> surface,
                                       bool rigid = false) {
  auto region = std::make_shared<GeoMesh>();
  region->GeoMesh_id = name;
  region->GeoMesh_Name = name;
  region->mesh = surface;
  region->externalRigid = rigid;
  return region;
}

// Signed enclosed volume: positive for an outward surface.
inline double SignedVolume(vtkPolyData* surface) {
  const SurfaceArrays a(surface);
  double sum = 0.0;
  for (std::size_t t = 0; t + 2 < a.triangles.size(); t += 3) {
    const double* p = &a.points[3 * static_cast<std::size_t>(a.triangles[t])];
    const double* q = &a.points[3 * static_cast<std::size_t>(a.triangles[t + 1])];
    const double* r = &a.points[3 * static_cast<std::size_t>(a.triangles[t + 2])];
    sum += p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) +
           p[2] * (q[0] * r[1] - q[1] * r[0]);
  }
  return sum / 6.0;
}

// Whether every edge of the surface is shared by exactly two triangles.
inline bool IsClosed(vtkPolyData* surface) {
  const SurfaceArrays a(surface);
  if (a.triangles.empty()) return false;
  std::map<std::pair<int, int>, int> edges;
  for (std::size_t t = 0; t + 2 < a.triangles.size(); t += 3) {
    for (int c = 0; c < 3; ++c) {
      int u = a.triangles[t + c], v = a.triangles[t + (c + 1) % 3];
      if (u > v) std::swap(u, v);
      ++edges[{u, v}];
    }
  }
  for (const auto& [edge, count] : edges)
    if (count != 2) return false;
  return true;
}

// Point-in-surface test of a closed surface of either orientation.
class InsideTest {
 public:
  explicit InsideTest(vtkPolyData* surface) {
    SurfaceArrays a(surface);
    if (SignedVolume(surface) < 0)
      for (std::size_t t = 0; t + 2 < a.triangles.size(); t += 3)
        std::swap(a.triangles[t], a.triangles[t + 1]);
    mSurface = SurfaceArrays::ToPolyData(static_cast<int>(a.triangles.size() / 3), a.triangles,
                                         static_cast<int>(a.points.size() / 3), a.points);
    mTree->SetDataSet(mSurface);
    mTree->SetTolerance(1e-10);
    mTree->BuildLocator();
  }
  bool Inside(const double p[3]) { return mTree->InsideOrOutside(p) == -1; }

 private:
  vtkSmartPointer<vtkPolyData> mSurface;
  vtkNew<vtkOBBTree> mTree;
};

}  // namespace setuptest
