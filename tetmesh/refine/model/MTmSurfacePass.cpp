/*
 * Measures the wall behind boundary nodes and faces by walking straight lines through the
 * tetrahedra, then uses those thicknesses to find thin walls beside sharp feature edges.
 * RunSurfacePass rebuilds the surface triangles, creates a pass and calls Run, which drives the
 * steps in a fixed order: normals give the walking directions, node depths follow, and face and
 * edge thickness come last. Results live on the mesh records themselves: depth, farSize and
 * settled on nodes, thickness, opposite and thinWall on faces. The thin-wall steps also talk to
 * each other through node states 3, 4 and 5, and a depth of -1 tells later steps that a node has
 * none.
 */
#include "tetmesh/refine/model/MTmSurfacePass.h"

#include <algorithm>
#include <cmath>

#include "tetmesh/kernel/GeometryKernel.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmNodeLocator.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmPatch.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/MTmTraceState.h"

namespace {

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double Distance3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(Dot3(d, d));
}

// Works for faces and surface triangles alike, since both expose a nodes array.
template <class Record>
bool Holds(const Record* record, const MTmNode* node) {
  for (const MTmNode* n : record->nodes) {
    if (n == node) return true;
  }
  return false;
}

// The node of the face that is neither a nor b; null when there is none.
MTmNode* ThirdNode(const MTmFace* face, const MTmNode* a, const MTmNode* b) {
  for (MTmNode* n : face->nodes) {
    // Empty corner slots are passed over, so callers get either a usable node or null and have to
    // test for null.
    if (n && n != a && n != b) return n;
  }
  return nullptr;
}

// Distance of p from the straight line through a and b.
double DistanceFromLine(const double* p, const double* a, const double* b) {
  double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  Normalize(u);
  const double w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  double c[3];
  // With u of unit length, the cross product of w and u is as long as the distance from the line.
  // For a = (0,0,0), b = (2,0,0) and p = (1,3,0), c is (0,0,-3) and the result is 3.
  c[0] = w[1] * u[2] - w[2] * u[1];
  c[1] = w[2] * u[0] - w[0] * u[2];
  c[2] = w[0] * u[1] - w[1] * u[0];
  return std::sqrt(Dot3(c, c));
}

}  // namespace

// An edge's thickness must not change while the edge sits in an EdgeQueue, because the multiset
// does not reorder entries whose key is altered in place.
bool MTmSurfacePass::ThicknessLess::operator()(const MTmEdge* a, const MTmEdge* b) const {
  return a->thickness < b->thickness;
}

// The half layer count rounds up through integer division: 5 layers give 3, 4 layers give 2. The
// six bounds are copied, so the caller's array need not outlive the constructor.
MTmSurfacePass::MTmSurfacePass(MTmModel* model_, int layers, double size_, const double* bounds_)
    : model(model_),
      size(size_),
      largeSize(1.4 * size_),
      smallSize(0.6 * size_),
      sizeTolerance(0.01 * size_),
      layerCount(layers),
      halfLayerCount((layers + 1) / 2) {
  for (int i = 0; i < 6; ++i) bounds[i] = bounds_[i];
}

MTmSurfacePass::~MTmSurfacePass() { delete nodeLocator; }

// MarkThinEdges decides by these patch counters, so thinWall has to be changed through here to
// keep them in step. The old state is taken off before the new one is added: a side face turned
// thin moves sideFaceCount from 1 to 0 and thinFaceCount from 0 to 1. A face without a patch
// record just gets the state.
void MTmSurfacePass::SetThinState(MTmFace* face, int state) {
  MTmPatch* patch = face->patchRecord;
  if (patch) {
    if (face->thinWall == kThinFace && patch->thinFaceCount > 0) --patch->thinFaceCount;
    if (face->thinWall == kSideFace && patch->sideFaceCount > 0) --patch->sideFaceCount;
    if (state == kThinFace) ++patch->thinFaceCount;
    if (state == kSideFace) ++patch->sideFaceCount;
  }
  face->thinWall = state;
}

void MTmSurfacePass::Run() {
  boundary = model->boundary;
  model->ResetNodeStates();
  if (boundary) boundary->CollectNodes();
  for (MTmNode* node : model->nodes) node->RebuildNeighboursFromTriangles();
  model->ComputePatchSizes();
  // Normals come first because ComputeNodeDepths walks along the direction set here. The
  // feature-edge step comes after the depths, since it compares them and withdraws some.
  ComputeNodeNormals();
  ComputeNodeDepths();
  for (MTmPatch* patch : model->patches) patch->SpreadSizes();
  for (MTmPatch* patch : model->patches) patch->SeedFromFeatures();
  MeasureFeatureEdgeThickness();
  for (MTmPatch* patch : model->patches) patch->SmoothDirections();
}

void MTmSurfacePass::ComputeNodeNormals() {
  for (MTmNode* node : model->nodes) {
    double n[3] = {0.0, 0.0, 0.0};
    // The node's faces are preferred. Without faces, the unit normals of its surface triangles are
    // summed unweighted, so a large triangle counts no more than a small one.
    if (!node->faces.empty()) {
      node->ComputeNormal(0, n);
    } else {
      for (const MTmSurfaceTriangle* t : node->triangles) {
        if (!Holds(t, node)) continue;
        for (int i = 0; i < 3; ++i) n[i] += t->normal[i];
      }
      Normalize(n);
    }
    // The direction starts out equal to the surface normal; later smoothing may turn it away while
    // surfaceNormal keeps the measured value.
    for (int i = 0; i < 3; ++i) node->surfaceNormal[i] = node->direction[i] = n[i];
  }
}

void MTmSurfacePass::ComputeNodeDepths() {
  for (MTmNode* node : model->nodes) {
    if (node->triangles.empty()) continue;
    // TraceNodeDepth raises this flag to 2 but does not lower it, so an old value has to be
    // cleared before the walk.
    node->settled = 0;
    const double direction[3] = {node->direction[0], node->direction[1], node->direction[2]};
    TraceNodeDepth(node, direction);
  }
  // Second round, for nodes whose walk gave no positive depth. It runs after the first loop so
  // that neighbours can offer their measured depths.
  for (MTmNode* node : model->nodes) {
    if (node->depth > 0.0) continue;
    DepthFromOpposingNeighbour(node);
    // A negative depth means nothing has been found yet; a depth of exactly zero is left alone.
    if (!(node->depth < 0.0)) continue;
    node->RebuildNeighboursFromFaces();
    // The value -1 stands for no candidate yet. The smallest positive neighbour depth wins, as the
    // cautious choice: neighbours at 3, -1 and 2 give 2. Neighbours repaired earlier in this loop
    // count as well.
    double smallest = -1.0;
    for (const MTmNode* w : node->neighbours) {
      if (w->depth > 0.0 && (smallest < 0.0 || w->depth < smallest)) smallest = w->depth;
    }
    if (smallest > 0.0) node->depth = smallest;
  }
}

// The direction must be a unit vector, because the wall's middle is found by stepping f along it.
bool MTmSurfacePass::TraceNodeDepth(MTmNode* v, const double* u) {
  const double a = v->localSize;
  MTmTraceState state(v, u, 0.01 * a);
  std::vector<MTmNode*> passed;
  double g = -1.0;
  // The passed nodes are only asked whether any of them comes too near, so
  // their order and repeats do not matter: they are not sorted.
  if (!state.WalkToBoundary(v, 5000, &passed, g)) return false;
  // Each side of the wall gets half of it: a far side 10 away gives 5.
  double f = 0.5 * Distance3(state.position, v->position);
  if (!(f > 0.0)) return false;

  if (!passed.empty()) {
    // The middle of the wall must keep clear of every surface the walk
    // passed on its way, or the node is not settled.
    double x[3];
    for (int i = 0; i < 3; ++i) x[i] = v->position[i] + f * u[i];
    bool clear = true;
    // A sphere of radius f about the middle x touches both ends of the walk. A passed node clearly
    // inside it shows that another surface crowds the wall; for f = 5 the limit is 4.75. Nodes
    // sharing a triangle with v are excused because they belong to the surface the walk starts
    // from.
    for (const MTmNode* z : passed) {
      if (Distance3(z->position, x) < 0.95 * f && !v->SharesTriangle(z)) {
        clear = false;
        break;
      }
    }
    if (clear) {
      // Collecting into a set tests a triangle once even when several passed nodes share it.
      // Triangles touching v are left out, since they lie at the start of the walk.
      MTmTriangleSet near;
      for (const MTmNode* z : passed) {
        for (MTmSurfaceTriangle* t : z->triangles) {
          if (!Holds(t, v)) near.insert(t);
        }
      }
      const double limit = 0.8 * f;
      for (const MTmSurfaceTriangle* t : near) {
        const double* p0 = t->nodes[0]->position;
        double foot[3];
        ProjectPointToPlane(x, p0, t->nodes[1]->position, t->nodes[2]->position, foot);
        // The perpendicular foot gives the true distance to the triangle when it falls inside.
        // When it falls outside, the seven sample points below still catch a triangle whose
        // corner, side or centre comes within the limit.
        if (IsPointInsideTriangle(foot, p0, t->nodes[1]->position, t->nodes[2]->position, t->normal) &&
            Distance3(foot, x) < limit) {
          clear = false;
          break;
        }
        double samples[7][3];
        t->SamplePoints(samples);
        for (const auto& s : samples) {
          if (Distance3(s, x) < limit) clear = false;
        }
        if (!clear) break;
      }
    }
    if (clear) v->settled = 2;
  }

  // Splits the wall unevenly when the two sides have different element sizes, giving the finer
  // side less. With f = 4, a = 1 and g = 2 the depth becomes 3; seen from the far side, with the
  // sizes swapped, it becomes 5, so together they still fill the wall of 8. The tenfold tests must
  // come first, because such ratios also pass the 1.5 tests. Scaling follows the clearance check,
  // which needs the real middle.
  if (g > 0.0 && model->parameters && model->parameters->UseNodeSizes) {
    if (g > 10.0 * a) {
      f *= 0.5;
    } else if (a > 10.0 * g) {
      f *= 1.5;
    } else if (g > 1.5 * a) {
      f *= 0.75;
    } else if (a > 1.5 * g) {
      f *= 1.25;
    }
    v->farSize = g;
  }
  v->depth = f;
  return f > 0.0;
}

void MTmSurfacePass::DepthFromOpposingNeighbour(MTmNode* v) {
  MTmNodeSet around;
  model->CollectLayerZeroNeighbours(v, around);
  const MTmNode* best = nullptr;
  double bestSquared = 0.0;
  for (const MTmNode* w : around) {
    if (w->triangles.empty()) continue;
    double d[3] = {w->position[0] - v->position[0], w->position[1] - v->position[1], w->position[2] - v->position[2]};
    const double squared = Dot3(d, d);
    Normalize(d);
    // Skips candidates more than 120 degrees away from the inward direction, which lie behind the
    // node rather than across the wall.
    if (Dot3(d, v->direction) < -0.5) continue;
    bool opposing = false;
    for (const MTmSurfaceTriangle* s : v->triangles) {
      for (const MTmSurfaceTriangle* t : w->triangles) {
        // Two surfaces count as opposing when some pair of their triangle normals is more than 120
        // degrees apart.
        if (Dot3(s->normal, t->normal) < -0.5) opposing = true;
      }
    }
    if (opposing && (!best || squared < bestSquared)) {
      best = w;
      bestSquared = squared;
    }
  }
  if (!best) return;
  // Squared distances are enough for the comparison, so the root is taken once, for the winner. A
  // nearest opposing node 6 away gives a depth of 3.
  const double h = 0.5 * std::sqrt(bestSquared);
  // ComputeNodeDepths calls this for nodes without a positive depth, so there the new value is
  // taken; a smaller positive depth would be kept.
  if (v->depth > 0.0 && v->depth < h) return;
  v->depth = h;
}

bool MTmSurfacePass::TraceFaceThickness(MTmFace* face, bool useDirection, const double* d) {
  double u[3];
  for (int i = 0; i < 3; ++i) u[i] = useDirection ? d[i] : face->normal[i];
  MTmTetra* holder = nullptr;
  // Finds a tetrahedron that has the three corners of the face, which is where the walk enters the
  // mesh.
  for (MTmTetra* t : face->nodes[0]->tetras) {
    if (t->NodeIndex(face->nodes[1]) >= 0 && t->NodeIndex(face->nodes[2]) >= 0) {
      holder = t;
      break;
    }
  }
  double centroid[3];
  for (int i = 0; i < 3; ++i)
    centroid[i] = (face->nodes[0]->position[i] + face->nodes[1]->position[i] + face->nodes[2]->position[i]) / 3.0;
  MTmTraceState current;
  current.tolerance = 0.01 * face->MeanEdgeLength();
  current.direction = u;
  current.kind = MTmTraceState::kOnFace;
  for (int i = 0; i < 3; ++i) {
    current.face[i] = face->nodes[i];
    current.position[i] = centroid[i];
  }
  current.nextTetra = holder;
  if (holder) {
    // The holder's corner off the face is recorded as the far node, completing the state of a walk
    // that starts on a face.
    for (MTmNode* n : holder->nodes) {
      if (!Holds(face, n)) current.farNode = n;
    }
  }
  double thickness = 0.0;
  // The walk ends at the first boundary hit, seen differently by kind: a node must carry surface
  // triangles, an edge must have ends that share one, and a face crossing must raise endFlag.
  // Interior hits leave thickness at zero and the loop goes on.
  for (int step = 0; step < 1000 && !(thickness > 0.0); ++step) {
    MTmTraceState next;
    if (!model->TraceRayStep(current, next)) break;
    current = next;
    if (current.kind == MTmTraceState::kAtNode) {
      if (!current.node->triangles.empty()) thickness = 0.5 * Distance3(centroid, current.position);
    } else if (current.kind == MTmTraceState::kOnEdge) {
      if (current.edge[0]->SharesTriangle(current.edge[1])) thickness = 0.5 * Distance3(centroid, current.position);
    } else if (current.endFlag) {
      thickness = 0.5 * Distance3(centroid, current.position);
      for (MTmFace* g : current.face[0]->faces) {
        // A cosine below -0.866 means the normals are more than 150 degrees apart. Landing on a
        // node or an edge still gives a thickness but does not set the opposite face, which
        // MarkThinEdges needs.
        if (g && Holds(g, current.face[1]) && Holds(g, current.face[2]) && Dot3(g->normal, face->normal) < -0.866) {
          face->opposite = g;
          break;
        }
      }
    }
  }
  // On failure the face keeps the thickness it had before.
  if (!(thickness > 0.0)) return false;
  face->thickness = thickness;
  return true;
}

void MTmSurfacePass::MeasureFeatureEdgeThickness() {
  model->ResetNodeStates();
  for (MTmPatch* patch : model->patches) patch->state = 1;
  EdgeQueue queue;
  for (MTmEdge* edge : model->edges) {
    MTmFace* a = edge->faceA;
    MTmFace* b = edge->faceB;
    // Takes convex edges whose face normals are between 60 and 120 degrees apart, so that the
    // plane of one face leads well into the wall behind the other.
    if (!edge->IsConvex() || !a || !b || !(std::fabs(Dot3(a->normal, b->normal)) < 0.5)) continue;
    // Each face is crossed along the plane of the other one, from the edge
    // toward that face's third node.
    double across[3] = {0.0, 0.0, 0.0};
    // When the edge is not found in the other face, k is negative and the trace falls back to the
    // face's own normal.
    int k = b->EdgeIndex(edge->a, edge->b);
    if (k >= 0) b->HeightDirection(k, across);
    TraceFaceThickness(a, k >= 0, across);
    k = a->EdgeIndex(edge->a, edge->b);
    if (k >= 0) a->HeightDirection(k, across);
    TraceFaceThickness(b, k >= 0, across);
    // A face beside several such edges ends up with the last thickness measured for it, while the
    // edge keeps the smaller of the two values as they stand now. It is set before the insertion
    // because it is the sort key.
    edge->thickness = std::min(a->thickness, b->thickness);
    queue.insert(edge);
  }
  // Kind 2 extends thin marks into patches that already hold some, so it relies on kind 1 having
  // run. SpreadThinEdges reads the depths withdrawn by MarkThinFaces and so comes last.
  MarkThinEdges(queue, 1, 2.0);
  MarkThinEdges(queue, 2, 1.5);
  MarkThinFaces();
  SpreadThinEdges(queue);
  queue.clear();
}

void MTmSurfacePass::MarkThinEdges(EdgeQueue& queue, int kind, double r) {
  const double q = 2.0 * r;
  const double s = model->parameters ? model->parameters->Size : size;
  // The scan restarts from the thinnest edge after a successful marking, because new face states
  // and patch counters change which other edges qualify.
  for (int scan = 0; scan < 1000; ++scan) {
    MTmEdge* marked = nullptr;
    MTmFace* thin = nullptr;
    MTmFace* side = nullptr;
    for (MTmEdge* edge : queue) {
      if (!(edge->thickness < 10.0 * s)) continue;
      MTmFace* a = edge->faceA;
      MTmFace* b = edge->faceB;
      if (!a || !b || a->thinWall != 0 || b->thinWall != 0) continue;
      const MTmNode* a3 = ThirdNode(a, edge->a, edge->b);
      const MTmNode* b3 = ThirdNode(b, edge->a, edge->b);
      if (!a3 || !b3) continue;
      const double I = a->thickness, J = b->thickness;
      const double dA = DistanceFromLine(a3->position, edge->a->position, edge->b->position);
      const double dB = DistanceFromLine(b3->position, edge->a->position, edge->b->position);
      const int A2 = a->patchRecord ? a->patchRecord->thinFaceCount : 0;
      const int A1 = a->patchRecord ? a->patchRecord->sideFaceCount : 0;
      const int B2 = b->patchRecord ? b->patchRecord->thinFaceCount : 0;
      const int B1 = b->patchRecord ? b->patchRecord->sideFaceCount : 0;
      // Cleared for this edge, since an earlier candidate may have set both and then failed the
      // closing test.
      thin = side = nullptr;
      if (kind == 1) {
        if (B1 == 0 && A2 == 0 && (I > q * J || (I > r * J && dA > 0.8 * J))) {
          thin = b;
          side = a;
        } else if (A1 == 0 && B2 == 0 && (J > q * I || (J > r * I && dB > 0.8 * I))) {
          thin = a;
          side = b;
        }
      } else {
        if (B2 > 0 && B1 == 0 && A2 == 0 && I > r * J) {
          thin = b;
          side = a;
        } else if (A2 > 0 && A1 == 0 && B2 == 0 && J > r * I) {
          thin = a;
          side = b;
        }
      }
      if (!thin) continue;
      // The wall's other face must meet the side face's patch across a
      // convex feature edge too.
      const MTmFace* o = thin->opposite;
      bool closed = false;
      // A thin face without an opposite face fails here, and the edge is passed over.
      for (int j = 0; o && j < 3 && !closed; ++j) {
        closed = o->edges[j] && o->edges[j]->IsConvex() && o->neighbours[j] &&
                 o->neighbours[j]->patch == side->patch;
      }
      if (!closed) continue;
      marked = edge;
      break;
    }
    if (!marked) return;
    SetThinState(thin, kThinFace);
    SetThinState(side, kSideFace);
    // State 3 marks nodes on the thin feature line. State 4 marks the side face's third node, from
    // which MarkThinFaces later spreads.
    marked->a->state = 3;
    marked->b->state = 3;
    if (MTmNode* s3 = ThirdNode(side, marked->a, marked->b)) s3->state = 4;
    const int p2 = thin->patch, p1 = side->patch;
    if (p2 < 1 || p1 < 1) return;
    // Follow the feature line from both ends while the faces beside it stay
    // unmarked and no thicker than 1.2 x the edge.
    for (int end = 0; end < 2; ++end) {
      MTmNode* start = end == 0 ? marked->a : marked->b;
      MTmNode* n = start;
      MTmNode* p = end == 0 ? marked->b : marked->a;
      for (int step = 0; step < 100; ++step) {
        // Where the number of feature edges is not two, the line ends or branches and there is no
        // single way on.
        if (n->featureEdgeCount != 2) break;
        MTmNode* m = n->NextAlongFeature(p, p2);
        if (!m || m == start) break;
        MTmFace* t = n->FindFace(m, p2);
        MTmFace* sf = n->FindFace(m, p1);
        if (!t || !sf || t->thinWall != 0 || sf->thinWall != 0) break;
        // With an edge thickness of 2, the walk stops at the first thin-side face thicker than
        // 2.4.
        if (t->thickness > 1.2 * marked->thickness) break;
        MTmNode* t3 = ThirdNode(t, n, m);
        MTmNode* s3 = ThirdNode(sf, n, m);
        if (!t3 || !s3) break;
        s3->state = 4;
        n->state = 3;
        SetThinState(t, kThinFace);
        SetThinState(sf, kSideFace);
        p = n;
        n = m;
      }
    }
  }
}

void MTmSurfacePass::MarkThinFaces() {
  // Faces between side faces become side faces.
  for (MTmFace* face : model->faces) {
    // Marks set in this sweep count for faces visited later in it. Thin faces are not skipped, so
    // one between two side faces turns into a side face, and SetThinState moves its count.
    if (face->thinWall == kSideFace) continue;
    int sides = 0;
    for (const MTmFace* g : face->neighbours) sides += (g && g->thinWall == kSideFace) ? 1 : 0;
    if (sides >= 2) SetThinState(face, kSideFace);
  }
  // Side faces carried round the convex corners at concave edges.
  for (MTmEdge* edge : model->edges) {
    MTmFace* a = edge->faceA;
    MTmFace* b = edge->faceB;
    if (!edge->IsConcave() || !a || !b) continue;
    const MTmNode* a3 = ThirdNode(a, edge->a, edge->b);
    const MTmNode* b3 = ThirdNode(b, edge->a, edge->b);
    if (!a3 || !b3) continue;
    // True when a neighbour in the same patch is already a side face, so the mark does not jump
    // across a patch border.
    auto besideSide = [](const MTmFace* f) {
      for (const MTmFace* g : f->neighbours) {
        if (g && g->thinWall == kSideFace && g->patch == f->patch) return true;
      }
      return false;
    };
    if (a3->IsConvexFeatureNode() && besideSide(a)) {
      SetThinState(a, kSideFace);
    } else if (b3->IsConvexFeatureNode() && besideSide(b)) {
      SetThinState(b, kSideFace);
    }
  }
  // CollectThinLineEnds starts from edges of kind 1 and sets 5 on those it walks, so the marks are
  // reset before it runs and again once the ends are joined.
  auto resetMarks = [this] {
    for (MTmEdge* edge : model->edges) edge->kind = 1;
    for (MTmNode* node : model->nodes) node->lineEnd = 0;
  };
  resetMarks();
  std::vector<ThinLineEnd> ends;
  CollectThinLineEnds(ends);

  // Ends of thin lines on facing walls are joined by temporary feature edges
  // so the spreading below does not leak through the gap between them.
  std::vector<MTmEdge*> temporary;
  for (const ThinLineEnd& end : ends) {
    MTmNode* b = end.node;
    if (!b || !b->lineEnd) continue;
    MTmNode* nearest = nullptr;
    double nearestDistance = 1e200;
    for (const ThinLineEnd& other : ends) {
      MTmNode* g = other.node;
      // Partners must border the same side patch and have thin faces looking in nearly opposite
      // directions, more than 150 degrees apart. Clearing lineEnd on both after joining keeps an
      // end from being paired twice.
      if (!g || g == b || !g->lineEnd || other.sidePatch != end.sidePatch) continue;
      if (!(Dot3(other.normal, end.normal) < -0.866)) continue;
      const double distance = Distance3(g->position, b->position);
      if (distance < nearestDistance) {
        nearest = g;
        nearestDistance = distance;
      }
    }
    if (!nearest) continue;
    std::vector<MTmNode*> path;
    FindStraightPath(b, nearest, path);
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      // Null results are not stored, so the cleanup at the end touches just the edges recorded
      // here.
      if (MTmEdge* edge = model->AddEdge(path[i], path[i + 1])) temporary.push_back(edge);
    }
    b->lineEnd = 0;
    nearest->lineEnd = 0;
  }
  ends.clear();
  resetMarks();

  const double w = model->faceSize;
  // Grows the thin region by one ring per iteration, up to 20. State 4 is a newly reached node and
  // state 5 an accepted one; as only state 5 counts as inside, a node reached in this sweep helps
  // its neighbours in the next. Nodes with feature edges are left out, which makes feature lines
  // the border of the region.
  for (int iteration = 0; iteration < 20; ++iteration) {
    bool changed = false;
    for (MTmNode* node : model->nodes) {
      if (node->featureEdgeCount == 0 && node->state == 4) {
        node->state = 5;
        changed = true;
      }
    }
    if (!changed) break;
    changed = false;
    for (MTmNode* node : model->nodes) {
      if (node->featureEdgeCount != 0 || node->state != 1 || !(node->depth >= 4.0 * node->localSize)) continue;
      int inside = 0;
      for (const MTmNode* n : node->neighbours) {
        // A neighbour supports the node when the node is at least as deep, or shallower by less
        // than a quarter of the face size. With w = 2 and a neighbour depth of 5, a node deeper
        // than 4.5 qualifies.
        if (n->state == 5 && (node->depth >= n->depth || std::fabs(node->depth - n->depth) < 0.25 * w)) ++inside;
      }
      if (inside >= 2) {
        node->state = 4;
        changed = true;
      }
    }
    if (!changed) break;
  }
  for (MTmNode* node : model->nodes) {
    if (node->featureEdgeCount == 0 && node->state == 5) node->depth = -1.0;
  }
  // The temporary edges must last until the spreading is done; they leave the model before being
  // deleted so that it holds no pointer to freed memory.
  for (MTmEdge* edge : temporary) {
    model->EraseEdge(edge);
    delete edge;
  }
}

void MTmSurfacePass::SpreadThinEdges(const EdgeQueue& queue) {
  for (MTmEdge* edge : queue) {
    const MTmFace* a = edge->faceA;
    const MTmFace* b = edge->faceB;
    if (!a || !b || a->thinWall == kThinFace || b->thinWall == kThinFace) continue;
    const MTmNode* a3 = ThirdNode(a, edge->a, edge->b);
    const MTmNode* b3 = ThirdNode(b, edge->a, edge->b);
    if (!a3 || !b3 || !(a3->depth < 0.0) || !(b3->depth < 0.0)) continue;
    for (MTmNode* n : {edge->a, edge->b}) {
      // Corners where three or more feature edges meet keep their depth.
      if (n->featureEdgeCount < 3) n->depth = -1.0;
    }
  }
}

void MTmSurfacePass::CollectThinLineEnds(std::vector<ThinLineEnd>& ends) {
  for (MTmEdge* edge : model->edges) {
    const MTmFace* a = edge->faceA;
    const MTmFace* b = edge->faceB;
    if (edge->kind != 1 || !edge->IsConvex() || !a || !b) continue;
    const MTmFace* thin = nullptr;
    const MTmFace* side = nullptr;
    if (a->thinWall == kSideFace && b->thinWall == kThinFace) {
      thin = b;
      side = a;
    } else if (a->thinWall == kThinFace && b->thinWall == kSideFace) {
      thin = a;
      side = b;
    } else {
      continue;
    }
    const int p2 = thin->patch, p1 = side->patch;
    for (int end = 0; end < 2; ++end) {
      MTmNode* start = end == 0 ? edge->a : edge->b;
      MTmNode* n = start;
      MTmNode* p = end == 0 ? edge->b : edge->a;
      for (int step = 0; step < 1000; ++step) {
        if (n->featureEdgeCount != 2) break;
        MTmEdgeSet atNode;
        n->CollectEdges(atNode);
        MTmEdge* next = nullptr;
        for (MTmEdge* e : atNode) {
          // Skips the edge just walked, so the remaining one leads onward.
          if (p && (e->a == p || e->b == p)) continue;
          if (p2 > 0 && !((e->faceA && e->faceA->patch == p2) || (e->faceB && e->faceB->patch == p2))) continue;
          next = e;
          break;
        }
        if (!next) break;
        // Marked before the faces are examined, so the outer loop will not start another walk from
        // this edge.
        next->kind = 5;
        MTmNode* m = next->a == n ? next->b : next->a;
        if (!m || m == start) break;
        const MTmFace* t = n->FindFace(m, p2);
        const MTmFace* s = n->FindFace(m, p1);
        if (t && s && t->thinWall == kThinFace && s->thinWall == kSideFace) {
          p = n;
          n = m;
          continue;
        }
        // The line stops being thin past n, so n is recorded as the end. Without a thin-patch face
        // here the normal stays zero, and its dot product of 0 can never pass the -0.866 test for
        // a partner.
        ThinLineEnd record;
        record.node = n;
        record.thinPatch = p2;
        record.sidePatch = p1;
        if (t) {
          for (int i = 0; i < 3; ++i) record.normal[i] = t->normal[i];
        }
        n->lineEnd = 1;
        ends.push_back(record);
        break;
      }
    }
  }
}

int MTmSurfacePass::FindStraightPath(MTmNode* a, MTmNode* b, std::vector<MTmNode*>& path) {
  double u[3] = {b->position[0] - a->position[0], b->position[1] - a->position[1], b->position[2] - a->position[2]};
  Normalize(u);
  path.push_back(a);
  MTmNode* c = a;
  for (int step = 0; step < 20; ++step) {
    c->RebuildNeighboursFromFaces();
    if (c->neighbours.count(b)) {
      path.push_back(b);
      return static_cast<int>(path.size());
    }
    MTmNode* best = nullptr;
    // Starting at zero refuses neighbours at right angles to the target direction or behind it.
    double bestDot = 0.0;
    for (MTmNode* v : c->neighbours) {
      // Measured from a, so the path keeps to the straight line.
      double w[3] = {v->position[0] - a->position[0], v->position[1] - a->position[1],
                     v->position[2] - a->position[2]};
      Normalize(w);
      const double along = Dot3(w, u);
      if (along > bestDot) {
        best = v;
        bestDot = along;
      }
    }
    // No neighbour leads forward, so the path ends short of b; the caller has to cope with a
    // partial path.
    if (!best) return static_cast<int>(path.size());
    path.push_back(best);
    c = best;
  }
  return static_cast<int>(path.size());
}

bool MTmModel::RunSurfacePass() {
  if (boundary) {
    // Nodes let go of their triangles before the boundary is cleared, so their sets do not keep
    // pointers to the old ones.
    for (MTmNode* node : nodes) node->triangles.clear();
    boundary->Clear();
    for (MTmFace* face : faces) {
      MTmSurfaceTriangle* t = boundary->AddTriangle(face->nodes[0], face->nodes[1], face->nodes[2]);
      for (MTmTetra* tetra : face->nodes[0]->tetras) {
        if (tetra->NodeIndex(face->nodes[1]) >= 0 && tetra->NodeIndex(face->nodes[2]) >= 0) {
          t->owner = tetra;
          break;
        }
      }
    }
  }
  // Without parameters the pass runs with one layer and a target size of zero.
  const int layers = parameters ? parameters->Layers : 1;
  const double targetSize = parameters ? parameters->Size : 0.0;
  if (parameters) parameters->HalfLayers = (layers + 1) / 2;
  auto* pass = new MTmSurfacePass(this, layers, targetSize, bounds);
  pass->Run();
  delete pass->nodeLocator;
  // Set to null because the destructor deletes the locator too; deleting null does nothing, while
  // a stale pointer would be freed twice.
  pass->nodeLocator = nullptr;
  nodeLocator = nullptr;
  delete pass;
  return true;
}
