// Pairing of the nodes of feature lines that run side by side across a thin
// gap, so that the layers grown from both sides later meet node to node; and
// the removal of flat slivers on the boundary by edge flips.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "tetmesh/kernel/GeometryKernel.h"
#include "tetmesh/kernel/VectorOps.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmPatch.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

using vec3::Dot;
using vec3::Distance;

// cos(80 degrees): an edge must stand this close to square to the gap.
constexpr double kAcrossCosine = 0.1736;
// cos(5 degrees): parallel edges, opposite faces.
constexpr double kParallelCosine = 0.9962;
// A split must leave both parts above this share of the longer one.
constexpr double kSplitShare = 0.2;

// The node n must be an end of e: if it is neither end, e->a is returned.
const MTmNode* OtherEnd(const MTmEdge* e, const MTmNode* n) { return e->a == n ? e->b : e->a; }

// Two nodes at the same position leave u zero, so each dot product taken with it is 0.
void Direction(const MTmNode* from, const MTmNode* to, double* u) {
  for (int i = 0; i < 3; ++i) u[i] = to->position[i] - from->position[i];
  Normalize(u);
}

bool Joined(const MTmNode* a, const MTmNode* b) {
  return a->featureEdgeCount > 0 && b->featureEdgeCount > 0 && a->FindEdgeTo(b) != nullptr;
}

// A missing face on either side opposes nothing, so an edge with one face can match only through
// that face.
bool FacesOppose(const MTmFace* f, const MTmFace* g) {
  return f && g && Dot(f->normal, g->normal) < -kParallelCosine;
}

}  // namespace

// Looks for one feature edge at each node such that the two run the same way, square to the gap,
// and carry faces that look in opposite directions. One such pair of edges is enough.
bool MTmNode::HasOpposedFeatureEdges(const MTmNode* b) const {
  double d[3];
  Direction(this, b, d);
  for (const MTmEdge* e1 : featureEdges) {
    double u1[3];
    Direction(this, OtherEnd(e1, this), u1);
    // Only a lean toward b is rejected: an edge at 45 degrees to d gives 0.707 and is dropped,
    // while one leaning away gives a negative cosine and stays.
    if (Dot(u1, d) > kAcrossCosine) continue;
    for (const MTmEdge* e2 : b->featureEdges) {
      double u2[3];
      Direction(b, OtherEnd(e2, b), u2);
      // Here d still points from this node to b, so the edges dropped at b are those leaning
      // onward, away from this node.
      if (Dot(u2, d) > kAcrossCosine || Dot(u1, u2) < kParallelCosine) continue;
      if (FacesOppose(e1->faceA, e2->faceA) || FacesOppose(e1->faceA, e2->faceB) ||
          FacesOppose(e2->faceA, e1->faceB) || FacesOppose(e1->faceB, e2->faceB))
        return true;
    }
  }
  return false;
}

// Works in two stages: nodes are first paired one to one across the gap, then an edge whose ends
// are both paired is split where the line opposite has one extra node between the two partners.
// The second stage reads the partners set by the first.
void MTmModel::MatchFeatureNodes() {
  ResetNodeStates();
  for (MTmNode* s : nodes) {
    // Exactly two feature edges means a node along a line; line ends and junctions are not paired
    // here. A node already taken as a partner is skipped, which keeps the pairing one to one.
    if (s->featureEdgeCount != 2 || s->partner) continue;
    MTmNodeSet around;
    s->CollectTetraNeighbours(around);
    MTmNode* kept = nullptr;
    double best = 0.0;
    for (MTmNode* c : around) {
      if (c->featureEdgeCount != 2 || c->nodeClass != s->nodeClass || c->partner || Joined(c, s)) continue;
      double u[3];
      Direction(s, c, u);
      if (Dot(u, s->surfaceNormal) < 0.0) continue;
      if (MTmNode::FindFeatureStepToward(s, c, false)) continue;
      if (!s->HasOpposedFeatureEdges(c)) continue;
      const double distance = Distance(s->position, c->position);
      // On equal distances the candidate met first stays.
      if (!kept || distance < best) {
        kept = c;
        best = distance;
      }
    }
    // The step test was made from s toward the candidate; it must fail from the candidate's side
    // as well before the two are paired.
    if (!kept || kept == s || MTmNode::FindFeatureStepToward(kept, s, false)) continue;
    double unused = 0.0;
    if (MTmNode::ClosestFaceNeighbour(s, kept, unused) != kept) continue;
    s->partner = kept;
    kept->partner = s;
  }

  // Splitting: the edge set grows while it is walked, so walk it by id.
  int lastId = 0;
  for (;;) {
    MTmEdge* e = nullptr;
    for (MTmEdge* candidate : edges) {
      // Takes the first edge with an id above the last one, which visits them all only if the set
      // iterates by rising id. Halves made by a split get higher ids and so are reached later in
      // the same loop.
      if (candidate->id > lastId) {
        e = candidate;
        break;
      }
    }
    if (!e) break;
    lastId = e->id;
    MTmNode* a = e->a;
    MTmNode* b = e->b;
    MTmNode* ap = a->partner;
    MTmNode* bp = b->partner;
    // When the partners are already joined, the two sides match edge for edge and nothing needs
    // splitting.
    if (!ap || !bp || Joined(ap, bp)) continue;
    const std::vector<MTmEdge*> partnerEdges = ap->featureEdges;
    for (const MTmEdge* g : partnerEdges) {
      if (g->a != ap && g->b != ap) continue;
      MTmNode* h = g->a == ap ? g->b : g->a;
      // This leaves an h that lies between the partners, as in ap - h - bp, facing the undivided
      // edge a - b.
      if (!Joined(h, bp)) continue;
      double u[3];
      Direction(a, b, u);
      const double ha[3] = {h->position[0] - a->position[0], h->position[1] - a->position[1],
                            h->position[2] - a->position[2]};
      // The split point f is the foot of the perpendicular from h on the line through a and b.
      const double along = Dot(ha, u);
      const double f[3] = {a->position[0] + along * u[0], a->position[1] + along * u[1],
                           a->position[2] + along * u[2]};
      const double toA[3] = {f[0] - a->position[0], f[1] - a->position[1], f[2] - a->position[2]};
      const double toB[3] = {f[0] - b->position[0], f[1] - b->position[1], f[2] - b->position[2]};
      const double H = std::sqrt(Dot(toA, toA));
      const double I = std::sqrt(Dot(toB, toB));
      // A non-negative product means f falls outside the edge or on an end. On an edge of length
      // 10, a foot 2 from a passes (2 > 0.2 x 8), while one 1.5 from a fails (1.5 <= 0.2 x 8.5).
      if (Dot(toA, toB) >= 0.0 || std::min(H, I) <= kSplitShare * std::max(H, I)) continue;
      MTmNode* m = SplitFeatureEdge(e, f);
      if (m != h) {
        h->partner = m;
        m->partner = h;
      }
      break;
    }
  }
}

// Cuts e at p: e itself is shortened to a - m and a new edge takes m - b. Each adjacent face is
// cut in the same way, the old one keeping a and a new one taking b, and the boundary triangles
// are replaced to match.
MTmNode* MTmModel::SplitFeatureEdge(MTmEdge* e, const double* p) {
  MTmNode* a = e->a;
  MTmNode* b = e->b;
  MTmFace* faces2[2] = {e->faceA, e->faceB};
  // Each side is set again only if it had a face, so a side without one stays null.
  e->faceA = e->faceB = nullptr;
  MTmNode* m = AddNode(p);
  // The new edge's faces are set below; its node counts come from AddEdge.
  MTmEdge* e2 = new MTmEdge(++edgeCounter, m, b);
  edges.insert(e2);
  ++m->featureEdgeCount;
  e2->kind = e->kind;
  e->b = m;
  m->featureEdges.push_back(e);
  m->featureEdges.push_back(e2);
  ++m->featureEdgeCount;
  m->nodeClass = a->nodeClass;
  // The far half now ends at b, so it takes e's place in b's list; a needs no change because e
  // still ends there.
  for (MTmEdge*& listed : b->featureEdges) {
    if (listed == e) listed = e2;
  }
  for (int i = 0; i < 2; ++i) {
    MTmFace* f = faces2[i];
    if (!f) continue;
    MTmNode* opposite = nullptr;
    for (MTmNode* n : f->nodes) {
      if (n != a && n != b) opposite = n;
    }
    if (boundary) {
      MTmSurfaceTriangle* t = boundary->FindTriangle(a, b, opposite);
      if (t) {
        // The nodes must drop the triangle before it is deleted, or their sets would keep a
        // dangling pointer.
        for (MTmNode* n : t->nodes) n->triangles.erase(t);
        boundary->triangles.erase(std::find(boundary->triangles.begin(), boundary->triangles.end(), t));
        delete t;
      }
    }
    // A feature edge on (b, opposite) moves to the new face with b.
    const int kb = f->EdgeIndex(b, opposite);
    // The slot has to be found and emptied while f still holds b; the edge is linked again once
    // the new face exists.
    MTmEdge* side = kb >= 0 ? f->edges[kb] : nullptr;
    if (kb >= 0) f->edges[kb] = nullptr;
    f->ReplaceNode(b, m);
    f->UpdateGeometry();
    auto* g = new MTmFace(++faceCounter, m, b, opposite);
    // The new face must wind like the old one. If f ran (b, a, opposite), g built as (m, b,
    // opposite) faces the other way and becomes (b, m, opposite). The edge slots swap along with
    // the nodes, since slot k lies opposite node k.
    if (Dot(f->normal, g->normal) < 0.0) {
      std::swap(g->nodes[0], g->nodes[1]);
      std::swap(g->edges[0], g->edges[1]);
      g->UpdateGeometry();
      g->LinkNeighbours();
    }
    g->edges[g->EdgeIndex(m, b)] = e2;
    if (i == 0) {
      e->faceA = f;
      e2->faceA = g;
    } else {
      e->faceB = f;
      e2->faceB = g;
    }
    // The new face joins the face list on the patch of the face it was cut from.
    g->patch = f->patch;
    g->patchRecord = f->patchRecord;
    if (f->patchRecord) f->patchRecord->faces.push_back(g);
    faces.push_back(g);
    faces2[i] = g;
    if (side) side->LinkFaces();
    f->LinkNeighbours();
    g->LinkNeighbours();
    if (boundary) {
      boundary->AddTriangle(f->nodes[0], f->nodes[1], f->nodes[2]);
      boundary->AddTriangle(g->nodes[0], g->nodes[1], g->nodes[2]);
    }
  }
  if (boundary) boundary->nodes.insert(m);
  SplitEdge(a, b, m);
  return m;
}

namespace {

// cos(1 degree) for a sliver's faces, cos(2 degrees) for a flip.
constexpr double kSliverDot = 0.9998477;
constexpr double kFlipCosine = 0.99939;

// Matches the three corners in any order, and returns null when a has no such triangle.
MTmSurfaceTriangle* TriangleOf(MTmNode* a, MTmNode* b, MTmNode* c) {
  for (MTmSurfaceTriangle* t : a->triangles) {
    bool hb = false, hc = false;
    for (MTmNode* n : t->nodes) {
      hb = hb || n == b;
      hc = hc || n == c;
    }
    if (hb && hc) return t;
  }
  return nullptr;
}

}  // namespace

// Tests replacing the edge r - s, opposite node k, by q - t, where t is the neighbour's far
// corner. An edge without a neighbour cannot be flipped.
bool MTmFace::CanFlipEdge(int k, double c) const {
  const MTmFace* m = neighbours[k];
  if (!m) return false;
  MTmNode* q = nodes[k];
  MTmNode* r = nodes[(k + 1) % 3];
  MTmNode* s = nodes[(k + 2) % 3];
  MTmNode* t = nullptr;
  for (MTmNode* n : m->nodes) {
    if (n != r && n != s && !t) t = n;
  }
  if (!t) return false;
  double n[3], n1[3], n2[3];
  TriangleNormal(q->position, r->position, s->position, n);
  TriangleNormal(q->position, t->position, s->position, n1);
  TriangleNormal(q->position, r->position, t->position, n2);
  // The two faces must be nearly coplanar and both new triangles must keep the old normal. In a
  // quad that is not convex one of them would turn over and fail here.
  if (Dot(m->normal, normal) < c || Dot(n, n1) < c || Dot(n, n2) < c) return false;
  // Neither new triangle may exceed the worse of the current ratios: with 3 and 8, a result of 5
  // and 7 passes and 2 and 9 does not.
  const double worse = std::max(shape, m->shape);
  return TriangleShapeRatio(q->position, t->position, s->position) <= worse &&
         TriangleShapeRatio(q->position, r->position, t->position) <= worse;
}

// Removes a flat tetra lying on the boundary by flipping the surface edge it covers to its
// opposite edge, so the surface then runs along the tetra's other two faces. At most one tetra is
// removed for each node visited.
void MTmModel::FlipFlatEdges() {
  ResetTetraKinds();
  for (auto it = nodes.begin(); it != nodes.end();) {
    MTmNode* node = *it;
    ++it;
    if (node->layerIndex != 0 || node->tetras.empty()) continue;
    double v = 0.0;
    int fi = -1, fj = -1;
    MTmTetra* T = node->FindWorstTetra(v, fi, fj);
    if (!T || v < kSliverDot || T->kind != 1) continue;
    // Needs fi and fj to be two different indices from 0 to 3; with 0 and 2, the others are 1 and
    // 3.
    int other[2], count = 0;
    for (int k = 0; k < 4; ++k) {
      if (k != fi && k != fj) other[count++] = k;
    }
    const int fa = other[0], fb = other[1];
    MTmNode* first = nullptr;
    MTmNode* second = nullptr;
    // The edge to flip is the one shared by the tetra's two outer faces. If fi or fj has a
    // neighbour, the outer pair must be fa and fb, which meet in the edge between nodes fi and fj;
    // otherwise fi and fj are outside and meet in the edge between nodes fa and fb.
    if (T->neighbours[fi] || T->neighbours[fj]) {
      if (T->neighbours[fa] || T->neighbours[fb]) continue;
      if (Dot(T->faceNormals[fa], T->faceNormals[fb]) <= kFlipCosine) continue;
      first = T->nodes[fj];
      second = T->nodes[fi];
    } else {
      first = T->nodes[fb];
      second = T->nodes[fa];
    }
    MTmFace* g = nullptr;
    for (MTmFace* f : second->faces) {
      if (f && f->NodeIndex(first) >= 0) {
        g = f;
        break;
      }
    }
    if (!g) continue;
    const int k = g->EdgeIndex(first, second);
    if (k < 0 || !g->CanFlipEdge(k, kFlipCosine)) continue;
    // CanFlipEdge has already established that the neighbour and its far corner t exist.
    MTmFace* m = g->neighbours[k];
    MTmNode* q = g->nodes[k];
    MTmNode* r = g->nodes[(k + 1) % 3];
    MTmNode* s = g->nodes[(k + 2) % 3];
    MTmNode* t = nullptr;
    for (MTmNode* n : m->nodes) {
      if (n != r && n != s && !t) t = n;
    }
    // The feature edges on the two faces' edges, to be relinked after.
    std::vector<MTmEdge*> slotEdges;
    // Slots go by corner position, so their contents are wrong once corners are replaced; they are
    // emptied now and filled again through LinkFaces.
    for (MTmFace* f : {g, m}) {
      for (MTmEdge*& e : f->edges) {
        if (e) slotEdges.push_back(e);
        e = nullptr;
      }
    }
    // Both lookups use the old corners and so must come before the replacement.
    MTmSurfaceTriangle* tg = TriangleOf(q, r, s);
    MTmSurfaceTriangle* tm = TriangleOf(t, r, s);
    // Swapping one corner in place keeps the winding: g goes from (q, r, s) to (q, t, s), and m
    // from t, r, s to t, r, q.
    g->ReplaceNode(r, t);
    m->ReplaceNode(s, q);
    g->UpdateGeometry();
    m->UpdateGeometry();
    // Both triangles change or neither does, since changing one alone would leave an overlap and a
    // hole.
    if (tg && tm) {
      tg->ReplaceNode(r, t);
      tm->ReplaceNode(s, q);
      tg->UpdateNormal();
      tm->UpdateNormal();
    }
    g->LinkNeighbours();
    m->LinkNeighbours();
    // The outer edge q - r has passed from g to m and s - t from m to g, so the faces beyond them
    // must update their links too.
    for (MTmFace* f : {g, m}) {
      for (MTmFace* n : f->neighbours) {
        if (n) n->LinkNeighbours();
      }
    }
    for (MTmEdge* e : slotEdges) e->LinkFaces();
    EraseTetra(T);
    delete T;
  }
}
