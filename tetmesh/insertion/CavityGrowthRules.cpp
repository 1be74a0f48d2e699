// The growth rules of the constrained insertions: each walks the faces of the
// current cavity and decides, face by face, whether the tetrahedron beyond
// joins the cavity.
#include "MeshCommon/predicates/InSphere.h"
#include "tetmesh/records/BinGrid.h"
#include "tetmesh/insertion/CavitySweep.h"
#include "tetmesh/insertion/ConstrainedInsertion.h"
#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetraPrimitives.h"

namespace tetmesher {

namespace {

// A face whose tetrahedron with the node would be worse than this is opened.
constexpr double kPoorRatio = 200.0;
// Surface class of the nodes of an inlet's mouth.
constexpr int kClassInlet = 9;

// What a rule sees of one cavity face: the cavity tetrahedron U, the
// tetrahedron V beyond face k and the face's nodes in outward order.
struct FaceView {
  TetMesherModel* model;
  TetMesherTetra* U;
  TetMesherTetra* V;
  TetMesherNode* f[3];

  // The segment s-t meets the face's interior, one of its edges, or runs
  // from a vertex to the opposite edge.
  bool Crosses(const TetMesherNode* s, const TetMesherNode* t) const {
    double x[3];
    int pair[2] = {-1, -1};
    const int code = IntersectSegmentTriangle(f[0]->xyz, f[1]->xyz, f[2]->xyz, s->xyz, t->xyz, x, pair,
                                              model->surface->tolerance, model->surface->angleTolerance);
    return code == 1 || code == 2 || code == 4;
  }
  // The node of V across the face, null when V does not point back to U.
  TetMesherNode* Opp() const { return NodeFacingNeighbour(V, U); }
  bool Inside(const TetMesherNode* node) const {
    return InSphereSign(V->nodes[0]->xyz, V->nodes[1]->xyz, V->nodes[2]->xyz, V->nodes[3]->xyz, node->xyz) > 0.0;
  }
  // x is set, opp is set and some tetrahedron of x holds opp.
  bool Near(const TetMesherNode* x) const {
    const TetMesherNode* opp = Opp();
    if (x == nullptr || opp == nullptr) return false;
    for (const TetMesherCell* c = x->tetras; c != nullptr; c = c->next) {
      const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
      for (const TetMesherNode* n : t->nodes)
        if (n == opp) return true;
    }
    return false;
  }
  bool Touches(const TetMesherNode* a, const TetMesherNode* b) const {
    for (const TetMesherNode* n : f)
      if (n == a || n == b) return true;
    return false;
  }
  bool OneLayer() const { return f[0]->layer == f[1]->layer && f[1]->layer == f[2]->layer; }
  bool OneDepth() const { return f[0]->depth == f[1]->depth && f[1]->depth == f[2]->depth; }
};

// CheckInsertionFace of the node with the face; ratio = the aspect ratio it
// reports, or the tetrahedron's own when it reports none.
bool Accepts(const FaceView& v, const TetMesherNode* node, double* ratio) {
  double reported = -1.0;
  if (CheckInsertionFace(node->xyz, v.f, &reported) == 0) return false;
  *ratio = reported < 0.0 ? TetraAspectRatio(v.f[0]->xyz, v.f[1]->xyz, v.f[2]->xyz, node->xyz) : reported;
  return true;
}

bool AcceptsPoorly(const FaceView& v, const TetMesherNode* node) {
  double ratio = 0.0;
  return Accepts(v, node, &ratio) && ratio > kPoorRatio;
}

// The common sweep (SweepCavity) with the rule's view of each face.
template <class Join>
double Sweep(TetMesherModel* model, Join join) {
  return SweepCavity(model, [&](TetMesherTetra* U, int k) {
    FaceView v{model, U, U->neighbours[k], {}};
    TetMesherTetraFaceNodes(U, k, v.f);
    return join(v);
  });
}

}  // namespace

void GrowCavityForCentreNode(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* node) {
  if (node->layer != model->currentLayer) return;
  const int middle = model->middleLayer;
  Sweep(model, [&](const FaceView& v) {
    if (v.Crosses(a, b)) return true;
    double ratio = 0.0;
    if (v.f[0]->layer >= middle && v.f[1]->layer >= middle && v.f[2]->layer >= middle && Accepts(v, node, &ratio) &&
        ratio <= kPoorRatio)
      return false;
    if (v.Inside(node)) return true;
    if (v.Near(a) || v.Near(b)) return IsPairConnectingFace(v.f, a, b) == 0;
    return AcceptsPoorly(v, node);
  });
}

void GrowCavityForLayerNode(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* c,
                            TetMesherNode* node) {
  const int L = model->currentLayer;
  Sweep(model, [&](const FaceView& v) {
    if (v.Crosses(a, c)) return true;
    if (v.f[0]->layer > L && v.f[1]->layer > L && v.f[2]->layer > L) return false;
    if (v.Near(b)) return false;
    if (v.Inside(node)) return true;
    const TetMesherNode* opp = v.Opp();
    if (opp == nullptr) return false;
    if (opp->layer == L && (v.Near(c) || v.Near(a))) return IsPairConnectingFace(v.f, a, c) == 0;
    return AcceptsPoorly(v, node);
  });
}

void GrowCavityAcrossLayers(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* node) {
  Sweep(model, [&](const FaceView& v) {
    if (v.Crosses(a, b)) return true;
    if (v.OneLayer()) return false;
    return v.Inside(node);
  });
}

void GrowCavityAcrossDepths(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* node) {
  const int L = a->layer;
  Sweep(model, [&](const FaceView& v) {
    double ratio = 0.0;
    if (!Accepts(v, node, &ratio)) return true;
    if (!v.Touches(a, b)) return false;
    const TetMesherNode* opp = v.Opp();
    if (v.OneLayer() && opp != nullptr && opp->layer < L) return false;
    if (v.OneDepth()) return false;
    return opp != nullptr && (opp->depth >= 0 || opp->layer >= L) && v.Inside(node);
  });
}

void GrowCavityForEdgeSplit(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* node) {
  Sweep(model, [&](const FaceView& v) {
    if (v.OneDepth() || v.OneLayer()) return false;
    double ratio = 0.0;
    if (!Accepts(v, node, &ratio)) return true;
    return v.Touches(a, b) && v.Inside(node);
  });
}

void GrowCavityForInletNode(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* node) {
  Sweep(model, [&](const FaceView& v) {
    if (v.V->inMatchedRegion != 0) return false;
    if (v.OneDepth()) return false;
    if (v.f[0]->surfaceClass == kClassInlet && v.f[1]->surfaceClass == kClassInlet &&
        v.f[2]->surfaceClass == kClassInlet)
      return false;
    double ratio = 0.0;
    if (!Accepts(v, node, &ratio)) return true;
    if (!v.Touches(a, b)) return false;
    return v.Inside(node);
  });
}

double GrowCavityBySegment(TetMesherModel* model, const TetMesherNode* a, const TetMesherNode* b,
                           const double* point) {
  return Sweep(model, [&](const FaceView& v) {
    // A surface triangle is never crossed, even where the segment pierces it.
    if (IsSurfaceTriangle(v.f[0], v.f[1], v.f[2])) return false;
    double ratio = -1.0;
    return CheckInsertionFace(point, v.f, &ratio) == 0 || v.Crosses(a, b);
  });
}

int IsPairConnectingFace(TetMesherNode* const face[3], const TetMesherNode* x, const TetMesherNode* y) {
  auto holds = [face](const TetMesherNode* n) {
    return n != nullptr && (face[0] == n || face[1] == n || face[2] == n);
  };
  // A node of several pairs keeps every face it shares without the other end.
  if (x != nullptr && x->pairCount > 1 && holds(x) && !holds(y)) return 1;
  if (y != nullptr && y->pairCount > 1 && holds(y) && !holds(x)) return 1;
  const TetMesherNode* zero[3] = {};
  const TetMesherNode* positive[3] = {};
  int zeros = 0;
  int positives = 0;
  for (int i = 0; i < 3; ++i) {
    if (face[i]->layer == 0) zero[zeros++] = face[i];
    else if (face[i]->layer > 0) positive[positives++] = face[i];
  }
  if (zeros == 1 && positives == 2 && zero[0] != x)
    return NodesLinkedByPair(zero[0], positive[0]) || NodesLinkedByPair(zero[0], positive[1]) ? 1 : 0;
  if (zeros == 2 && positives == 1 && x != zero[0] && x != zero[1])
    return NodesLinkedByPair(positive[0], zero[0]) || NodesLinkedByPair(positive[0], zero[1]) ? 1 : 0;
  return 0;
}

}  // namespace tetmesher
