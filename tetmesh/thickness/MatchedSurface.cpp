/*
 * Joins unpaired surface nodes to the centre layer by casting a ray along the inward normal, and
 * puts extra nodes around the diagonal between two neighbouring same-triangle pairs. The ray walk
 * only finds or creates a node; its caller inserts a new one, gives it its layer and makes the
 * pair. Between them the two passes read pairs, partners, surface classes, triangle marks and
 * middleLayer, so these must be set beforehand. Progress is kept in passMark on nodes and done on
 * pairs, both prepared at the start of the pass that uses them.
 */
#include "tetmesh/thickness/MatchedSurface.h"

#include <cmath>
#include <initializer_list>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/ConstrainedInsertion.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/thickness/OppositeNodes.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;
constexpr int kCandidate = 15;
// Ends the walk of a ray that neither meets a centre-layer node nor leaves the solid.
constexpr int kRaySteps = 20;

TetMesherNode* NodeOf(const TetMesherCell* c) { return static_cast<TetMesherNode*>(c->item); }

TetMesherNode* FirstFeatureNeighbour(const TetMesherNode* n) {
  return n->featureNeighbours != nullptr ? NodeOf(n->featureNeighbours) : nullptr;
}

TetMesherNode* FirstPartner(const TetMesherNode* n) {
  return n->partners != nullptr ? NodeOf(n->partners) : nullptr;
}

// OutsideEdgeWedge for a node with a first feature neighbour; 0 otherwise.
int OutsideOwnEdgeWedge(const TetMesherNode* a, const TetMesherNode* c) {
  TetMesherNode* p = FirstFeatureNeighbour(a);
  // A node without a feature neighbour has no wedge to test, and the 0 lets it pass the check in
  // RemoveDiagonalEdges.
  return p != nullptr ? OutsideEdgeWedge(a, p, c) : 0;
}

bool HasMarkedTriangle(const TetMesherNode* n) {
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next)
    if (static_cast<const TetMesherTriangle*>(c->item)->mark == 1) return true;
  return false;
}

}  // namespace

TetMesherNode* FindMatchedSurfacePoint(TetMesherModel* model, TetMesherNode* q, const double* d) {
  const int H = model->middleLayer;
  double from[3];
  Copy(q->xyz, from);
  TetMesherRegion* ball = NodeBallRegion(q);
  if (ball == nullptr) return nullptr;
  double x[3];
  TetMesherCavityFace* face = RayHitsRegionFace(from, d, ball, x);
  FreeRegionShallow(ball);
  TetMesherNode* kept = nullptr;
  // The bound shrinks to the smallest angle met so far and carries over from face to face,
  // whatever the layer of the node that set it. After a node of another layer at 10 degrees, a
  // centre-layer node at 12 degrees is passed over.
  double bound = 15.0 * kDegree;
  for (int step = 0; step < kRaySteps && face != nullptr; ++step) {
    for (TetMesherNode* n : face->nodes) {
      // The vector from q to itself has no direction, so q can't be measured.
      if (n == q) continue;
      double u[3];
      Sub(n->xyz, q->xyz, u);
      NormalizeVector(u);
      const double a = VectorAngle(u, d);
      if (a < bound) {
        bound = a;
        kept = n;
      }
    }
    if (kept != nullptr && kept->layer == H) {
      TetMesherPool::Release(face);
      return kept;
    }
    if (face->outside == nullptr) {
      // The ray left the solid: a candidate halfway between q and the wall.
      TetMesherPool::Release(face);
      // Measured from q, not from the last face crossed: with q at height 0 and the wall hit at
      // height 4, the candidate lies at height 2.
      double m[3];
      for (int i = 0; i < 3; ++i) m[i] = 0.5 * (q->xyz[i] + x[i]);
      TetMesherNode* node = TetMesherCreateNode(model, m, model->lastNodeId + 1);
      if (node != nullptr) node->kind = kCandidate;
      return node;
    }
    TetMesherRegion* around = RegionOfFaceNodes(model, face);
    TetMesherPool::Release(face);
    face = nullptr;
    if (around == nullptr) break;
    // The next step starts at the hit point, while angles are still taken from q.
    Copy(x, from);
    face = RayHitsRegionFace(from, d, around, x);
    FreeRegion(around);
  }
  // The face is still held here only when the step limit ended the loop.
  TetMesherPool::Release(face);
  return nullptr;
}

int ExtendMatchedSurface(TetMesherModel* model) {
  // Nodes marked 3 keep their mark and are therefore skipped by the loop below.
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->passMark != 3) n->passMark = 0;
  const int H = model->middleLayer;
  int count = 0;
  for (TetMesherNode* Q = model->nodes; Q != nullptr; Q = Q->next) {
    if (Q->layer != 0 || Q->passMark != 0) continue;
    if (Q->surfaceClass == kClassSmooth && Q->partners == nullptr && HasMarkedTriangle(Q)) {
      double normal[3];
      if (MeanSurfaceNormal(Q, normal) != 0) {
        const double inward[3] = {-normal[0], -normal[1], -normal[2]};
        TetMesherNode* X = FindMatchedSurfacePoint(model, Q, inward);
        // The kind tells a node just created by the ray walk, which still has to be inserted, from
        // a centre-layer node found in the mesh.
        if (X != nullptr && X->kind == kCandidate) {
          if (InsertNodeDelaunay(model, X) != 0) {
            X->kind = kNodeMesh;
            // With its layer set, the new node can end the rays of surface nodes visited later,
            // which then share it.
            X->layer = H;
          } else {
            X = nullptr;
          }
        }
        // Counts pairs, so a centre-layer node that was already there adds to the total too.
        if (X != nullptr && CreateNodePair(model, Q, X) != nullptr) ++count;
      }
    }
    Q->passMark = 2;
  }
  if (count > 0) {
    TetMesherMessage(model->params, "Inserted nodes by extending matched surface: %d.\n", count);
    UpdateAspectStatistics(model);
  }
  return count;
}

int RemoveDiagonalEdges(TetMesherModel* model) {
  for (TetMesherNodePair* p = model->pairs; p != nullptr; p = p->next) p->done = 0;
  const int H = model->middleLayer;
  int count = 0;
  for (TetMesherNode* A = model->nodes; A != nullptr; A = A->next) {
    TetMesherNodePair* P = A->firstPair;
    if (A->surfaceClass != kClassFeature || P == nullptr || P->kind != kPairSameTriangle || P->done != 0) continue;
    // The four nodes form a quadrilateral: A-Q and R-B are the pairs, A-R and Q-B the sides that
    // must lie on surface triangles, and A-B the diagonal.
    TetMesherNode* Q = FirstPartner(A);
    TetMesherNode* R = AcrossTerminalNode(A);
    if (Q == nullptr || R == nullptr) continue;
    TetMesherNodePair* S = R->firstPair;
    if (S == nullptr || S->kind != kPairSameTriangle || S->done != 0) continue;
    TetMesherNode* B = FirstPartner(R);
    if (B == nullptr || B->surfaceClass != kClassFeature) continue;
    // The diagonal has to pass the wedge test at both of its ends.
    if (OutsideOwnEdgeWedge(B, A) != 0 || OutsideOwnEdgeWedge(A, B) != 0) continue;
    if (NodesShareTriangle(A, R) == 0 || NodesShareTriangle(Q, B) == 0) continue;
    double mid[3];
    for (int i = 0; i < 3; ++i) mid[i] = 0.5 * (A->xyz[i] + B->xyz[i]);
    // Target size of the new nodes: a diagonal of length 4 gives 1.
    const double o = 0.25 * Distance(A->xyz, B->xyz);
    TetMesherNode* M = TetMesherCreateNode(model, mid, model->lastNodeId + 1);
    if (M != nullptr) {
      M->kind = kCandidate;
      if (InsertNodeDelaunay(model, M) != 0) {
        M->layer = H;
        M->size = o;
        M->kind = kNodeMesh;
        M->sizeLock = 1;
        ++count;
      }
    }
    // Eight further tries, two towards each corner, made even if the midpoint did not go in and
    // left out of count.
    for (double t : {0.33, 0.67})
      for (const TetMesherNode* end : {A, B, Q, R}) InsertNodeBetweenPoints(model, mid, end->xyz, o, t);
    // Marking both pairs keeps the same quadrilateral from being handled again from another of its
    // corners.
    P->done = 1;
    S->done = 1;
  }
  if (count > 0) {
    TetMesherMessage(model->params, "Removed diagonal edges: %d\n", count);
    UpdateAspectStatistics(model);
  }
  return count;
}

}  // namespace tetmesher
