/*
 * Compares a generated tetrahedral mesh with the closed surface it came from and collects the
 * differences as text. The checks run from cheap to derived: array shape and indices first, then
 * points, volumes and faces, then the boundary that remains once shared faces are discounted. That
 * boundary must be a closed manifold of the given genus, cover the input triangles by area with
 * the same orientation, and enclose the same volume. If no points were added, it must also match
 * the input's triangles up to swapped diagonals. Only malformed arrays or a bad index end the run
 * early.
 */
#include "tests/tetmesh/support/MeshOutputCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "tetmesh/records/TetMesherKernel.h"

namespace meshertest {

namespace {

using P3 = std::array<double, 3>;

P3 Point(const std::vector<double>& xyz, int i) { return {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]}; }

P3 Minus(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 CrossP(const P3& a, const P3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double DotP(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Len(const P3& a) { return std::sqrt(DotP(a, a)); }

double Area(const P3& a, const P3& b, const P3& c) { return 0.5 * Len(CrossP(Minus(b, a), Minus(c, a))); }

// Sorting makes the key independent of orientation and of the starting node, so the two tetrahedra
// on a face arrive at the same key.
std::array<int, 3> SortedFace(int a, int b, int c) {
  std::array<int, 3> f{a, b, c};
  std::sort(f.begin(), f.end());
  return f;
}

// Whether p lies in the triangle a, b, c (plane distance and barycentric
// coordinates within tolerance relative to the triangle's size).
bool InTriangle(const P3& p, const P3& a, const P3& b, const P3& c) {
  const P3 n = CrossP(Minus(b, a), Minus(c, a));
  const double n2 = DotP(n, n);
  // A triangle without area contains nothing, and leaving here also avoids the divisions by n2
  // below.
  if (n2 == 0.0) return false;
  const double scale = std::max({Len(Minus(b, a)), Len(Minus(c, a)), Len(Minus(c, b))});
  // The dot product divided by the normal's length is the distance from the plane. It is measured
  // against the longest side, so the test does not depend on the model's units.
  if (std::fabs(DotP(Minus(p, a), n)) / std::sqrt(n2) > 1e-9 * scale) return false;
  // u is the weight of a and v that of b, each a ratio of signed areas: p = a gives u = 1 and v =
  // 0, and the centroid gives a third for each. The small slack lets points on an edge count as
  // inside both triangles there.
  const double u = DotP(CrossP(Minus(c, b), Minus(p, b)), n) / n2;
  const double v = DotP(CrossP(Minus(a, c), Minus(p, c)), n) / n2;
  const double w = 1.0 - u - v;
  const double eps = 1e-9;
  return u >= -eps && v >= -eps && w >= -eps;
}

}  // namespace

MeshOutputReport CheckMeshOutput(const SurfaceArrays& input, int genus, const std::vector<double>& coordinates,
                                 const std::vector<int>& indices) {
  MeshOutputReport r;
  auto problem = [&](const std::string& text) {
    // The list stops at 20 entries, so a badly broken mesh does not flood the output. An empty
    // list still means that no check failed.
    if (r.problems.size() < 20) r.problems.push_back(text);
  };
  if (coordinates.size() % 3 != 0 || indices.size() % 4 != 0 || indices.empty()) {
    problem("malformed output");
    return r;
  }
  const int np = static_cast<int>(coordinates.size() / 3);
  const int nt = static_cast<int>(indices.size() / 4);
  // Points: dense, all used, distinct, inputs present bit for bit.
  std::vector<int> used(np, 0);
  for (int i : indices) {
    if (i < 0 || i >= np) {
      problem("index out of range");
      // Later steps use the indices to read coordinates, so one out of range ends the check.
      return r;
    }
    used[i] = 1;
  }
  for (int i = 0; i < np; ++i)
    if (!used[i]) problem("point " + std::to_string(i) + " unused");
  std::set<P3> points;
  for (int i = 0; i < np; ++i)
    if (!points.insert(Point(coordinates, i)).second) problem("two equal points");
  std::set<P3> inputs;
  for (std::size_t i = 0; i * 3 < input.xyz.size(); ++i) {
    const P3 p = Point(input.xyz, static_cast<int>(i));
    inputs.insert(p);
    if (points.count(p) == 0) problem("input point " + std::to_string(i) + " missing");
  }
  // Both sets hold distinct coordinates, so this counts positions that are new in the output.
  for (const P3& p : points)
    if (inputs.count(p) == 0) ++r.addedPoints;

  // Volumes and faces.
  double volume = 0.0;
  std::map<std::array<int, 3>, int> faceCount;
  std::map<std::array<int, 3>, std::array<int, 3>> orientedBoundary;
  std::set<std::pair<int, int>> edges;
  // Row k is the face opposite node k. The rows run through each edge of the tetrahedron once in
  // either direction, so the four faces are oriented consistently.
  static const int kFaces[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};
  for (int t = 0; t < nt; ++t) {
    const int* q = &indices[4 * t];
    const P3 a = Point(coordinates, q[0]), b = Point(coordinates, q[1]), c = Point(coordinates, q[2]),
             d = Point(coordinates, q[3]);
    const double v = tetmesher::TetraSignedVolume(a.data(), b.data(), c.data(), d.data());
    // Written as a negation so that a volume that is not a number is reported as well.
    if (!(v > 0.0)) problem("tetrahedron " + std::to_string(t) + " has volume " + std::to_string(v));
    volume += v;
    for (const auto& f : kFaces) {
      const auto key = SortedFace(q[f[0]], q[f[1]], q[f[2]]);
      ++faceCount[key];
      // A later tetrahedron overwrites the order stored for a shared face. This does no harm,
      // since the order is read only for faces counted once.
      orientedBoundary[key] = {q[f[0]], q[f[1]], q[f[2]]};
    }
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) edges.insert({std::min(q[i], q[j]), std::max(q[i], q[j])});
  }
  std::vector<std::array<int, 3>> boundary;
  for (const auto& [key, count] : faceCount) {
    if (count > 2) problem("face shared by more than two tetrahedra");
    if (count == 1) boundary.push_back(orientedBoundary[key]);
  }
  r.boundaryTriangles = static_cast<int>(boundary.size());
  // A single tetrahedron gives 4 - 6 + 4 - 1 = 1, the value for genus 0; a solid torus gives 0.
  const long euler = static_cast<long>(np) - static_cast<long>(edges.size()) +
                     static_cast<long>(faceCount.size()) - static_cast<long>(nt);
  if (euler != 1 - genus) problem("V - E + F - T = " + std::to_string(euler));

  // The boundary: a closed 2-manifold of the input's genus.
  std::map<std::pair<int, int>, int> directed;
  std::set<int> boundaryPoints;
  for (const auto& f : boundary)
    for (int k = 0; k < 3; ++k) {
      ++directed[{f[k], f[(k + 1) % 3]}];
      boundaryPoints.insert(f[k]);
    }
  // On a closed, consistently oriented surface each directed edge occurs once and its reverse
  // occurs too. A hole leaves an edge without its reverse, and a third triangle on an edge repeats
  // a direction.
  for (const auto& [e, count] : directed)
    if (count != 1 || directed.count({e.second, e.first}) == 0) problem("boundary not a closed manifold");
  // Each edge is stored in both directions, hence the halving. The surface of one tetrahedron
  // gives 4 - 6 + 4 = 2.
  const long chi = static_cast<long>(boundaryPoints.size()) - static_cast<long>(directed.size() / 2) +
                   static_cast<long>(boundary.size());
  if (chi != 2 - 2 * genus) problem("boundary Euler characteristic " + std::to_string(chi));

  // The boundary tiles the input, with the input's orientation.
  const int ni = static_cast<int>(input.triangles.size() / 3);
  std::vector<double> tiled(ni, 0.0);
  double enclosed = 0.0;
  for (int i = 0; i < ni; ++i) {
    const P3 a = Point(input.xyz, input.triangles[3 * i]), b = Point(input.xyz, input.triangles[3 * i + 1]),
             c = Point(input.xyz, input.triangles[3 * i + 2]);
    // Sums the signed volumes of the tetrahedra from the origin to each input triangle. On a
    // closed surface the parts outside the solid cancel, so the origin may lie anywhere.
    enclosed += DotP(a, CrossP(b, c)) / 6.0;
  }
  // A boundary triangle lies in one input triangle, or, where a coplanar
  // neighbouring pair had its diagonal flipped, in the union of the pair;
  // the areas are compared per triangle or per joined pair.
  std::vector<int> group(ni);
  for (int i = 0; i < ni; ++i) group[i] = i;
  auto root = [&](int i) {
    while (group[i] != i) i = group[i] = group[group[i]];
    return i;
  };
  auto corner = [&](int i, int k) { return Point(input.xyz, input.triangles[3 * i + k]); };
  auto inInput = [&](const P3& p, int i) { return InTriangle(p, corner(i, 0), corner(i, 1), corner(i, 2)); };
  for (const auto& f : boundary) {
    const P3 a = Point(coordinates, f[0]), b = Point(coordinates, f[1]), c = Point(coordinates, f[2]);
    const P3 g = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
    int owner = -1;
    // The usual case: one input triangle holds the whole boundary triangle. The search for a pair
    // below runs only if this finds none.
    for (int i = 0; i < ni && owner < 0; ++i)
      if (inInput(g, i) && inInput(a, i) && inInput(b, i) && inInput(c, i)) owner = i;
    if (owner < 0) {
      for (int i = 0; i < ni && owner < 0; ++i) {
        if (!inInput(g, i)) continue;
        for (int j = 0; j < ni && owner < 0; ++j) {
          if (j == i) continue;
          int shared = 0;
          // Counts equal corner indices; exactly two mean a common edge. It compares indices, so
          // neighbouring input triangles must share their point numbers.
          for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y) shared += input.triangles[3 * i + x] == input.triangles[3 * j + y];
          if (shared != 2) continue;
          bool inside = true;
          for (const P3* v : {&a, &b, &c}) inside = inside && (inInput(*v, i) || inInput(*v, j));
          if (!inside) continue;
          // The pair must be coplanar for its diagonal to be flipped.
          const P3 ni3 = CrossP(Minus(corner(i, 1), corner(i, 0)), Minus(corner(i, 2), corner(i, 0)));
          const P3 nj3 = CrossP(Minus(corner(j, 1), corner(j, 0)), Minus(corner(j, 2), corner(j, 0)));
          // The length of the cross product relative to both normals is the sine of the angle
          // between them. The sign of the dot product rejects a pair folded back onto itself.
          if (Len(CrossP(ni3, nj3)) > 1e-9 * Len(ni3) * Len(nj3) || DotP(ni3, nj3) <= 0.0) continue;
          owner = i;
          // The whole area is credited to i although part of it may lie in j, so the two are
          // compared as one group from here on.
          group[root(j)] = root(i);
        }
      }
    }
    if (owner < 0) {
      std::ostringstream t;
      t << "boundary triangle outside the input: (" << a[0] << "," << a[1] << "," << a[2] << ") (" << b[0] << ","
        << b[1] << "," << b[2] << ") (" << c[0] << "," << c[1] << "," << c[2] << ")";
      problem(t.str());
      // Without an owner there is neither an orientation to compare with nor a triangle to credit
      // with the area.
      continue;
    }
    // Outward: the boundary face is oriented out of its tetrahedron, as the
    // input triangles are out of the solid.
    const P3 p = corner(owner, 0), q = corner(owner, 1), s = corner(owner, 2);
    if (DotP(CrossP(Minus(b, a), Minus(c, a)), CrossP(Minus(q, p), Minus(s, p))) <= 0.0)
      problem("boundary triangle against the input's orientation");
    tiled[owner] += Area(a, b, c);
  }
  // For a unit square whose diagonal was flipped, both output triangles may be credited to the
  // first input triangle, giving 1.0 and 0.0. Only the group's sum, 1.0 of 0.5 + 0.5, can be
  // compared.
  std::map<int, double> tiledPerGroup, areaPerGroup;
  for (int i = 0; i < ni; ++i) {
    tiledPerGroup[root(i)] += tiled[i];
    areaPerGroup[root(i)] += Area(corner(i, 0), corner(i, 1), corner(i, 2));
  }
  for (const auto& [g, area] : areaPerGroup) {
    // Too little area means a gap in the covering, and too much means that boundary triangles
    // overlap.
    if (std::fabs(tiledPerGroup[g] - area) > 1e-9 * area) {
      std::ostringstream text;
      text << "input triangle " << g << " tiled " << tiledPerGroup[g] << " of " << area;
      problem(text.str());
    }
  }
  // The surface orientation of the fixtures is outward; the mesher's own
  // sign convention of volumes decides only the sign.
  if (std::fabs(std::fabs(volume) - std::fabs(enclosed)) > 1e-9 * std::fabs(enclosed)) {
    std::ostringstream text;
    text.precision(17);
    text << "volume " << volume << " enclosed " << enclosed;
    problem(text.str());
  }

  // Without added points: the boundary equals the input up to flips of
  // coplanar neighbouring pairs.
  if (r.addedPoints == 0) {
    // Coordinates link the two numberings: input corners are translated into output indices so
    // that triangles of both sides can be compared as sorted keys.
    std::map<P3, int> outIndex;
    for (int i = 0; i < np; ++i) outIndex[Point(coordinates, i)] = i;
    std::set<std::array<int, 3>> in, out;
    for (int i = 0; i < ni; ++i)
      in.insert(SortedFace(outIndex[Point(input.xyz, input.triangles[3 * i])],
                           outIndex[Point(input.xyz, input.triangles[3 * i + 1])],
                           outIndex[Point(input.xyz, input.triangles[3 * i + 2])]));
    for (const auto& f : boundary) out.insert(SortedFace(f[0], f[1], f[2]));
    r.boundaryEqualsInputExactly = in == out;
    // Every input triangle not in the output must pair with another such
    // triangle into a coplanar quad whose other diagonal split is output.
    std::vector<std::array<int, 3>> onlyIn, onlyOut;
    std::set_difference(in.begin(), in.end(), out.begin(), out.end(), std::back_inserter(onlyIn));
    std::set_difference(out.begin(), out.end(), in.begin(), in.end(), std::back_inserter(onlyOut));
    // A flip replaces two triangles by two others, so the leftovers must be equal in number and
    // even.
    bool flipsOnly = onlyIn.size() == onlyOut.size() && onlyIn.size() % 2 == 0;
    std::set<std::array<int, 3>> outRest(onlyOut.begin(), onlyOut.end());
    std::vector<bool> done(onlyIn.size(), false);
    for (std::size_t i = 0; i < onlyIn.size() && flipsOnly; ++i) {
      if (done[i]) continue;
      bool paired = false;
      for (std::size_t j = i + 1; j < onlyIn.size() && !paired; ++j) {
        if (done[j]) continue;
        std::vector<int> shared, other;
        // Splits the corners of the first triangle: those also in the second go to shared, the
        // rest to other.
        for (int x : onlyIn[i])
          (std::count(onlyIn[j].begin(), onlyIn[j].end(), x) ? shared : other).push_back(x);
        for (int x : onlyIn[j])
          if (!std::count(onlyIn[i].begin(), onlyIn[i].end(), x)) other.push_back(x);
        if (shared.size() != 2 || other.size() != 2) continue;
        // For triangles 0 1 2 and 0 2 3, shared is 0, 2 and other is 1, 3, so the flipped pair
        // must be 0 1 3 and 1 2 3.
        const auto f1 = SortedFace(other[0], other[1], shared[0]);
        const auto f2 = SortedFace(other[0], other[1], shared[1]);
        if (outRest.count(f1) == 0 || outRest.count(f2) == 0) continue;
        const P3 a = Point(coordinates, shared[0]), b = Point(coordinates, shared[1]),
                 c = Point(coordinates, other[0]), d = Point(coordinates, other[1]);
        // Six times the volume of the tetrahedron on the four points, which vanishes when they are
        // coplanar. It is compared with the cube of the longest edge from a, so both sides scale
        // alike.
        const double vol = DotP(Minus(b, a), CrossP(Minus(c, a), Minus(d, a)));
        const double scale = std::pow(std::max({Len(Minus(b, a)), Len(Minus(c, a)), Len(Minus(d, a))}), 3);
        if (std::fabs(vol) > 1e-9 * scale) continue;
        // Both output triangles are used up, so no second pair can claim them.
        outRest.erase(f1);
        outRest.erase(f2);
        done[i] = done[j] = paired = true;
      }
      flipsOnly = paired;
    }
    // Every input triangle must have found a partner, and no output triangle may remain
    // unexplained.
    r.boundaryEqualsInputUpToFlips = flipsOnly && outRest.empty();
    if (!r.boundaryEqualsInputUpToFlips) problem("boundary differs from the input by more than coplanar flips");
  }
  return r;
}

}  // namespace meshertest
