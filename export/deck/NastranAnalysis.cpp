#include "export/deck/NastranAnalysis.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>

#include <vtkCell.h>
#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkDoubleArray.h>
#include <vtkGenericCell.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkStaticCellLocator.h>
#include <vtkStaticPointLocator.h>
#include <vtkUnstructuredGrid.h>

#include "appbase/Report.h"
#include "grid/GridIndex.h"
#include "grid/PointBins.h"
#include "platform/FileSystem.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

const char* const kWarning = "WARNING(1062): ";
const char* const kNotWritten = ", NASTRAN file not written [";
// Ids of the one solid property and the one material.
constexpr int kPropertyId = 1;
constexpr int kMaterialId = 100;

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) out.append(buffer, static_cast<std::size_t>(std::min<int>(n, sizeof buffer - 1)));
}

// Fast equivalents of "%<width>.8e" and "%<width>d" for the bulk cards:
// std::to_chars gives the same digits and exponent form as printf.
void AppendReal(std::string& out, double value, int width) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 8);
  const int length = static_cast<int>(r.ptr - text);
  if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
  out.append(text, static_cast<std::size_t>(length));
}

void AppendInt(std::string& out, long long value, int width) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, value);
  const int length = static_cast<int>(r.ptr - text);
  if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
  out.append(text, static_cast<std::size_t>(length));
}

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Most nodes of a cell that takes loads: the deck's cells are 10-node
// tetrahedra.
constexpr int kMaxCellNodes = 10;

// Where a point landed: the cell that contains it (-1 when none does), the
// cell's node ids and the interpolation weights of its nodes at the point.
struct Placement {
  vtkIdType cell = -1;
  int nodes = 0;
  vtkIdType ids[kMaxCellNodes];
  double weights[kMaxCellNodes];
};

// Places every point in the mesh: a cell takes a point when the cell's
// EvaluatePosition finds the point inside it, within its parametric tolerance
// (0.001 of the cell's parametric size), as the cell locators of VTK accept a
// cell. A
// point that more than one cell takes (on a shared face, or within that
// tolerance of one) goes to the lowest-numbered of them, so the placement
// depends neither on the number of threads nor on their timing.
//
// There are few points and many cells: the points go into bins, and the cells
// are swept once on all threads, each cell testing the points of the bins its
// box overlaps; a point keeps the lowest cell that took it (an atomic
// minimum). The weights are then evaluated once in the winning cell.
std::vector<Placement> PlacePoints(vtkUnstructuredGrid* mesh, const std::vector<std::array<double, 3>>& points) {
  std::vector<Placement> placements(points.size());
  const vtkIdType cellCount = mesh->GetNumberOfCells();
  if (points.empty() || cellCount == 0) return placements;
  static_assert(sizeof(std::array<double, 3>) == 3 * sizeof(double), "the points are read as one run of doubles");
  // About two bins per point, with at most 257 bins along an axis, so that
  // points on a plane or a line do not ask for a huge grid.
  const PointBins::Cloud cloud = PointBins::Measure(points.front().data(), points.size(), false);
  const double volume =
      (cloud.high[0] - cloud.low[0]) * (cloud.high[1] - cloud.low[1]) * (cloud.high[2] - cloud.low[2]);
  const double longest =
      std::max({cloud.high[0] - cloud.low[0], cloud.high[1] - cloud.low[1], cloud.high[2] - cloud.low[2]});
  double side = std::max(std::cbrt(volume / (2.0 * static_cast<double>(points.size()))), longest / 256.0);
  if (!(side > 0.0)) side = 1.0;
  const PointBins bins(points.front().data(), points.size(), cloud, side, false);
  constexpr vtkIdType kNone = std::numeric_limits<vtkIdType>::max();
  std::unique_ptr<std::atomic<vtkIdType>[]> lowest(new std::atomic<vtkIdType>[points.size()]);
  for (std::size_t i = 0; i < points.size(); ++i) lowest[i].store(kNone, std::memory_order_relaxed);

  vtkCellArray* cells = mesh->GetCells();
  vtkPoints* meshPoints = mesh->GetPoints();
  vtkDoubleArray* doubles = vtkDoubleArray::FastDownCast(meshPoints->GetData());
  const double* xyz = doubles ? doubles->GetPointer(0) : nullptr;
  // Builds the cell types once before the threads read them.
  mesh->GetCellType(0);

  // The sweep reads the connectivity in place, in whichever integer width the
  // cell array stores it.
  cells->Visit([&](auto& state) {
    const auto* offsets = state.GetOffsets()->GetPointer(0);
    const auto* connectivity = state.GetConnectivity()->GetPointer(0);
#pragma omp parallel
    {
      vtkNew<vtkGenericCell> cell;
      double closest[3], pcoords[3], weights[kMaxCellNodes], distance2, p[3];
      int subId = 0;
#pragma omp for schedule(static)
      for (vtkIdType c = 0; c < cellCount; ++c) {
        const auto* ids = connectivity + offsets[c];
        const vtkIdType count = static_cast<vtkIdType>(offsets[c + 1] - offsets[c]);
        if (count == 0 || count > kMaxCellNodes) continue;
        double low[3], high[3];
        for (vtkIdType k = 0; k < count; ++k) {
          const double* x = p;
          if (xyz) {
            x = xyz + 3 * static_cast<vtkIdType>(ids[k]);
          } else {
            meshPoints->GetPoint(static_cast<vtkIdType>(ids[k]), p);
          }
          for (int a = 0; a < 3; ++a) {
            low[a] = k == 0 ? x[a] : std::min(low[a], x[a]);
            high[a] = k == 0 ? x[a] : std::max(high[a], x[a]);
          }
        }
        // EvaluatePosition takes points a little outside the cell (within its
        // parametric tolerance of 0.001), so the box grows by a margin that
        // such points cannot exceed; it only spares the evaluation elsewhere.
        const double margin = 0.01 * std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
        const double box[6] = {low[0] - margin, high[0] + margin, low[1] - margin,
                               high[1] + margin, low[2] - margin, high[2] + margin};
        bool loaded = false;
        bins.ForBox(box, [&](std::size_t i) {
          const auto& x = points[i];
          for (int a = 0; a < 3; ++a) {
            if (x[a] < box[2 * a] || x[a] > box[2 * a + 1]) return;
          }
          // A lower cell has taken the point already.
          if (lowest[i].load(std::memory_order_relaxed) < c) return;
          if (!loaded) {
            mesh->GetCell(c, cell);
            loaded = true;
          }
          if (cell->EvaluatePosition(x.data(), closest, subId, pcoords, distance2, weights) != 1) return;
          vtkIdType seen = lowest[i].load(std::memory_order_relaxed);
          while (c < seen && !lowest[i].compare_exchange_weak(seen, c, std::memory_order_relaxed)) {
          }
        });
      }
    }
  });

  const auto pointCount = static_cast<std::ptrdiff_t>(points.size());
#pragma omp parallel
  {
    vtkNew<vtkGenericCell> cell;
    double closest[3], pcoords[3], distance2;
    int subId = 0;
#pragma omp for schedule(static)
    for (std::ptrdiff_t i = 0; i < pointCount; ++i) {
      const vtkIdType c = lowest[i].load(std::memory_order_relaxed);
      if (c == kNone) continue;
      Placement& placed = placements[static_cast<std::size_t>(i)];
      mesh->GetCell(c, cell);
      cell->EvaluatePosition(points[static_cast<std::size_t>(i)].data(), closest, subId, pcoords, distance2,
                             placed.weights);
      placed.cell = c;
      placed.nodes = static_cast<int>(cell->GetNumberOfPoints());
      for (int k = 0; k < placed.nodes; ++k) placed.ids[k] = cell->GetPointId(k);
    }
  }
  return placements;
}

// Adds share w / S of the force to every node of the cell with a positive
// weight w; S is the sum of the positive weights.
void Distribute(const Placement& placed, const std::array<double, 3>& force, double scale,
                std::map<std::int32_t, std::array<double, 3>>& nodes) {
  double sum = 0.0;
  for (int k = 0; k < placed.nodes; ++k) {
    if (placed.weights[k] > 0.0) sum += placed.weights[k];
  }
  if (!(sum > 0.0)) return;
  for (int k = 0; k < placed.nodes; ++k) {
    if (!(placed.weights[k] > 0.0)) continue;
    const double share = scale * placed.weights[k] / sum;
    auto& entry = nodes[static_cast<std::int32_t>(placed.ids[k] + 1)];
    for (int a = 0; a < 3; ++a) entry[a] += force[a] * share;
  }
}

// Holds the constraint voxels whose centre lies outside the mesh but which
// touch the shape: the shape grown or shrunk by a fraction of a voxel at a
// support (a smoothed surface, a layer the optimiser added or took away)
// must not lose the support. A voxel touches the shape when the surface
// passes within half its diagonal of its centre; it is then held by the mesh
// nodes within the voxel, or, when none lies there, by the mesh node nearest
// to the surface point nearest to its centre.
class ConstraintsNearTheShape {
 public:
  ConstraintsNearTheShape(vtkUnstructuredGrid* mesh, vtkPolyData* surface, const MeshGrid& grid)
      : mGrid(grid) {
    if (!mesh || mesh->GetNumberOfPoints() == 0) return;
    mNodes->SetDataSet(mesh);
    mNodes->BuildLocator();
    mHasNodes = true;
    if (!surface || surface->GetNumberOfCells() == 0) return;
    mSurface->SetDataSet(surface);
    mSurface->BuildLocator();
    mHasSurface = true;
  }
  // Adds mask to the mesh nodes within the voxel (its closed box); false
  // when there is none.
  bool HoldWithin(const GridCell& at, std::int32_t mask, std::map<std::int32_t, std::int32_t>& masks) {
    if (!mHasNodes) return false;
    const double h = mGrid.mH;
    double centre[3];
    Centre(at, centre);
    mNodes->FindPointsWithinRadius(0.5 * std::sqrt(3.0) * h, centre, mFound);
    bool held = false;
    for (vtkIdType k = 0; k < mFound->GetNumberOfIds(); ++k) {
      const vtkIdType id = mFound->GetId(k);
      double x[3];
      mNodes->GetDataSet()->GetPoint(id, x);
      bool inside = true;
      for (int a = 0; a < 3; ++a) inside = inside && std::abs(x[a] - centre[a]) <= 0.5 * h;
      if (!inside) continue;
      masks[static_cast<std::int32_t>(id + 1)] |= mask;
      held = true;
    }
    return held;
  }
  // Adds mask to the nodes that hold a voxel whose centre lies outside the
  // mesh; false when it does not touch the shape (or there is no surface to
  // tell).
  bool Hold(const GridCell& at, std::int32_t mask, std::map<std::int32_t, std::int32_t>& masks) {
    if (!mHasNodes || !mHasSurface) return false;
    double centre[3];
    Centre(at, centre);
    const double halfDiagonal = 0.5 * std::sqrt(3.0) * mGrid.mH;
    double closest[3], distance2 = 0.0;
    vtkIdType cell = -1;
    int subId = 0;
    mSurface->FindClosestPoint(centre, closest, cell, subId, distance2);
    if (cell < 0 || !(distance2 <= halfDiagonal * halfDiagonal)) return false;
    if (HoldWithin(at, mask, masks)) return true;
    const vtkIdType nearest = mNodes->FindClosestPoint(closest);
    if (nearest < 0) return false;
    masks[static_cast<std::int32_t>(nearest + 1)] |= mask;
    return true;
  }

 private:
  void Centre(const GridCell& at, double centre[3]) const {
    for (int a = 0; a < 3; ++a) centre[a] = mGrid.mOrigin[a] + mGrid.mH * ((a == 0 ? at.i : a == 1 ? at.j : at.k) + 0.5);
  }
  const MeshGrid& mGrid;
  vtkNew<vtkStaticPointLocator> mNodes;
  vtkNew<vtkStaticCellLocator> mSurface;
  vtkNew<vtkIdList> mFound;
  bool mHasNodes = false;
  bool mHasSurface = false;
};

}  // namespace

NastranAnalysis::NastranAnalysis() = default;
NastranAnalysis::~NastranAnalysis() = default;

void NastranAnalysis::SetSurface(vtkPolyData* surface) { mSurface = surface; }
void NastranAnalysis::SetMesh(vtkUnstructuredGrid* mesh) { mMesh = mesh; }
vtkUnstructuredGrid* NastranAnalysis::GetMesh() const { return mMesh; }

double NastranAnalysis::MeanLongestEdge(vtkPolyData* surface) {
  if (!surface || !surface->GetPolys()) return 0.0;
  const vtkIdType polygons = surface->GetNumberOfPolys();
  double sum = 0.0;
  vtkIdType triangles = 0;
  double p[3][3];
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < polygons && c < surface->GetNumberOfCells(); ++c) {
    if (surface->GetCellType(c) != VTK_TRIANGLE) continue;
    surface->GetCellPoints(c, ids);
    for (int k = 0; k < 3; ++k) surface->GetPoint(ids->GetId(k), p[k]);
    double longest = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double* a = p[k];
      const double* b = p[(k + 1) % 3];
      longest = std::max(longest, std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                            (a[2] - b[2]) * (a[2] - b[2])));
    }
    sum += longest;
    ++triangles;
  }
  return triangles > 0 ? sum / static_cast<double>(triangles) : 0.0;
}

std::int32_t NastranAnalysis::ComponentCode(std::int32_t mask) {
  std::int32_t code = 0;
  for (int a = 0; a < 3; ++a) {
    if (mask & (1 << a)) code = code * 10 + a + 1;
  }
  return code;
}

void NastranAnalysis::ConfigureMeshFilter(vtkExtTetMeshFilter* filter, double meshSize) {
  filter->SetMeshSize(meshSize);
  filter->SetRemoveOutsideTetras(true);
  filter->SetNumberOfLayers(kLayers);
  filter->RefineMesh = true;
  filter->SetLayerSpacingFactor(kLayerSpacingFactor);
  filter->QuadraticOutput = true;
}

int NastranAnalysis::Run() {
  mWritten = false;
  mMeshSummary.clear();
  auto fail = [&](const std::string& why) {
    Report("info", "nastran", mOutputPath, kWarning + why + kNotWritten + mOutputPath + "]");
  };
  try {
    if (mOutputPath.empty()) throw std::runtime_error("no deck path");
    mMeshSize = MeanLongestEdge(mSurface);
    vtkNew<vtkExtTetMeshFilter> filter;
    ConfigureMeshFilter(filter, mMeshSize);
    if (mSurface) {
      filter->SetInputData(mSurface);
      filter->Update();
      mMesh = vtkUnstructuredGrid::SafeDownCast(filter->GetOutputDataObject(0));
    }
    const int missingTriangles = filter->GetMissingBoundaryTriangles();
    const int pointsLeftOut = filter->GetPointsLeftOut();
    vtkIdType tetrahedra = 0;
    if (mMesh) {
      for (vtkIdType c = 0; c < mMesh->GetNumberOfCells(); ++c) {
        const int type = mMesh->GetCellType(c);
        if (type == VTK_TETRA || type == VTK_QUADRATIC_TETRA) ++tetrahedra;
      }
    }
    if (tetrahedra == 0) {
      fail("the final shape gave no tetrahedra");
      return 1;
    }
    const std::string refinement =
        filter->GetRefined()
            ? "(refined from [" + std::to_string(filter->GetDelaunayTetrahedra()) + "] Delaunay tetrahedra)"
        : filter->GetAboveRefinementLimit()
            ? "(Delaunay tetrahedra of the surface, not refined: [" +
                  std::to_string(filter->GetDelaunayTetrahedra()) + "] tetrahedra above the refiner's limit of [" +
                  std::to_string(filter->RefinementTetraLimit) + "])"
        : filter->GetNotPositiveRefined() > 0
            ? "(Delaunay tetrahedra of the surface, not refined: [" +
                  std::to_string(filter->GetNotPositiveRefined()) + "] refined tetrahedra not positive)"
            : "(Delaunay tetrahedra of the surface, not refined: [" + std::to_string(filter->GetFacesOfThreeTetras()) +
                  "] faces of three tetrahedra, [" + std::to_string(filter->GetBadBoundaryEdges()) +
                  "] open or over-shared boundary edges)";
    mMeshSummary = "NASTRAN mesh: [" + std::to_string(tetrahedra) + "] quadratic tetrahedra, [" +
                   std::to_string(mMesh->GetNumberOfPoints()) + "] grid points, mesh size [" + Number(mMeshSize) +
                   "], [" + std::to_string(missingTriangles) + "] surface triangles missing from its boundary, [" +
                   std::to_string(pointsLeftOut) + "] surface points left out " + refinement;
    Report("info", "nastran", mOutputPath, mMeshSummary);
    // A deck never carries an inverted or flat element.
    const vtkIdType inverted = CountNotPositiveTetras(mMesh);
    if (inverted > 0) {
      fail("the mesh has [" + std::to_string(inverted) + "] inverted or flat tetrahedra");
      return 1;
    }

    const std::vector<CaseCards> cases = GatherLoadsAndConstraints();
    for (std::size_t n = 0; n < cases.size(); ++n) {
      const CaseCards& c = cases[n];
      const NastranLoadCase& l = loadCases[n];
      Report("info", "nastran", std::to_string(n + 1),
             "NASTRAN load case [" + std::to_string(n + 1) + "]: forces of [" + std::to_string(c.forcesPlaced) +
                 "] voxels on the mesh, [" + std::to_string(c.forcesDropped) + "] dropped (force " +
                 Number(c.droppedForce[0]) + " " + Number(c.droppedForce[1]) + " " + Number(c.droppedForce[2]) +
                 "); constraints of [" + std::to_string(c.constraintsPlaced) + "] voxels on the mesh, [" +
                 std::to_string(c.constraintsMoved) + "] moved to the nearest node, [" +
                 std::to_string(c.constraintsDropped) + "] off the shape and dropped; not carried by the deck: [" +
                 std::to_string(l.bodyForceCount) + "] body forces, [" + std::to_string(l.inclined.size()) +
                 "] inclined constraints");
    }

    // The temporary file is created before the writer runs: a folder that
    // cannot take it fails the call without the writer.
    const char* failure = "the file cannot be opened for writing";
    const bool replaced = platform::ReplaceFile(mOutputPath, [&](const std::string& temporary) {
      failure = "the file could not be renamed into place";
      std::FILE* file = std::fopen(temporary.c_str(), "w");
      if (!file) {
        failure = "the file cannot be opened for writing";
        return false;
      }
      const bool written = WriteDeck(cases, [file](const std::string& text) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
      });
      const bool closed = std::fclose(file) == 0;
      if (!written || !closed) failure = "the file could not be written";
      return written && closed;
    });
    if (!replaced) {
      fail(failure);
      return 1;
    }
    mWritten = true;
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("unidentified failure");
  }
  return 1;
}

std::vector<NastranAnalysis::CaseCards> NastranAnalysis::GatherLoadsAndConstraints() {
  std::vector<CaseCards> cases(loadCases.size());
  for (std::size_t n = 0; n < loadCases.size(); ++n) {
    loadCases[n].forceSetId = static_cast<std::int32_t>(10 * (n + 1));
    loadCases[n].constraintSetId = static_cast<std::int32_t>(10 * (n + 1));
  }
  if (!mMesh || mMesh->GetNumberOfCells() == 0) {
    for (std::size_t n = 0; n < loadCases.size(); ++n) {
      cases[n].forcesDropped = static_cast<std::int32_t>(loadCases[n].forces.size());
      cases[n].constraintsDropped = static_cast<std::int32_t>(loadCases[n].constraints.size());
      for (const NastranForce& f : loadCases[n].forces) {
        for (int a = 0; a < 3; ++a) cases[n].droppedForce[a] += f.force[a];
      }
    }
    return cases;
  }
  const MeshGrid& g = grid;
  const int nxy = g.mNx * g.mNy;
  // The corners of a voxel are nodes of the lattice of (nx + 1) (ny + 1)
  // (nz + 1) voxel corners, numbered x fastest; k runs over (0,0,0), (1,0,0),
  // (0,1,0), (1,1,0), (0,0,1), ... A voxel in the last column, row or layer
  // has its far corners on the grid's far faces, not on the next row.
  const std::int64_t cornersX = static_cast<std::int64_t>(g.mNx) + 1;
  const std::int64_t cornersXY = cornersX * (static_cast<std::int64_t>(g.mNy) + 1);
  const auto cornerOf = [&](int v, int k) {
    const GridCell at = CellOfIndex(v, g.mNx, nxy);
    return (at.k + ((k >> 2) & 1)) * cornersXY + (at.j + ((k >> 1) & 1)) * cornersX + (at.i + (k & 1));
  };

  // Every point a load may need, once: the centres of the voxels that carry
  // forces or constraints (key 2 v) and the corners of the force voxels (key
  // 2 c + 1 for lattice corner c), which take the force when the centre lies
  // outside the mesh.
  std::vector<std::int64_t> keys;
  for (const NastranLoadCase& l : loadCases) {
    for (const NastranForce& f : l.forces) {
      keys.push_back(2 * static_cast<std::int64_t>(f.voxel));
      for (int k = 0; k < 8; ++k) keys.push_back(2 * cornerOf(f.voxel, k) + 1);
    }
    for (const NastranConstraint& r : l.constraints) keys.push_back(2 * static_cast<std::int64_t>(r.voxel));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::array<double, 3>> points(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] % 2 == 1) {
      const std::int64_t c = keys[i] / 2;
      const std::int64_t cz = c / cornersXY;
      const std::int64_t cy = (c % cornersXY) / cornersX;
      const std::int64_t cx = c % cornersX;
      points[i] = {g.mOrigin[0] + g.mH * static_cast<double>(cx), g.mOrigin[1] + g.mH * static_cast<double>(cy),
                   g.mOrigin[2] + g.mH * static_cast<double>(cz)};
      continue;
    }
    const GridCell at = CellOfIndex(static_cast<int>(keys[i] / 2), g.mNx, nxy);
    points[i] = {g.mOrigin[0] + g.mH * (at.i + 0.5), g.mOrigin[1] + g.mH * (at.j + 0.5),
                 g.mOrigin[2] + g.mH * (at.k + 0.5)};
  }
  const std::vector<Placement> placements = PlacePoints(mMesh, points);
  auto centre = [&](int v) -> const Placement& {
    return placements[static_cast<std::size_t>(
        std::lower_bound(keys.begin(), keys.end(), 2 * static_cast<std::int64_t>(v)) - keys.begin())];
  };
  auto corner = [&](int v, int k) -> const Placement& {
    return placements[static_cast<std::size_t>(
        std::lower_bound(keys.begin(), keys.end(), 2 * cornerOf(v, k) + 1) - keys.begin())];
  };

  ConstraintsNearTheShape nearShape(mMesh, mSurface, g);
  for (std::size_t n = 0; n < loadCases.size(); ++n) {
    const NastranLoadCase& l = loadCases[n];
    CaseCards& c = cases[n];
    for (const NastranForce& f : l.forces) {
      const int v = f.voxel;
      const Placement& inCentre = centre(v);
      if (inCentre.cell >= 0) {
        Distribute(inCentre, f.force, 1.0, c.forces);
        ++c.forcesPlaced;
        continue;
      }
      // The centre lies outside: share the force among the voxel's corners
      // that lie inside.
      int hits = 0;
      for (int k = 0; k < 8; ++k) {
        if (corner(v, k).cell >= 0) ++hits;
      }
      if (hits == 0) {
        ++c.forcesDropped;
        for (int a = 0; a < 3; ++a) c.droppedForce[a] += f.force[a];
        continue;
      }
      for (int k = 0; k < 8; ++k) {
        const Placement& inCorner = corner(v, k);
        if (inCorner.cell >= 0) Distribute(inCorner, f.force, 1.0 / hits, c.forces);
      }
      ++c.forcesPlaced;
    }
    for (const NastranConstraint& r : l.constraints) {
      const Placement& inCentre = centre(r.voxel);
      if (inCentre.cell < 0) {
        if (nearShape.Hold(CellOfIndex(r.voxel, g.mNx, nxy), r.mask, c.masks)) {
          ++c.constraintsMoved;
        } else {
          ++c.constraintsDropped;
        }
        continue;
      }
      ++c.constraintsPlaced;
      // A voxel inside the mesh is held by the nodes within it; the nodes of
      // the cell around its centre only when none lies there (a coarse mesh
      // has cells many voxels wide, and their far nodes do not stand for the
      // voxel).
      if (nearShape.HoldWithin(CellOfIndex(r.voxel, g.mNx, nxy), r.mask, c.masks)) continue;
      for (int k = 0; k < inCentre.nodes; ++k) {
        if (inCentre.weights[k] > 0.1) c.masks[static_cast<std::int32_t>(inCentre.ids[k] + 1)] |= r.mask;
      }
    }
  }
  return cases;
}

std::string NastranAnalysis::CommentLines(const std::string& text) {
  constexpr std::size_t kWidth = 80;
  std::string out;
  std::string line = "$";
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    // A word longer than a line stands alone on its line.
    if (line.size() > 1 && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line = "$";
    }
    line += " " + word;
  }
  if (line.size() > 1) out += line + "\n";
  return out;
}

std::string NastranAnalysis::WriteDeck(const std::vector<CaseCards>& cases) const {
  std::string out;
  // The text sink never refuses, so the deck is always whole.
  static_cast<void>(WriteDeck(cases, [&out](const std::string& text) {
    out += text;
    return true;
  }));
  return out;
}

bool NastranAnalysis::WriteDeck(const std::vector<CaseCards>& cases, const Sink& sink) const {
  std::string out;
  out += "$\n$ Nastran Varification of Optimal Shape Generated by Velmoth.\n$\n";
  // The header says which mesh the deck carries, refined or not.
  if (!mMeshSummary.empty()) out += CommentLines(mMeshSummary) + "$\n";
  out += "SOL LINEAR STATIC\n$\n";
  out += "TITLE = NASTRAN solution of optimal shape generated by QRV\n";
  out += "SUBTITLE = 3D Optimal Geometry - Quadratic tetrahedron mesh\n$\n";
  out += "DISPLACEMENT = ALL\n";
  out += "ELFORCE(CORNER) = ALL\n";
  out += "ELSTRESS(CORNER) = ALL\n$\n";
  out += "$ LOAD CASE CONTROL\n$\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int n = static_cast<int>(i + 1);
    Append(out, "SUBCASE %d \n$\nLABEL = Load case: %d\n", n, n);
    // A set without cards is not named: a solver refuses an undefined set.
    bool constrained = false;
    for (const auto& entry : cases[i].masks) constrained = constrained || entry.second != 0;
    if (constrained) Append(out, "SPC = %d\n", 10 * n);
    if (!cases[i].forces.empty()) Append(out, "LOAD = %d\n", 10 * n);
    out += "\n";
  }
  out += "BEGIN BULK\n";
  out += "$\n";
  out += "$ SI unit system in used: Length: (m), Stress//Modulus: (Pa), Mass: (kg)\n";
  Append(out, "MAT1*   %16d%16.8e%32.8e*\n*%23.8e\n", kMaterialId, material.matEModulus, material.matPoissonRatio,
         material.matDensity);
  out += "PSOLID         1     100\n";
  if (!sink(out) || !WriteMesh(sink)) return false;
  out.clear();
  WriteLoadsAndConstraints(cases, out);
  out += "ENDDATA\n";
  return sink(out);
}

bool NastranAnalysis::WriteMesh(const Sink& sink) const {
  if (!mMesh) return true;
  const vtkIdType points = mMesh->GetNumberOfPoints();
  const vtkIdType cells = mMesh->GetNumberOfCells();
  // Cards are formatted in fixed blocks on all threads and handed to the sink
  // in order, a group of blocks at a time, so the text does not depend on the
  // thread count and the buffers are reused.
  constexpr vtkIdType kBlock = 2048;
  constexpr vtkIdType kGroup = 64;
  const vtkIdType pointBlocks = (points + kBlock - 1) / kBlock;
  const vtkIdType cellBlocks = (cells + kBlock - 1) / kBlock;
  const vtkIdType totalBlocks = pointBlocks + cellBlocks;
  std::vector<std::string> blocks(static_cast<std::size_t>(std::min(kGroup, totalBlocks)));
  vtkUnstructuredGrid* mesh = mMesh;
  // Builds the cell types once before the threads read them.
  if (cells > 0) mesh->GetCellType(0);
  for (vtkIdType group = 0; group < totalBlocks; group += kGroup) {
    const vtkIdType end = std::min(totalBlocks, group + kGroup);
#pragma omp parallel for schedule(static)
    for (vtkIdType b = group; b < end; ++b) {
      std::string& text = blocks[static_cast<std::size_t>(b - group)];
      text.clear();
      if (b < pointBlocks) {
        double p[3];
        for (vtkIdType i = b * kBlock; i < std::min(points, (b + 1) * kBlock); ++i) {
          mesh->GetPoints()->GetPoint(i, p);
          // "GRID*   %16d%32.8e%16.8e*\n*%23.8e\n"
          text += "GRID*   ";
          AppendInt(text, static_cast<long long>(i + 1), 16);
          AppendReal(text, p[0], 32);
          AppendReal(text, p[1], 16);
          text += "*\n*";
          AppendReal(text, p[2], 23);
          text += '\n';
        }
        continue;
      }
      vtkNew<vtkIdList> cellIds;
      const vtkIdType first = (b - pointBlocks) * kBlock;
      for (vtkIdType c = first; c < std::min(cells, first + kBlock); ++c) {
        const int type = mesh->GetCellType(c);
        mesh->GetCellPoints(c, cellIds);
        const vtkIdType count = cellIds->GetNumberOfIds();
        auto id = [&](int k) { return static_cast<long long>(cellIds->GetId(k) + 1); };
        // "CTETRA  %8d%8d" and the node ids in fields of 8; a quadratic one
        // continues with "%16d%8d%8d%8d" on its second line.
        if ((type == VTK_TETRA && count == 4) || (type == VTK_QUADRATIC_TETRA && count == 10)) {
          text += "CTETRA  ";
          AppendInt(text, static_cast<long long>(c + 1), 8);
          AppendInt(text, kPropertyId, 8);
          for (int k = 0; k < std::min<int>(6, static_cast<int>(count)); ++k) AppendInt(text, id(k), 8);
          text += '\n';
          if (count == 10) {
            AppendInt(text, id(6), 16);
            for (int k = 7; k < 10; ++k) AppendInt(text, id(k), 8);
            text += '\n';
          }
        }
      }
    }
    for (vtkIdType b = group; b < end; ++b) {
      if (!sink(blocks[static_cast<std::size_t>(b - group)])) return false;
    }
  }
  return true;
}

void NastranAnalysis::WriteLoadsAndConstraints(const std::vector<CaseCards>& cases, std::string& out) const {
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const CaseCards& c = cases[n];
    const int forceSet = 10 * static_cast<int>(n + 1);
    const int constraintSet = forceSet;
    for (const auto& [gridId, f] : c.forces) {
      Append(out, "FORCE*  %16d%16d%32.8e*\n*%23.8e%16.8e%16.8e\n", forceSet, gridId, 1.0, f[0], f[1], f[2]);
    }
    // Runs of consecutive entries with one mask form one SPC1 card: six ids
    // on its first line, eight on every continuation line. Mask 0 constrains
    // nothing and gets no card.
    bool open = false;
    std::int32_t currentMask = 0;
    int fields = 0;
    for (const auto& [gridId, mask] : c.masks) {
      if (mask == 0) continue;
      if (!open || mask != currentMask) {
        if (open) out += "\n";
        Append(out, "SPC1    %8d%8d%8d", constraintSet, ComponentCode(mask), gridId);
        open = true;
        currentMask = mask;
        fields = 3;
        continue;
      }
      if (fields == 8) {
        out += "+\n+       ";
        fields = 0;
      }
      Append(out, "%8d", gridId);
      ++fields;
    }
    out += "\n";
  }
}
