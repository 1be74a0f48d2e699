// The edit steps of the quality pass: merging a node into another, refining
// the shell of a bad edge, splitting tetrahedra and edges that lie between
// surface nodes only, node heights, and the optional shift of surface nodes
// that opens a thin first layer.
#include <algorithm>
#include <cmath>
#include <vector>

#include "MeshCommon/predicates/Orient3D.h"
#include "tetmesh/kernel/VectorOps.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/MTmTetraGeometry.h"

namespace {

using vec3::Dot;
using vec3::Distance;

// Collapse candidates must beat the shell's worst quality by this share.
constexpr double kRefineImprovement = 0.95;
// Flatness limit tightening of a new node without relaxation.
constexpr double kRefineFlatnessShrink = 0.98;
// The new point is tested once before any growth, so ten growth steps allow at most eleven tests.
constexpr int kRefineGrowthSweeps = 10;
// Offset of the new node, in cavity sizes, and the fallback cavity size in
// mean face edges.
constexpr double kRefineOffset = 0.4;
constexpr double kRefineFallbackSize = 0.1;
constexpr double kCavityTolerance = 0.001;
// Starting value for the smallest layer index of a tetra's nodes, so a new node's layer index is
// at most 101.
constexpr int kLayerCap = 100;

constexpr double kShiftFraction = 0.3;
constexpr double kShiftStartDistance = 0.25;
constexpr double kShiftNeighbourDistance = 0.1;
constexpr double kShiftMinimumGap = 0.01;
constexpr double kShiftQuality = 15.0;
// Applied to the step from the node's own position, not to the target, so repeated refusals draw
// the trial point back along the same line.
constexpr double kShiftBack = 0.8;
constexpr int kShiftTries = 3;

bool Holds(const MTmSurfaceTriangle* face, const MTmNode* n) {
  return face->nodes[0] == n || face->nodes[1] == n || face->nodes[2] == n;
}

double MeanEdge(const MTmSurfaceTriangle* face) {
  const double* p[3] = {face->nodes[0]->position, face->nodes[1]->position, face->nodes[2]->position};
  return (Distance(p[0], p[1]) + Distance(p[1], p[2]) + Distance(p[2], p[0])) / 3.0;
}

// The node of the tetra that the triangle does not hold.
const MTmNode* ApexOf(const MTmTetra* t, const MTmSurfaceTriangle* face) {
  // The tetra is expected to hold all three triangle nodes; otherwise the first node outside the
  // triangle is returned, in the tetra's node order.
  for (const MTmNode* n : t->nodes)
    if (!Holds(face, n)) return n;
  return nullptr;
}

// Exact side of p against a cavity triangle: negative on the cavity's side
// (where the triangle's normal points), positive beyond it, zero in its plane.
double Side(const MTmSurfaceTriangle* face, const double* p) {
  return Orient3D(face->nodes[0]->position, face->nodes[1]->position, face->nodes[2]->position, p);
}

}  // namespace

// Across every boundary triangle the tetra outside must lie strictly on the
// other side from the tetra that will hold the triangle inside, and not be
// that same tetra. Triangles holding centre stay in the mesh; the new tetra
// holding such a triangle is the one on the other boundary triangle at its
// edge opposite centre.
bool JoinsWithoutOverlap(const MTmCavity& cavity, const double* p, const MTmNode* centre) {
  for (const MTmSurfaceTriangle* face : cavity.faces) {
    // RetetrahedralizeCavity builds no tetra on a triangle of kind 3, so there is no new tetra
    // whose side could be tested.
    if (face->kind == 3) continue;
    const MTmNode* inner = nullptr;
    if (centre && Holds(face, centre)) {
      // The boundary triangle on the other side of the edge opposite centre.
      const MTmNode* a = nullptr;
      const MTmNode* b = nullptr;
      for (const MTmNode* n : face->nodes) {
        if (n == centre) continue;
        (a ? b : a) = n;
      }
      // The triangle at centre becomes a face of the new tetra built on the boundary triangle
      // across edge a-b. With a face (centre, a, b) and another triangle (a, b, x), that tetra is
      // (centre, a, b, x), so x is the node whose side counts.
      int found = 0;
      for (const MTmSurfaceTriangle* other : cavity.faces) {
        if (other == face || other->kind == 3 || Holds(other, centre) || !Holds(other, a) || !Holds(other, b))
          continue;
        for (const MTmNode* n : other->nodes)
          if (n != a && n != b) inner = n;
        ++found;
      }
      // No match means that no new tetra would hold this triangle, and several matches leave its
      // inner node ambiguous. Both refuse the star, as does an inner node exactly in the plane.
      if (found != 1 || !(Side(face, inner->position) < 0.0)) return false;
    } else if (!(Side(face, p) < 0.0)) {
      return false;
    }
    const MTmTetra* owner = face->owner;
    if (!owner) return false;
    const MTmTetra* beyond = nullptr;
    // The neighbour opposite the one node that the triangle lacks is the tetra on the other side
    // of it.
    for (int j = 0; j < 4; ++j)
      if (!Holds(face, owner->nodes[j])) beyond = owner->neighbours[j];
    // A triangle without a tetra beyond it lies on the mesh boundary, so there is nothing outside
    // to overlap.
    if (!beyond) continue;
    const MTmNode* outer = ApexOf(beyond, face);
    // If the outer apex is the centre or the inner node, the tetra outside has the same four nodes
    // as the new one. Zero is refused too, because an outer apex in the triangle's plane means a
    // flat tetra.
    if (!outer || outer == centre || outer == inner || !(Side(face, outer->position) > 0.0)) return false;
  }
  return true;
}

bool MTmModel::MergeNodeInto(MTmNode* a, MTmNode* b) {
  if (!a || a == b) return false;
  // The ball is copied because erasing tetras and replacing nodes can change a->tetras during the
  // walk. No geometric test is made here, so the caller must know that the kept tetras stay valid
  // with b in a's place. With b null nothing is destroyed or replaced in the ball.
  std::vector<MTmTetra*> ball(a->tetras.begin(), a->tetras.end());
  std::vector<MTmTetra*> kept;
  for (MTmTetra* t : ball) {
    if (b && t->NodeIndex(b) >= 0) {
      EraseTetra(t);
      delete t;
    } else {
      kept.push_back(t);
    }
  }
  if (b) {
    // Every kept tetra gets b before any is linked, so that linking does not meet a ball in which
    // some tetras still hold a.
    for (MTmTetra* t : kept) t->ReplaceNode(a, b);
    for (MTmTetra* t : kept) t->LinkNeighbours(true);
  }
  // Copied for the same reason as the ball: ReplaceNode may take the ray off a's list.
  const std::vector<MTmRay*> rays = a->rays;
  for (MTmRay* ray : rays) {
    if (ray) ray->ReplaceNode(a, b);
  }
  // The node itself stays in the node set; only its kind tells later steps that it was merged.
  a->kind = 8;
  return true;
}

bool MTmModel::RefineTetraEdge(MTmTetra* t, int i, int j, int k, int l, bool relax) {
  if (!t || k < 0 || k > 3 || l < 0 || l > 3 || i < 0 || i > 3 || j < 0 || j > 3) return false;
  if (!t->neighbours[k] || !t->neighbours[l]) return false;
  MTmNode* q = t->nodes[i];
  MTmNode* r = t->nodes[j];
  if (!q || !r || q == r || !q->IsInnerEdge(r)) return false;
  q->UnlockTetras(r);
  MTmCavity cavity;
  if (!cavity.CollectEdgeShell(q, r, true)) return false;
  // Larger quality values are worse. With a worst value of 40 the limit is 38: a star of 37 is
  // taken in the first search, while one of 39 can only pass in the relaxed search.
  const double worst = cavity.worstQuality;
  double limit = kRefineImprovement * worst;
  double flatness = cavity.WorstDihedral();
  int lowest = kLayerCap;
  for (const MTmNode* n : t->nodes) lowest = std::min(lowest, n->layerIndex);

  // A shell node whose star replaces the shell.
  MTmNode* candidate = nullptr;
  double best = 0.0;
  for (MTmNode* s : cavity.nodes) {
    // Surface nodes and t's own four nodes are no candidates here. The relaxed search below drops
    // the second condition but asks for a ray through q or r instead.
    if (s->layerIndex <= 0 || t->NodeIndex(s) >= 0) continue;
    double quality = 0.0;
    if (!cavity.StarQuality(s, quality) || quality >= limit) continue;
    // The exact overlap test comes last, so it runs only for a node that would become the new
    // best.
    if (candidate && quality >= best) continue;
    if (!JoinsWithoutOverlap(cavity, s->position, s)) continue;
    candidate = s;
    best = quality;
  }
  if (relax && !candidate) {
    for (MTmNode* s : cavity.nodes) {
      if (s->layerIndex <= 0 || !(s->IsOnRayOf(q) || s->IsOnRayOf(r))) continue;
      double quality = 0.0;
      if (!cavity.StarQuality(s, quality) || quality >= worst) continue;
      if (!cavity.CheckDihedrals(s, flatness)) continue;
      if (candidate && quality >= best) continue;
      if (!JoinsWithoutOverlap(cavity, s->position, s)) continue;
      candidate = s;
      best = quality;
    }
    if (candidate) limit = worst;
  }
  if (candidate) {
    // The boundary triangles outlive the old tetras and are what the new star is built on. The
    // candidate is itself a node of the cavity, so triangles holding it must be skipped: joined to
    // it they would give tetras with a repeated node.
    RemoveCavityTetras(cavity);
    RetetrahedralizeCavity(cavity, candidate, true);
    return true;
  }

  // A new node beyond the midpoint of nodes k and l.
  double size = -1.0;
  // Each node counts with the larger of its two spacings, and the smallest positive result wins.
  // Nodes with 0.5 and 0.2, and with 0.3 and 0.1, give 0.5 and 0.3, hence a size of 0.3.
  for (const MTmNode* n : cavity.nodes) {
    const double step = std::max(n->spacing, n->GetRaySpacing());
    if (step > 0.0 && (size < 0.0 || step < size)) size = step;
  }
  if (size <= 0.0) {
    double smallest = -1.0;
    for (const MTmSurfaceTriangle* face : cavity.faces) {
      const double mean = MeanEdge(face);
      if (smallest < 0.0 || mean < smallest) smallest = mean;
    }
    size = kRefineFallbackSize * smallest;
  }
  cavity.scoreA = size;
  cavity.scoreB = kCavityTolerance * size;
  const double offset = kRefineOffset * size;
  // Written as a negation so that a NaN is refused as well. A cavity without triangles also ends
  // here, since its fallback size is negative.
  if (!(offset > 0.0)) {
    cavity.Unmark();
    return false;
  }
  double direction[3];
  // Faces k and l are the two faces of t that share the edge i-j, so the sum of their normals lies
  // midway between the two directions.
  for (int c = 0; c < 3; ++c) direction[c] = t->faceNormals[k][c] + t->faceNormals[l][c];
  Normalize(direction);
  double point[3];
  for (int c = 0; c < 3; ++c)
    point[c] = 0.5 * (t->nodes[k]->position[c] + t->nodes[l]->position[c]) + offset * direction[c];
  // Without relax the flatness limit is tightened by 2 percent; with relax the shell's own worst
  // value stays the limit.
  if (!relax) flatness *= kRefineFlatnessShrink;
  bool accepted = false;
  for (int sweep = 0;; ++sweep) {
    if (cavity.MarkFailingFaces(point, limit, flatness)) {
      accepted = true;
      break;
    }
    if (sweep == kRefineGrowthSweeps || !cavity.GrowAcrossFailedFaces(false)) break;
  }
  // The point is not a node of the cavity, so there is no centre and every triangle is tested
  // against the point itself. The node is created only after this test, so a refusal leaves no
  // stray node behind.
  if (!accepted || !JoinsWithoutOverlap(cavity, point, nullptr)) {
    cavity.Unmark();
    return false;
  }
  MTmNode* node = AddNode(point);
  // One layer deeper than the shallowest node of t: layers 0, 1, 1 and 2 give the new node layer
  // 1.
  node->layerIndex = lowest + 1;
  node->nodeClass = 2;
  RemoveCavityTetras(cavity);
  RetetrahedralizeCavity(cavity, node, true);
  return true;
}

int MTmModel::SplitSurfaceTetras() {
  ResetTetraKinds();
  int count = 0;
  // Each surface node brings at most one split per call, even if several tetras of its ball
  // qualify. Nodes added on the way stand at the end of the list and are passed over, because they
  // have layer index 1 by then.
  for (MTmNode* s : nodes) {
    if (s->layerIndex != 0) continue;
    MTmTetra* found = nullptr;
    for (MTmTetra* t : s->tetras) {
      if (t->kind != 1) continue;
      bool surface = true;
      for (const MTmNode* n : t->nodes) surface = surface && n->layerIndex == 0;
      if (surface) {
        found = t;
        break;
      }
    }
    if (!found) continue;
    MTmNode* added = nullptr;
    MTmNode* a = nullptr;
    MTmNode* b = nullptr;
    double longest = 0.0;
    for (int x = 0; x < 4; ++x)
      for (int y = x + 1; y < 4; ++y) {
        MTmNode* u = found->nodes[x];
        MTmNode* v = found->nodes[y];
        // Splitting an edge on the surface would put the new node on the surface, so only inner
        // edges qualify.
        if (!u->IsInnerEdge(v)) continue;
        const double length = Distance(u->position, v->position);
        if (!a || length > longest) {
          a = u;
          b = v;
          longest = length;
        }
      }
    if (a) {
      added = AddNodeOnSegment(a, b->position, 0.5);
      SplitEdge(a, b, added);
    } else {
      // All six edges lie on the surface, yet a face between them can still be inner: one with a
      // neighbour behind it.
      int face = -1;
      double largest = 0.0;
      for (int k = 0; k < 4; ++k) {
        if (!found->neighbours[k]) continue;
        MTmNode* f[3];
        TetraFaceNodes(found, k, f);
        const double* p0 = f[0]->position;
        const double* p1 = f[1]->position;
        const double* p2 = f[2]->position;
        const double u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double v[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double area = 0.5 * std::sqrt(Dot(c, c));
        if (face < 0 || area > largest) {
          face = k;
          largest = area;
        }
      }
      // A face of zero area is left alone, as its centroid would lie on a line with its corners.
      if (face >= 0 && largest > 0.0) {
        MTmTetra* other = found->neighbours[face];
        // Read before the links are cleared below, since it is found through the neighbour link
        // back to found.
        const int otherFace = other->NeighbourIndex(found);
        MTmNode* f[3];
        TetraFaceNodes(found, face, f);
        double centroid[3];
        for (int c = 0; c < 3; ++c) centroid[c] = (f[0]->position[c] + f[1]->position[c] + f[2]->position[c]) / 3.0;
        added = AddNode(centroid);
        // SplitTetraAtNode does not maintain neighbour links, so the old ones are dropped first.
        // The two tetras become six around the centroid, and the whole star is linked afterwards.
        for (MTmTetra* t : {found, other}) {
          for (int m = 0; m < 4; ++m) t->neighbours[m] = nullptr;
          t->NoteChangeAtNodes();
        }
        SplitTetraAtNode(found, face, added);
        SplitTetraAtNode(other, otherFace, added);
        const std::vector<MTmTetra*> star(added->tetras.begin(), added->tetras.end());
        for (MTmTetra* t : star) t->LinkNeighbours(true);
      }
    }
    if (added) {
      SmoothNode(added);
      // The new node lies inside the part; index 1 keeps the surface tests from counting it as a
      // surface node.
      added->layerIndex = 1;
      ++count;
    }
  }
  return count;
}

int MTmModel::SplitSurfaceNodeEdges() {
  ResetTetraKinds();
  int count = 0;
  for (MTmNode* r : nodes) {
    if (r->layerIndex != 0) continue;
    // The neighbours are collected before the first split, so the walk does not depend on the
    // edits made inside it.
    MTmNodeSet around;
    CollectLayerZeroNeighbours(r, around);
    for (MTmNode* s : around) {
      // An earlier split or smoothing may have changed the ball. Once r-s is split no tetra holds
      // both nodes, so the edge is not split again when the walk reaches s.
      if (!r->SharesTetra(s)) continue;
      MTmNode* added = AddNodeOnSegment(r, s->position, 0.5);
      SplitEdge(r, s, added);
      SmoothNode(added);
      added->layerIndex = 1;
      ++count;
    }
  }
  return count;
}

// The height of node k is its distance from the plane of the opposite face. Surface nodes get -1
// and do not count for the minimum, so a tetra with all four nodes on the surface returns 1e200.
double MTmTetra::NodeHeights(double heights[4]) const {
  double smallest = 1e200;
  for (int k = 0; k < 4; ++k) {
    if (nodes[k]->layerIndex == 0) {
      heights[k] = -1.0;
      continue;
    }
    const double* p = nodes[k]->position;
    const double* o = nodes[(k + 1) % 4]->position;
    const double d[3] = {o[0] - p[0], o[1] - p[1], o[2] - p[2]};
    // Node (k + 1) % 4 lies on the face opposite node k, so the edge to it projected on that
    // face's normal is the height; any of the other three nodes would do. This relies on a normal
    // of unit length.
    heights[k] = std::fabs(Dot(d, faceNormals[k]));
    smallest = std::min(smallest, heights[k]);
  }
  return smallest;
}

// Depends on current layer indices. Leaves distance untouched when it returns null, so callers
// test the result first.
MTmNode* MTmNode::FindLayerNeighbourAlong(const double* d, double& distance) const {
  MTmNode* found = nullptr;
  double best = 0.0;
  for (const MTmTetra* t : tetras) {
    for (MTmNode* n : t->nodes) {
      if (n == this || n->layerIndex != 1) continue;
      double u[3] = {n->position[0] - position[0], n->position[1] - position[1], n->position[2] - position[2]};
      const double length = Normalize(u);
      const double dot = Dot(u, d);
      // Starting from 0, this refuses nodes at right angles to d or behind it. The largest cosine
      // wins whatever the distance, and the first node met wins a tie.
      if (dot > best) {
        best = dot;
        found = n;
        distance = length;
      }
    }
  }
  return found;
}

// Only plans the move: v keeps its position until the move is accepted. For a target 2 away, the
// shifted point lies 0.6 along the way and the stored length is 0.6.
MTmNode* MTmModel::CreateShiftNode(MTmNode* v, const double* target, MTmShiftRecord& record) {
  MTmNode* added = AddNode(v->position);
  added->layerIndex = 0;
  added->nodeClass = v->nodeClass;
  record.node = v;
  record.newNode = added;
  double d[3];
  for (int c = 0; c < 3; ++c) {
    record.target[c] = target[c];
    record.shifted[c] = v->position[c] + kShiftFraction * (target[c] - v->position[c]);
    d[c] = target[c] - v->position[c];
  }
  const double length = Normalize(d);
  for (int c = 0; c < 3; ++c) record.direction[c] = d[c];
  record.length = kShiftFraction * length;
  return added;
}

void MTmModel::ShiftSurfaceNodes() {
  for (MTmNode* n : nodes) n->state = 1;
  ResetTetraKinds();
  // FindLayerNeighbourAlong looks for nodes with layer index 1, so the layers must be numbered
  // before the search.
  NumberLayers();
  MTmCavity cavity;
  std::vector<MTmShiftRecord> records;
  // CreateShiftNode adds to the node list; the copy keeps those new nodes out of the walk.
  const std::vector<MTmNode*> candidates(nodes.begin(), nodes.end());
  for (MTmNode* p : candidates) {
    if (p->tetras.empty() || p->kind != 3) continue;
    const double a = p->localSize;
    double distance = 0.0;
    MTmNode* b = p->FindLayerNeighbourAlong(p->surfaceNormal, distance);
    if (!b || !(distance > kShiftStartDistance * a)) continue;
    records.emplace_back();
    CreateShiftNode(p, b->position, records.back());
    MTmNodeSet around;
    p->CollectTriangleNeighbours(around);
    for (MTmNode* e : around) {
      double far = 0.0;
      MTmNode* g = e->FindLayerNeighbourAlong(e->surfaceNormal, far);
      // The threshold uses the local size of p, the node that started the group, not that of e.
      // With a size of 2, p needs a neighbour farther than 0.5 and e one farther than 0.2.
      if (!g || !(far > kShiftNeighbourDistance * a)) continue;
      records.emplace_back();
      CreateShiftNode(e, g->position, records.back());
    }
  }
  // Moves start only when every plan is made, so all targets and directions were measured on the
  // unmoved surface.
  for (const MTmShiftRecord& record : records) {
    MTmNode* v = record.node;
    if (Distance(record.newNode->position, record.shifted) < kShiftMinimumGap * record.length) continue;
    if (!cavity.CollectNodeBall(v, false)) {
      cavity.Clear();
      continue;
    }
    double t[3] = {record.shifted[0], record.shifted[1], record.shifted[2]};
    bool accepted = false;
    // The three trial points lie at 0.3, 0.24 and 0.192 of the way to the target. When all are
    // refused the node stays where it is.
    for (int attempt = 0; attempt < kShiftTries && !accepted; ++attempt) {
      if (cavity.CheckStar(t, kShiftQuality)) {
        accepted = true;
      } else {
        for (int c = 0; c < 3; ++c) t[c] = v->position[c] + kShiftBack * (t[c] - v->position[c]);
      }
    }
    if (accepted) {
      for (int c = 0; c < 3; ++c) v->position[c] = t[c];
      v->UpdateTetras();
      if (record.newNode->state == 1) {
        // Ball triangles that hold v are the free faces at v, not the faces opposite it. With v
        // moved inward they leave a gap to the old surface, and one tetra from the new node to
        // each of them fills it.
        for (const MTmSurfaceTriangle* face : cavity.faces) {
          if (!Holds(face, v)) continue;
          AddTetraLinked(record.newNode, face->nodes[0], face->nodes[1], face->nodes[2], 1);
        }
      }
      v->state = 5;
    }
    cavity.Unmark();
    cavity.Clear();
  }
}
