// Gears of 24 teeth with a bore, extruded along z, built from settings, run
// through one meshing path and checked, for comparing builds on gears other
// than the fixture's.
//
//   gear_variants_bench <core | deck | write> [key=value ...] [out.vtp]
//
// The surface is a closed grid of 192 angles by a cross-section loop: the
// tooth outline at `levels` heights, the top cap's `rings` concentric rings
// from the outline inwards, the bore at `levels` heights, and the bottom
// cap's rings outwards. Keys (lengths in metres):
//   levels=3 rings=6 bore=0.010 root=0.034 flank=0.037 tip=0.040
//   height=0.010 z0=0 inner=<first ring radius, default between bore and
//   root> outer=<last ring radius> pattern=RRFTTTFR (the outline's circle at
//   each of the eight samples of a tooth: R root, F flank, T tip)
//   split=fixed|alternate|other (the diagonal of each grid quad)
//   phase=0 (the angle of sample 0, in samples)
//   float=0 (1: every coordinate rounded to single precision)
//   refine=1 (deck: 0 leaves the Delaunay stage's tetrahedra unrefined)
//   quadratic=1 (deck: 0 asks for 4-node tetrahedra)
//
// core: GenerateTetMesh with surface repair and quality passes off.
// deck: vtkExtTetMeshFilter set up as the Nastran deck sets it; prints the
//   boundary corner nodes that are not input points, the boundary's area and
//   volume and the tetrahedra's volume against the input's, and the boundary
//   faces that are no input triangle (flat flips make some). Exit status 3
//   when a boundary node is not an input point.
// write: the surface as XML poly data with double points (for
//   mesh_paths_bench).
//
// The gear of four levels of the mesher fixtures is
//   levels=4 rings=5 split=alternate root=0.032 flank=0.035 tip=0.038
//   pattern=RRFTTFRR
#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLPolyDataWriter.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

// The headers' older places too, so that the same file builds against an
// older tree for comparison.
#if __has_include("tetmesh/mesher/GenerateTetMesh.h")
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/records/TetMesherParams.h"
#else
#include "tetmesh/core/GenerateTetMesh.h"
#include "tetmesh/core/TetMesherParams.h"
#endif
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

struct Settings {
  int levels = 3, rings = 6;
  double bore = 0.010, root = 0.034, flank = 0.037, tip = 0.040, height = 0.010, z0 = 0.0;
  double inner = -1, outer = -1, phase = 0;
  std::string pattern = "RRFTTTFR", split = "fixed";
  bool single = false, refine = true, quadratic = true;
};

struct Surface {
  std::vector<double> xyz;
  std::vector<int> tri;
};

Surface MakeGear(const Settings& g) {
  const double pi = 3.14159265358979323846;
  const int samples = 192, perTooth = 8;
  std::vector<double> ringRadius;
  const double inner = g.inner > 0 ? g.inner : g.bore + (g.root - g.bore) / (g.rings + 1);
  const double outer = g.outer > 0 ? g.outer : g.bore + (g.root - g.bore) * g.rings / (g.rings + 1);
  for (int r = 0; r < g.rings; ++r)
    ringRadius.push_back(g.rings == 1 ? inner : inner + (outer - inner) * r / (g.rings - 1));
  struct P {
    double radius, z;
  };
  std::vector<P> profile;
  auto level = [&](int l) { return g.z0 + g.height * l / (g.levels - 1); };
  for (int l = 0; l < g.levels; ++l) profile.push_back({-1, level(l)});
  for (int r = g.rings - 1; r >= 0; --r) profile.push_back({ringRadius[r], level(g.levels - 1)});
  for (int l = g.levels - 1; l >= 0; --l) profile.push_back({g.bore, level(l)});
  for (int r = 0; r < g.rings; ++r) profile.push_back({ringRadius[r], level(0)});
  const int k = static_cast<int>(profile.size());
  Surface s;
  for (int i = 0; i < samples; ++i) {
    const double u = 2 * pi * (i + g.phase) / samples;
    const char c = g.pattern[i % perTooth];
    const double outline = c == 'T' ? g.tip : c == 'F' ? g.flank : g.root;
    for (const P& p : profile) {
      const double radius = p.radius < 0 ? outline : p.radius;
      double q[3] = {radius * std::cos(u), radius * std::sin(u), p.z};
      // As a file of single-precision points (STL) would give them back.
      if (g.single)
        for (double& v : q) v = static_cast<float>(v);
      s.xyz.insert(s.xyz.end(), {q[0], q[1], q[2]});
    }
  }
  auto at = [&](int i, int j) { return (i % samples) * k + (j % k); };
  for (int i = 0; i < samples; ++i)
    for (int j = 0; j < k; ++j) {
      const bool other = g.split == "other" || (g.split == "alternate" && (i + j) % 2 == 1);
      if (!other) {
        s.tri.insert(s.tri.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        s.tri.insert(s.tri.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      } else {
        s.tri.insert(s.tri.end(), {at(i, j), at(i + 1, j), at(i, j + 1)});
        s.tri.insert(s.tri.end(), {at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    }
  return s;
}

vtkSmartPointer<vtkPolyData> ToPolyData(const Surface& s) {
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (std::size_t i = 0; i < s.xyz.size() / 3; ++i) points->InsertNextPoint(&s.xyz[3 * i]);
  vtkNew<vtkCellArray> polys;
  for (std::size_t t = 0; t < s.tri.size() / 3; ++t) {
    const vtkIdType ids[3] = {s.tri[3 * t], s.tri[3 * t + 1], s.tri[3 * t + 2]};
    polys->InsertNextCell(3, ids);
  }
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(points);
  poly->SetPolys(polys);
  return poly;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Area and six times the enclosed volume of triangles given by corners.
void AreaVolume(const std::vector<std::array<std::array<double, 3>, 3>>& tris, double& area, double& volume) {
  area = volume = 0;
  for (const auto& t : tris) {
    const double e1[3] = {t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
    const double e2[3] = {t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
    const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    area += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    volume += (t[0][0] * c[0] + t[0][1] * c[1] + t[0][2] * c[2]) / 6.0;
  }
}

int RunDeck(const Surface& s, bool refine, bool quadratic) {
  vtkSmartPointer<vtkPolyData> surface = ToPolyData(s);
  double sum = 0;
  const std::size_t nt = s.tri.size() / 3;
  for (std::size_t t = 0; t < nt; ++t) {
    double longest = 0;
    for (int e = 0; e < 3; ++e) {
      const double* a = &s.xyz[3 * s.tri[3 * t + e]];
      const double* b = &s.xyz[3 * s.tri[3 * t + (e + 1) % 3]];
      longest = std::max(longest, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
    }
    sum += longest;
  }
  const auto start = std::chrono::steady_clock::now();
  vtkNew<vtkExtTetMeshFilter> filter;
  filter->SetMeshSize(sum / nt);
  filter->SetRemoveOutsideTetras(true);
  filter->SetNumberOfLayers(1);
  filter->RefineMesh = refine;
  filter->SetLayerSpacingFactor(0.75);
  filter->QuadraticOutput = quadratic;
  filter->SetInputData(surface);
  filter->Update();
  const double seconds = Since(start);
  vtkUnstructuredGrid* grid = vtkUnstructuredGrid::SafeDownCast(filter->GetOutputDataObject(0));
  const long cells = grid ? static_cast<long>(grid->GetNumberOfCells()) : 0;
  std::printf("deck: %.3f s, %ld elements, %s, %d missing, %d left out\n", seconds, cells,
              filter->GetRefined() ? "refined" : "not refined", filter->GetMissingBoundaryTriangles(),
              filter->GetPointsLeftOut());
  if (!grid || cells == 0) return 1;
  // Boundary faces: faces of the corner tetrahedra held once.
  std::map<std::array<vtkIdType, 3>, std::pair<int, std::array<vtkIdType, 3>>> faces;
  double tetVolume = 0;
  for (vtkIdType c = 0; c < grid->GetNumberOfCells(); ++c) {
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    grid->GetCellPoints(c, n, ids);
    if (n < 4) continue;
    {
      double p[4][3];
      for (int k = 0; k < 4; ++k) grid->GetPoint(ids[k], p[k]);
      const double a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const double b[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      const double c[3] = {p[3][0] - p[0][0], p[3][1] - p[0][1], p[3][2] - p[0][2]};
      tetVolume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                    a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0;
    }
    const int f[4][3] = {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1}};
    for (const auto& q : f) {
      std::array<vtkIdType, 3> key = {ids[q[0]], ids[q[1]], ids[q[2]]};
      std::array<vtkIdType, 3> ordered = key;
      std::sort(key.begin(), key.end());
      auto& e = faces[key];
      ++e.first;
      e.second = ordered;
    }
  }
  // The output's points may differ from the input's by rounding: a node
  // matches an input point within 1e-6 of the surface's size.
  double scale = 0;
  for (double v : s.xyz) scale = std::max(scale, std::fabs(v));
  const double tolerance = 1e-6 * scale, cell = 10 * tolerance;
  std::map<std::array<long, 3>, std::vector<int>> input;
  auto key = [&](const double* p) {
    return std::array<long, 3>{long(std::floor(p[0] / cell)), long(std::floor(p[1] / cell)), long(std::floor(p[2] / cell))};
  };
  for (std::size_t i = 0; i < s.xyz.size() / 3; ++i) input[key(&s.xyz[3 * i])].push_back(static_cast<int>(i));
  auto inputIndex = [&](const double* p) {
    const std::array<long, 3> k = key(p);
    for (long dx = -1; dx <= 1; ++dx)
      for (long dy = -1; dy <= 1; ++dy)
        for (long dz = -1; dz <= 1; ++dz) {
          auto it = input.find({k[0] + dx, k[1] + dy, k[2] + dz});
          if (it == input.end()) continue;
          for (int i : it->second) {
            const double* q = &s.xyz[3 * i];
            if (std::fabs(p[0] - q[0]) <= tolerance && std::fabs(p[1] - q[1]) <= tolerance &&
                std::fabs(p[2] - q[2]) <= tolerance)
              return i;
          }
        }
    return -1;
  };
  std::set<std::array<int, 3>> inputFaces, outputFaces;
  for (std::size_t t = 0; t < nt; ++t) {
    std::array<int, 3> f = {s.tri[3 * t], s.tri[3 * t + 1], s.tri[3 * t + 2]};
    std::sort(f.begin(), f.end());
    inputFaces.insert(f);
  }
  std::set<vtkIdType> off;
  std::vector<std::array<std::array<double, 3>, 3>> boundary, inputTris;
  for (const auto& f : faces) {
    if (f.second.first != 1) continue;
    std::array<std::array<double, 3>, 3> t;
    std::array<int, 3> face;
    for (int v = 0; v < 3; ++v) {
      grid->GetPoint(f.second.second[v], t[v].data());
      face[v] = inputIndex(t[v].data());
      if (face[v] < 0) off.insert(f.second.second[v]);
    }
    std::sort(face.begin(), face.end());
    outputFaces.insert(face);
    boundary.push_back(t);
  }
  for (std::size_t t = 0; t < nt; ++t) {
    std::array<std::array<double, 3>, 3> q;
    for (int v = 0; v < 3; ++v)
      for (int d = 0; d < 3; ++d) q[v][d] = s.xyz[3 * s.tri[3 * t + v] + d];
    inputTris.push_back(q);
  }
  double a0, v0, a1, v1;
  AreaVolume(inputTris, a0, v0);
  AreaVolume(boundary, a1, v1);
  std::printf("deck boundary: %zu faces, %zu nodes off the input, area %.3g, volume %.3g (relative)\n",
              boundary.size(), off.size(), std::fabs(a1 - a0) / a0, std::fabs(std::fabs(v1) - std::fabs(v0)) / std::fabs(v0));
  std::printf("deck tetrahedra: volume %.3g from the input's (relative)\n", std::fabs(std::fabs(tetVolume) - std::fabs(v0)) / std::fabs(v0));
  int notInput = 0;
  for (const auto& f : outputFaces) notInput += inputFaces.count(f) == 0;
  std::printf("deck boundary: %d faces that are no input triangle\n", notInput);
  int shown = 0;
  for (vtkIdType id : off) {
    if (++shown > 5) break;
    double p[3];
    grid->GetPoint(id, p);
    std::printf("  off: %.6g %.6g %.6g (radius %.6g)\n", p[0], p[1], p[2], std::hypot(p[0], p[1]));
  }
  return off.empty() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gear_variants_bench <core | deck | write> [key=value ...] [out.vtp]\n");
    return 2;
  }
  const std::string mode = argv[1];
  Settings g;
  std::string out;
  for (int i = 2; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (!eq) {
      out = argv[i];
      continue;
    }
    const std::string key(argv[i], eq - argv[i]);
    const char* v = eq + 1;
    if (key == "levels") g.levels = std::atoi(v);
    else if (key == "rings") g.rings = std::atoi(v);
    else if (key == "bore") g.bore = std::atof(v);
    else if (key == "root") g.root = std::atof(v);
    else if (key == "flank") g.flank = std::atof(v);
    else if (key == "tip") g.tip = std::atof(v);
    else if (key == "height") g.height = std::atof(v);
    else if (key == "z0") g.z0 = std::atof(v);
    else if (key == "inner") g.inner = std::atof(v);
    else if (key == "outer") g.outer = std::atof(v);
    else if (key == "phase") g.phase = std::atof(v);
    else if (key == "pattern") g.pattern = v;
    else if (key == "split") g.split = v;
    else if (key == "float") g.single = std::atoi(v) != 0;
    else if (key == "refine") g.refine = std::atoi(v) != 0;
    else if (key == "quadratic") g.quadratic = std::atoi(v) != 0;
    else {
      std::fprintf(stderr, "unknown key %s\n", key.c_str());
      return 2;
    }
  }
  const Surface s = MakeGear(g);
  const long points = static_cast<long>(s.xyz.size() / 3), triangles = static_cast<long>(s.tri.size() / 3);
  std::printf("gear: %ld points, %ld triangles, Euler %ld\n", points, triangles, points - triangles * 3 / 2 + triangles);
  if (mode == "write") {
    vtkNew<vtkXMLPolyDataWriter> writer;
    writer->SetFileName(out.c_str());
    writer->SetInputData(ToPolyData(s));
    writer->SetDataModeToBinary();
    return writer->Write() == 1 ? 0 : 2;
  }
  if (mode == "deck") return RunDeck(s, g.refine, g.quadratic);
  if (mode == "core") {
    tetmesher::TetMesherParams params;
    tetmesher::FillTetMesherParams(&params, 1.0);
    params.repairSurface = 0;
    params.noQualityPasses = 1;
    params.meshOnly = 1;
    std::vector<double> coordinates;
    std::vector<int> indices;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = tetmesher::GenerateTetMesh(static_cast<int>(s.xyz.size()), s.xyz.data(), static_cast<int>(s.tri.size()),
                                               s.tri.data(), &params, coordinates, indices);
    std::printf("core: %.3f s, %s, %zu tetrahedra, %zu points", Since(start), ok ? "ok" : "failed",
                indices.size() / 4, coordinates.size() / 3);
    if (!ok) std::printf(" (error kind %d)", tetmesher::TetMesherLastErrorKind());
    std::printf("\n");
    return ok ? 0 : 1;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
