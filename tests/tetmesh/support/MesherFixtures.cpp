/*
 * Builds triangle surfaces from formulas and small tables, hands them to the mesher and gathers
 * its messages. The surface builders append points, find point numbers through an index function,
 * a table or a map keyed by integer grid coordinates, and emit triangles whose corner order fixes
 * the outward side. SurfaceCasesAsText runs a supplied meshing call over the SurfaceCases list,
 * while MeshSurface and PrepareModel pass one surface on with a parameter block. Messages reach a
 * caller's TextCapture through that block or, while a MessageCapture lives, one program-wide list
 * through the global slot.
 */
#include "tests/tetmesh/support/MesherFixtures.h"

#include <cmath>
#include <map>
#include <sstream>
#include <tuple>
#include <utility>

#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/recovery/MeshAttempt.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"

namespace meshertest {

using namespace tetmesher;

int SurfaceArrays::AddPoint(double x, double y, double z) {
  xyz.insert(xyz.end(), {x, y, z});
  // The array length counts doubles, so the new point's number is a third of it less one: after
  // the first point, 3 / 3 - 1 = 0.
  return static_cast<int>(xyz.size() / 3) - 1;
}

void SurfaceArrays::Reverse() {
  // Swapping two corners flips the normal, so a second call restores the surface. Testing i + 2
  // rather than subtracting from size() keeps the unsigned arithmetic from wrapping on an empty
  // list.
  for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) std::swap(triangles[i], triangles[i + 1]);
}

namespace {

// The cube's faces with an outward normal: origin corner and two edge
// directions whose cross product points outward.
SurfaceArrays CubeFaces(int n, bool withTop) {
  SurfaceArrays s;
  // Maps a grid position to its point number, so that faces meeting at an edge or corner use the
  // same point. Without it the faces would be separate sheets with no shared edges.
  std::map<std::tuple<int, int, int>, int> index;
  // Grid coordinates 0..n on each axis, so shared points merge exactly.
  auto point = [&](int i, int j, int k) {
    const auto key = std::make_tuple(i, j, k);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    const int id = s.AddPoint(double(i) / n, double(j) / n, double(k) / n);
    index[key] = id;
    return id;
  };
  struct Face {
    int o[3], u[3], v[3];
  };
  std::vector<Face> faces = {
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},  // z = 0, normal -z
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},  // y = 0, normal -y
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},  // x = 0, normal -x
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  // x = 1, normal +x
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  // y = 1, normal +y
  };
  if (withTop) faces.push_back({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}});  // z = 1, normal +z
  for (const Face& f : faces) {
    auto grid = [&](int a, int b) {
      int c[3];
      // Scales the unit face to grid steps. With n = 3, the face x = 1 at a = 1, b = 2 gives (3,
      // 1, 2), which is the point (1, 1/3, 2/3).
      for (int d = 0; d < 3; ++d) c[d] = f.o[d] * n + f.u[d] * a + f.v[d] * b;
      return point(c[0], c[1], c[2]);
    };
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        // The four corners are looked up in this order, and new points are numbered on first use,
        // so reordering them renumbers the surface.
        const int p00 = grid(a, b), p10 = grid(a + 1, b), p01 = grid(a, b + 1), p11 = grid(a + 1, b + 1);
        // Both triangles run the same way round the square, so each has the normal u x v. The full
        // cube ends with 12 n * n triangles: 108 for n = 3.
        s.AddTriangle(p00, p10, p11);
        s.AddTriangle(p00, p11, p01);
      }
  }
  return s;
}

}  // namespace

SurfaceArrays SubdividedCube(int n) { return CubeFaces(n, true); }

// The side faces still create the points of the top rim, whose 4n edges then belong to one
// triangle each. For n = 1 that leaves 8 points and 10 triangles.
SurfaceArrays OpenBox(int n) { return CubeFaces(n, false); }

// Needs at least 2 rings and 3 segments. The poles are single points, so only rings - 1 circles
// are stored: 8 rings of 12 segments give 7 * 12 + 2 = 86 points and 168 triangles.
SurfaceArrays UvSphere(double r, int rings, int segments) {
  const double pi = 3.14159265358979323846;
  SurfaceArrays s;
  const int north = s.AddPoint(0, 0, r);
  for (int i = 1; i < rings; ++i) {
    const double theta = pi * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double phi = 2 * pi * j / segments;
      s.AddPoint(r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi), r * std::cos(theta));
    }
  }
  const int south = s.AddPoint(0, 0, -r);
  // Point 0 is the north pole, hence the leading 1. The remainder closes each circle: with 12
  // segments, ring(1, 12) is ring(1, 0), point 1.
  auto ring = [&](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
  for (int j = 0; j < segments; ++j) s.AddTriangle(north, ring(1, j), ring(1, j + 1));
  for (int i = 1; i + 1 < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      s.AddTriangle(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      s.AddTriangle(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
  // The ring corners are taken in the opposite order to the north cap, because the south cap is
  // seen from below.
  for (int j = 0; j < segments; ++j) s.AddTriangle(south, ring(rings - 1, j + 1), ring(rings - 1, j));
  return s;
}

SurfaceArrays Torus(double R, double r, int m, int k) {
  const double pi = 3.14159265358979323846;
  SurfaceArrays s;
  for (int i = 0; i < m; ++i) {
    const double u = 2 * pi * i / m;
    for (int j = 0; j < k; ++j) {
      const double v = 2 * pi * j / k;
      s.AddPoint((R + r * std::cos(v)) * std::cos(u), (R + r * std::cos(v)) * std::sin(u), r * std::sin(v));
    }
  }
  // Both indices wrap, which closes the grid around the axis and around the tube. With m = 16 and
  // k = 8, at(15, 7) is 127, the last point, and at(16, 8) is 0.
  auto at = [&](int i, int j) { return (i % m) * k + (j % k); };
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < k; ++j) {
      s.AddTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      s.AddTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  return s;
}

SurfaceArrays Tetrahedron() {
  SurfaceArrays s;
  s.AddPoint(0, 0, 0);
  s.AddPoint(1, 0, 0);
  s.AddPoint(0, 1, 0);
  s.AddPoint(0, 0, 1);
  s.AddTriangle(0, 2, 1);
  s.AddTriangle(0, 1, 3);
  s.AddTriangle(0, 3, 2);
  s.AddTriangle(1, 2, 3);
  return s;
}

SurfaceArrays Box(double lx, double ly, double lz) {
  SurfaceArrays s;
  // The bits of the point number choose the far side in x, y and z: point 5 is binary 101, so it
  // lies at (lx, 0, lz). The quad table below relies on this numbering, and its outward winding on
  // positive lengths.
  for (int k = 0; k < 8; ++k) s.AddPoint((k & 1) ? lx : 0.0, (k & 2) ? ly : 0.0, (k & 4) ? lz : 0.0);
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    s.AddTriangle(q[0], q[1], q[2]);
    s.AddTriangle(q[0], q[2], q[3]);
  }
  return s;
}

SurfaceArrays SchoenhardtPrism() {
  constexpr double kPi = 3.14159265358979323846;
  SurfaceArrays s;
  for (int i = 0; i < 3; ++i) s.AddPoint(std::cos(2 * kPi * i / 3), std::sin(2 * kPi * i / 3), 0.0);
  for (int i = 0; i < 3; ++i)
    s.AddPoint(std::cos(2 * kPi * i / 3 + kPi / 6), std::sin(2 * kPi * i / 3 + kPi / 6), 1.0);
  s.AddTriangle(0, 2, 1);
  s.AddTriangle(3, 4, 5);
  for (int i = 0; i < 3; ++i) {
    // Each side quad has its bottom corners b0, b1 and top corners t0, t1. The diagonal b0-t1
    // spans 150 degrees (0 to 150 for i = 0), while b1-t0 would span only 90. Choosing the wider
    // one makes the sides fold inwards; the other would make them bulge out.
    const int b0 = i, b1 = (i + 1) % 3, t0 = 3 + i, t1 = 3 + (i + 1) % 3;
    s.AddTriangle(b0, b1, t1);
    s.AddTriangle(b0, t1, t0);
  }
  return s;
}

SurfaceArrays TwistedPrism(int k, double height) {
  constexpr double kPi = 3.14159265358979323846;
  SurfaceArrays s;
  const int bottom = s.AddPoint(0, 0, 0);
  const int top = s.AddPoint(0, 0, height);
  for (int i = 0; i < k; ++i) {
    const double u = 2 * kPi * i / k;
    s.AddPoint(std::cos(u), std::sin(u), 0);
    s.AddPoint(std::cos(u + kPi / k), std::sin(u + kPi / k), height);
  }
  // Bottom and top points alternate after the two centres, so low gives even numbers and high odd
  // ones. The remainder closes the band: for k = 12, low(12) is low(0), point 2.
  auto low = [&](int i) { return 2 + 2 * (i % k); };
  auto high = [&](int i) { return 3 + 2 * (i % k); };
  for (int i = 0; i < k; ++i) {
    s.AddTriangle(bottom, low(i + 1), low(i));
    s.AddTriangle(top, high(i), high(i + 1));
    // The shared diagonal runs from low(i) to high(i + 1). For k = 12 a step is 30 degrees and the
    // twist 15, so it spans 45 degrees against 15 for the other diagonal.
    s.AddTriangle(low(i), low(i + 1), high(i + 1));
    s.AddTriangle(low(i), high(i + 1), high(i));
  }
  return s;
}

SurfaceArrays BumpySphere() {
  SurfaceArrays s = UvSphere(1.0, 9, 14);
  for (std::size_t i = 0; i < s.xyz.size(); i += 3) {
    double* p = &s.xyz[i];
    // The factor stays between 0.87 and 1.13, so no point reaches or crosses the centre. It is
    // computed before the loop below changes the coordinates it depends on.
    const double f = 1.0 + 0.08 * std::sin(5.0 * p[0] + 3.0 * p[1] + 2.0 * p[2]) + 0.05 * std::cos(4.0 * p[1] - 3.0 * p[2]);
    for (int k = 0; k < 3; ++k) p[k] *= f;
  }
  return s;
}

// Builds the surfaces anew on each call. The genus and the added-points flag are entered by hand,
// not derived, so a changed shape needs them checked. The names and their order also go into the
// text of SurfaceCasesAsText.
std::vector<SurfaceCase> SurfaceCases() {
  return {
      {"cube 3x3", SubdividedCube(3), 0, false},
      {"sphere", UvSphere(1.0, 8, 12), 0, false},
      {"torus", Torus(3.0, 1.0, 16, 8), 1, false},
      {"L-bracket", LBracket(), 0, false},
      {"bumpy sphere", BumpySphere(), 0, false},
      {"Schoenhardt prism", SchoenhardtPrism(), 0, true},
      {"thin slab", Box(1.0, 1.0, 0.001), 0, false},
  };
}

namespace {

// Works on its own copy and touches each third double from index 2, the z values. The factor must
// be positive: a negative one would mirror the surface and turn its normals inwards.
SurfaceArrays ScaledInZ(SurfaceArrays s, double factor) {
  for (std::size_t i = 2; i < s.xyz.size(); i += 3) s.xyz[i] *= factor;
  return s;
}

}  // namespace

std::vector<SurfaceCase> WallCases() {
  return {
      {"slab 1x1x0.1", Box(1.0, 1.0, 0.1), 0, false},
      {"12-sided prism 0.1 high", ScaledInZ(Cylinder(12), 0.1), 0, false},
      {"12-sided prism 0.2 high", ScaledInZ(Cylinder(12), 0.2), 0, false},
      {"twisted 12-sided prism 0.1 high", TwistedPrism(12, 0.1), 0, true},
      {"hexagonal prism", Cylinder(6), 0, false},
  };
}

// Visits the six sides of each solid cell and emits only those facing an empty one, so squares
// between two solid cells vanish. Two solid cells that touch only along an edge leave four squares
// on it, so filled must avoid that pattern where a manifold surface is needed.
SurfaceArrays CellUnionSurface(int nx, int ny, int nz, double h, const std::function<bool(int, int, int)>& filled) {
  SurfaceArrays s;
  std::map<std::tuple<int, int, int>, int> index;
  auto point = [&](const int c[3]) {
    const auto key = std::make_tuple(c[0], c[1], c[2]);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    const int id = s.AddPoint(c[0] * h, c[1] * h, c[2] * h);
    index[key] = id;
    return id;
  };
  const int n[3] = {nx, ny, nz};
  // Cells outside the grid count as empty, which closes the surface at the grid's border. The
  // range test comes first, so filled is asked only about cells inside the grid.
  auto solid = [&](const int c[3]) {
    for (int d = 0; d < 3; ++d)
      if (c[d] < 0 || c[d] >= n[d]) return false;
    return filled(c[0], c[1], c[2]);
  };
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nz; ++k) {
        const int cell[3] = {i, j, k};
        if (!solid(cell)) continue;
        for (int axis = 0; axis < 3; ++axis)
          for (int side = 0; side < 2; ++side) {
            int next[3] = {i, j, k};
            next[axis] += side == 0 ? -1 : 1;
            if (solid(next)) continue;
            // The square on that side, walked so that its normal points out.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            int corner[4][3];
            // The steps walk the square as (0,0), (1,0), (1,1), (0,1) in u and v. As u, v and axis
            // follow in cyclic order, this walk has its normal along +axis. For cell (0, 0, 0),
            // axis 0 and side 1 the corners are (1,0,0), (1,1,0), (1,1,1), (1,0,1).
            const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
            for (int q = 0; q < 4; ++q) {
              corner[q][0] = i;
              corner[q][1] = j;
              corner[q][2] = k;
              corner[q][axis] += side;
              corner[q][u] += du[q];
              corner[q][v] += dv[q];
            }
            int id[4];
            for (int q = 0; q < 4; ++q) id[q] = point(corner[q]);
            if (side == 1) {
              s.AddTriangle(id[0], id[1], id[2]);
              s.AddTriangle(id[0], id[2], id[3]);
            } else {
              // On the low side the outward normal is -axis, so the last two corners of each
              // triangle are swapped.
              s.AddTriangle(id[0], id[2], id[1]);
              s.AddTriangle(id[0], id[3], id[2]);
            }
          }
      }
  return s;
}

SurfaceArrays LBracket() {
  // The cubes (i, j, 0) of a 3 x 3 layer with i = 0 or j = 0.
  return CellUnionSurface(3, 3, 1, 1.0 / 3.0, [](int i, int j, int k) { return k == 0 && (i == 0 || j == 0); });
}

SurfaceArrays Cylinder(int k) {
  const double pi = 3.14159265358979323846;
  SurfaceArrays s;
  const int bottom = s.AddPoint(0, 0, 0);
  const int top = s.AddPoint(0, 0, 1);
  for (int i = 0; i < k; ++i) {
    const double u = 2 * pi * i / k;
    s.AddPoint(std::cos(u), std::sin(u), 0);
    s.AddPoint(std::cos(u), std::sin(u), 1);
  }
  auto low = [&](int i) { return 2 + 2 * (i % k); };
  auto high = [&](int i) { return 3 + 2 * (i % k); };
  for (int i = 0; i < k; ++i) {
    // The cap triangles run in opposite directions round their centres, the bottom one facing down
    // and the top one up. The numbering is the same as in TwistedPrism.
    s.AddTriangle(bottom, low(i + 1), low(i));
    s.AddTriangle(top, high(i), high(i + 1));
    s.AddTriangle(high(i), low(i), low(i + 1));
    s.AddTriangle(high(i), low(i + 1), high(i + 1));
  }
  return s;
}

namespace {

// A gear of 24 teeth with a bore, extruded along z, as a closed grid of 192
// angles by a cross-section loop: up the tooth outline at `levels` heights,
// inwards along the top through the cap rings, down the bore, outwards along
// the bottom. Each grid quad is split along one diagonal, or along both in
// turn (a chequer) when alternate.
struct GearShape {
  // The rings must increase and lie strictly between the bore and the smallest outline radius, or
  // the caps would fold over themselves. At least two levels are needed, since the height is
  // divided by levels - 1.
  double bore, height;
  std::vector<double> rings;  // Cap rings from the bore outwards.
  int levels;
  double outline[8];  // Outline radius at the eight samples of a tooth.
  bool alternate;
};

SurfaceArrays MakeGear(const GearShape& g) {
  const double pi = 3.14159265358979323846;
  const int samples = 192, teeth = 24;
  // 192 / 24 = 8 samples for each tooth, which must match the length of outline because i %
  // perTooth indexes it.
  const int perTooth = samples / teeth;
  // A radius below zero stands for the outline.
  struct ProfilePoint {
    double radius, z;
  };
  auto level = [&](int l) { return g.height * l / (g.levels - 1); };
  std::vector<ProfilePoint> profile;
  for (int l = 0; l < g.levels; ++l) profile.push_back({-1, level(l)});
  for (auto r = g.rings.rbegin(); r != g.rings.rend(); ++r) profile.push_back({*r, g.height});
  for (int l = g.levels - 1; l >= 0; --l) profile.push_back({g.bore, level(l)});
  for (double r : g.rings) profile.push_back({r, 0.0});
  // The loop holds twice the levels plus twice the rings: 2 * 3 + 2 * 6 = 18 for Gear and 2 * 4 +
  // 2 * 5 = 18 for GearOfFourLevels, hence 192 * 18 = 3,456 points for both.
  const int k = static_cast<int>(profile.size());
  SurfaceArrays s;
  for (int i = 0; i < samples; ++i) {
    const double u = 2 * pi * i / samples;
    for (const ProfilePoint& p : profile) {
      const double radius = p.radius < 0 ? g.outline[i % perTooth] : p.radius;
      s.AddPoint(radius * std::cos(u), radius * std::sin(u), p.z);
    }
  }
  // Wrapping j joins the last bottom ring to the foot of the outline, and wrapping i joins the
  // last angle to the first.
  auto at = [&](int i, int j) { return (i % samples) * k + (j % k); };
  for (int i = 0; i < samples; ++i)
    for (int j = 0; j < k; ++j) {
      // Only the inner diagonal changes, so neighbouring quads still share their edges and both
      // splits face outwards. The sample count and k are both even, so the chequer continues
      // unbroken across the two wraps.
      if (g.alternate && (i + j) % 2 == 1) {
        s.AddTriangle(at(i, j), at(i + 1, j), at(i, j + 1));
        s.AddTriangle(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
      } else {
        s.AddTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
        s.AddTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
      }
    }
  return s;
}

}  // namespace

SurfaceArrays Gear() {
  const double root = 0.034, flank = 0.037, tip = 0.040;
  return MakeGear({0.010, 0.010, {0.0135, 0.017, 0.0205, 0.024, 0.0275, 0.031}, 3,
                   {root, root, flank, tip, tip, tip, flank, root}, false});
}

SurfaceArrays GearOfFourLevels() {
  const double root = 0.032, flank = 0.035, tip = 0.038, bore = 0.010;
  // Five rings evenly spaced from a sixth of the way out to five sixths.
  const double inner = bore + (root - bore) / 6, outer = bore + (root - bore) * 5 / 6;
  std::vector<double> rings;
  // With root 0.032 and bore 0.010 the gap is 0.022, so the rings run from about 0.01367 to
  // 0.02833 in steps of about 0.00367, the same distance that separates them from the bore and the
  // root.
  for (int r = 0; r < 5; ++r) rings.push_back(inner + (outer - inner) * r / 4);
  return MakeGear({bore, 0.010, rings, 4, {root, root, flank, tip, tip, flank, root, root}, true});
}

TetMesherNode* AddNode(TetMesherModel* model, double x, double y, double z, int id) {
  const double xyz[3] = {x, y, z};
  return TetMesherCreateNode(model, xyz, id);
}

TetMesherTetra* AddTetra(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* c,
                         TetMesherNode* d) {
  // The order of the nodes sets the sign of the volume, and nothing here corrects it; see
  // FiveTetraCube for an order to follow.
  TetMesherNode* const nodes[4] = {a, b, c, d};
  return TetMesherAddTetra(model, nodes, 0, TetMesherNewTetra(model));
}

std::vector<TetMesherNode*> FiveTetraCube(TetMesherModel* model) {
  // The y bit is reversed compared with Box: corner 0 is at y = 1 and corner 2 at the origin.
  const double corners[8][3] = {{0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0},
                                {0, 1, 1}, {1, 1, 1}, {0, 0, 1}, {1, 0, 1}};
  std::vector<TetMesherNode*> n;
  for (int i = 0; i < 8; ++i) n.push_back(AddNode(model, corners[i][0], corners[i][1], corners[i][2], i));
  // The second entry is the central tetrahedron 0, 3, 5, 6 with volume 1/3; the others cut off
  // corners 4, 2, 1 and 7 with 1/6 each, which fills the cube. In each, (b - a) . ((c - a) x (d -
  // a)) is negative, and swapping two nodes would break that common orientation.
  const int tets[5][4] = {{0, 4, 5, 6}, {3, 0, 5, 6}, {2, 0, 3, 6}, {0, 1, 3, 5}, {5, 3, 6, 7}};
  for (const auto& t : tets) AddTetra(model, n[t[0]], n[t[1]], n[t[2]], n[t[3]]);
  return n;
}

SurfaceArrays SoftCorner(double bend, double height, double drop) {
  SurfaceArrays s;
  // The points are created in this order because callers address the first four by number. Bend
  // must be positive: at zero, N lies on the line through P0 and P1 and their bottom triangle has
  // no area.
  const int n = s.AddPoint(0.5, -bend, -drop), p0 = s.AddPoint(1.0 / 3, 0, 0), p1 = s.AddPoint(2.0 / 3, 0, 0);
  const int y = s.AddPoint(0.5, 0, height), m = s.AddPoint(0.5, 0.5, 0);
  const int a = s.AddPoint(0, 0, 0), b = s.AddPoint(1, 0, 0), c = s.AddPoint(1, 0, 1),
            d = s.AddPoint(0, 0, 1);
  const int e = s.AddPoint(0, 1, 0), f = s.AddPoint(1, 1, 0), g = s.AddPoint(1, 1, 1),
            h = s.AddPoint(0, 1, 1);
  // Each triangle is listed with its outward normal and turned to match it.
  auto add = [&s](int u, int v, int w, double nx, double ny, double nz) {
    // These pointers stay valid because add appends only to the triangle list; adding a point here
    // could move the coordinates.
    const double* pu = &s.xyz[3 * u];
    const double* pv = &s.xyz[3 * v];
    const double* pw = &s.xyz[3 * w];
    const double e1[3] = {pv[0] - pu[0], pv[1] - pu[1], pv[2] - pu[2]};
    const double e2[3] = {pw[0] - pu[0], pw[1] - pu[1], pw[2] - pu[2]};
    const double cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
    if (cross[0] * nx + cross[1] * ny + cross[2] * nz > 0)
      s.AddTriangle(u, v, w);
    else
      s.AddTriangle(u, w, v);
  };
  // Bottom: the corner triangle at N, then a fan around its centre M.
  add(n, p0, p1, 0, 0, -1);
  // The outline repeats its first point to close the fan. It passes straight from P0 to P1, while
  // the front outline goes through N; the triangle N, P0, P1 fills the gap between them.
  const int bottom[7] = {a, p0, p1, b, f, e, a};
  for (int i = 0; i < 6; ++i) add(bottom[i], bottom[i + 1], m, 0, 0, -1);
  // Front: a fan around Y through N.
  const int front[8] = {a, p0, n, p1, b, c, d, a};
  for (int i = 0; i < 7; ++i) add(front[i], front[i + 1], y, 0, -1, 0);
  add(e, f, g, 0, 1, 0);
  add(e, g, h, 0, 1, 0);
  add(a, e, h, -1, 0, 0);
  add(a, h, d, -1, 0, 0);
  add(b, f, g, 1, 0, 0);
  add(b, g, c, 1, 0, 0);
  add(d, c, g, 0, 0, 1);
  add(d, g, h, 0, 0, 1);
  return s;
}

std::string SurfaceCasesAsText(const MeshCall& mesh) {
  std::ostringstream out;
  // Seventeen significant digits tell any two different doubles apart, so equal text means equal
  // coordinates.
  out.precision(17);
  for (const SurfaceCase& f : SurfaceCases()) {
    std::vector<double> coordinates;
    std::vector<int> indices;
    // A failed case does not stop the run: its result is written as 0, followed by whatever the
    // call left in the two lists, which start empty for each case.
    out << f.name << ' ' << mesh(f.surface, coordinates, indices) << '\n';
    for (double v : coordinates) out << v << ' ';
    out << '\n';
    for (int i : indices) out << i << ' ';
    out << '\n';
  }
  return out.str();
}

bool MeshSurface(const SurfaceArrays& s, TetMesherParams* params, std::vector<double>& coordinates,
                 std::vector<int>& indices) {
  // The lengths passed are counts of doubles and indices, not of points and triangles: Tetrahedron
  // passes 12 and 12.
  return GenerateTetMesh(static_cast<int>(s.xyz.size()), s.xyz.data(), static_cast<int>(s.triangles.size()),
                         s.triangles.data(), params, coordinates, indices);
}

TetMesherModel* PrepareModel(const SurfaceArrays& s, TetMesherParams* params) {
  TetMesherModel* model =
      TetMesherBuildModel(static_cast<int>(s.xyz.size()), s.xyz.data(), static_cast<int>(s.triangles.size()),
                          s.triangles.data(), params);
  if (model == nullptr) return nullptr;
  RemoveOrphanNodes(model);
  model->surface->linked = 1;
  ComputeBoundaryEdgeStats(model->surface);
  UpdateTriangleShapes(model);
  ComputeSurfaceCentroid(model->surface);
  OrientSurfaceOutward(model->surface);
  // This changes the caller's block, so the setting persists if the block is used again. On the
  // null return above it is not reached.
  params->noPerturbation = 1;
  return model;
}

std::vector<std::string>& CapturedMessages() {
  // Created on the first call and shared by the whole program, so the messages can still be read
  // after a capture has ended.
  static std::vector<std::string> messages;
  return messages;
}

void RecordMessage(const char* text, void*) { CapturedMessages().push_back(text); }

MessageCapture::MessageCapture() {
  // The list is emptied before the slot is set, so a capture starts without messages from an
  // earlier one. Captures must not overlap: a second would empty the first one's record, and its
  // end would clear the slot for both.
  CapturedMessages().clear();
  TetMesherGlobalSlots().message = RecordMessage;
}

MessageCapture::~MessageCapture() { TetMesherGlobalSlots().message = nullptr; }

int MessageCapture::Count(const std::string& prefix) {
  int n = 0;
  // Searching backwards from position 0 can match only at the start of the text, so a prefix found
  // later in a message does not count.
  for (const std::string& m : CapturedMessages()) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

namespace {

// The data pointer must be the TextCapture set as callbackData. Both callbacks of QualityParams
// come here, so their texts are joined in order of arrival with no separator added.
void AppendText(const char* text, void* data) { static_cast<TextCapture*>(data)->messages += text; }

}  // namespace

tetmesher::TetMesherParams QualityParams(TextCapture* capture, int repair, int qualityPasses, int verbose) {
  tetmesher::TetMesherParams params;
  // The defaults are filled in first so that the settings below are the ones that stand.
  tetmesher::FillTetMesherParams(&params, 1.0);
  params.repairSurface = repair;
  // The two flags move together: a nonzero qualityPasses clears both, and zero sets both.
  params.noQualityPasses = qualityPasses ? 0 : 1;
  params.meshOnly = qualityPasses ? 0 : 1;
  params.thicknessRefinement = 0;
  params.verbose = verbose;
  params.messageCallback = AppendText;
  params.recoveryReportCallback = AppendText;
  // The block keeps only this pointer, so capture must outlive each meshing run that uses the
  // block or a copy of it.
  params.callbackData = capture;
  return params;
}

}  // namespace meshertest
