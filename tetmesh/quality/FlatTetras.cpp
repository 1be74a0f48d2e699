/*
 * Takes nearly flat tetrahedra out of the mesh and, as a separate pass, puts nodes between inlet
 * nodes and their deeper neighbours. RemoveFlatTetras sweeps over the marked tetrahedra, and the
 * model's stage picks the tool: the collapse that rewrites the surface triangles around the
 * tetrahedron, the local repair by swaps and splits, or the merging of nodes. Faces and nodes
 * share one numbering, face i being opposite node i, and a face without a neighbour counts as
 * surface. Tests come before edits, since a deletion or split is not undone here. Shell lists and
 * regions obtained for a query are freed by the function that asked for them.
 */
#include "tetmesh/quality/FlatTetras.h"

#include <array>
#include <initializer_list>
#include <cmath>
#include <vector>

#include "tetmesh/records/BinGrid.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/queries/TetraShape.h"
#include "tetmesh/edits/TetraSplits.h"
#include "tetmesh/edits/TetraSwaps.h"

namespace tetmesher {

namespace {

constexpr double kOneDegree = M_PI / 180.0;
// RemoveFlatTetras turns this state back to normal at its end, together with the flat state.
constexpr int kStateFlatDone = 2;

// Cross product of b-a and c-a, so the node order sets the sign. A triangle without area leaves n
// at zero, which NormalAngle then reads as 90 degrees from every other normal, so a coplanarity
// test fails on it.
void UnitNormal(const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* c, double n[3]) {
  double u[3], v[3];
  for (int i = 0; i < 3; ++i) {
    u[i] = b->xyz[i] - a->xyz[i];
    v[i] = c->xyz[i] - a->xyz[i];
  }
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (l > 0.0)
    for (int i = 0; i < 3; ++i) n[i] /= l;
}

double NormalAngle(const double a[3], const double b[3]) {
  const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  // Rounding can give two equal unit normals a product slightly above 1, for which acos has no
  // value; the clamp makes that an angle of 0.
  return std::acos(std::fmax(-1.0, std::fmin(1.0, d)));
}

// The two indices of 0 to 3 that are neither i nor j, in rising order: (1, 3) gives 0 and 2. For
// an edge of a tetrahedron these are the ends of the opposite edge. The bound on n keeps out from
// overflowing when i equals j.
void OtherIndices(int i, int j, int out[2]) {
  int n = 0;
  for (int k = 0; k < 4; ++k)
    if (k != i && k != j && n < 2) out[n++] = k;
}

// Walks the tetrahedra listed at a and tests each for b; deleted and unlinked ones can still stand
// in that list and are left out.
int SharedLiveTetras(const TetMesherNode* a, const TetMesherNode* b) {
  int count = 0;
  for (const TetMesherCell* c = a->tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    if (t->state != kTetraDeleted && t->state != kTetraUnlinked && TetraHasNode(t, b)) ++count;
  }
  return count;
}

void FreeTriangleIfAny(TetMesherSurface* surface, TetMesherNode* a, TetMesherNode* b, TetMesherNode* c) {
  TetMesherTriangle* tr = FindTriangleWithEdge(a, b, c);
  if (tr != nullptr) FreeSurfaceTriangle(surface, tr);
}

// Two surface faces: the diagonal P3-P4 of the two coplanar surface
// triangles is swapped to S-P2 and T goes.
int CollapseTwoFaces(TetMesherModel* model, TetMesherTetra* T, const int order[4]) {
  // The first two entries of order are the surface faces. The face opposite S holds P2, P3, P4 and
  // the face opposite P2 holds S, P3, P4, so P3-P4 is the edge they have in common.
  const int f1 = order[0], f2 = order[1];
  TetMesherNode* S = T->nodes[f1];
  TetMesherNode* P2 = T->nodes[f2];
  int rest[2];
  OtherIndices(f1, f2, rest);
  TetMesherNode* P3 = T->nodes[rest[0]];
  TetMesherNode* P4 = T->nodes[rest[1]];
  double n1[3], n2[3], n3[3], n4[3];
  UnitNormal(S, P3, P4, n1);
  UnitNormal(P2, P4, P3, n2);
  UnitNormal(S, P3, P2, n3);
  UnitNormal(S, P2, P4, n4);
  // Each pair of triangles runs through its common edge in opposite directions, so coplanar
  // neighbours have equal normals and an angle near 0. Both the present pair (across P3-P4) and
  // the future pair (across S-P2) must be flat to within one degree.
  if (!(NormalAngle(n1, n2) < kOneDegree) || !(NormalAngle(n3, n4) < kOneDegree)) return 0;
  if (NodesShareTriangle(P3, P4) != 0) return 0;
  // If P3 lay over the face S-P2-P4, or P4 over S-P2-P3, the outline of the four nodes would not
  // be convex and the two new triangles would overlap.
  if (IsCapOverFace(model->surface, T, rest[0]) != 0 || IsCapOverFace(model->surface, T, rest[1]) != 0) return 0;
  FreeTriangleIfAny(model->surface, S, P3, P4);
  FreeTriangleIfAny(model->surface, P2, P3, P4);
  // The faces of T opposite P4 and P3 become surface, outward away from
  // the rest of the mesh: T's outward order reversed.
  for (int idx : {rest[1], rest[0]}) {
    TetMesherNode* f[3];
    TetMesherTetraFaceNodes(T, idx, f);
    CreateSurfaceTriangle(model->surface, f[0], f[2], f[1]);
  }
  // T goes last because the loop above still reads its faces.
  TetMesherDeleteTetra(model, T);
  return 1;
}

// Three surface faces around node P: the three triangles at P give way to
// the inner face, and P leaves the surface side of T.
int CollapseThreeFaces(TetMesherModel* model, TetMesherTetra* T, int k) {
  // The index k names the node opposite the one face that has a neighbour, so the three surface
  // faces of T all meet at P and Q1-Q2-Q3 is the inner face.
  TetMesherNode* P = T->nodes[k];
  TetMesherNode* Q1 = T->nodes[(k + 1) % 4];
  TetMesherNode* Q2 = T->nodes[(k + 2) % 4];
  TetMesherNode* Q3 = T->nodes[(k + 3) % 4];
  TetMesherTriangle* a = FindTriangleWithEdge(P, Q1, Q2);
  TetMesherTriangle* b = FindTriangleWithEdge(P, Q2, Q3);
  TetMesherTriangle* c = FindTriangleWithEdge(P, Q3, Q1);
  // Every check stands before the first triangle is freed, so a refusal leaves the surface as it
  // was.
  if (a == nullptr || b == nullptr || c == nullptr) return 0;
  // The three triangles are P's whole fan, so T is P's whole ball: without
  // T, P drops out of the mesh. A point of the input (the tip of a thin
  // plate's corner) stays, T with it.
  if (IsInputNode(P)) return 0;
  // P must have no surface triangles besides these three: otherwise the
  // surface goes on beyond T at P and freeing them would open it.
  int own = 0;
  for (const TetMesherCell* cell = P->triangles; cell != nullptr; cell = cell->next) ++own;
  if (own != 3) return 0;
  FreeSurfaceTriangle(model->surface, a);
  FreeSurfaceTriangle(model->surface, b);
  FreeSurfaceTriangle(model->surface, c);
  // Outward for the mesh without T: the inner face turned towards T.
  TetMesherNode* face[3];
  TetMesherTetraFaceNodes(T, k, face);
  CreateSurfaceTriangle(model->surface, face[0], face[2], face[1]);
  P->kind = kNodeSurface;
  P->surfaceClass = kClassNone;
  TetMesherDeleteTetra(model, T);
  return 1;
}

}  // namespace

// Gives 0 with nothing changed when the face has no surface triangle. T itself stays: the callers
// delete it afterwards, which leaves the three new triangles bounding the tetrahedra behind it.
int ReplaceCapTriangle(TetMesherSurface* surface, TetMesherTetra* T, int k) {
  TetMesherNode* P = T->nodes[k];
  TetMesherNode* f[3];
  TetMesherTetraFaceNodes(T, k, f);
  TetMesherTriangle* tr = FindTriangleWithEdge(f[0], f[1], f[2]);
  if (tr == nullptr) return 0;
  FreeSurfaceTriangle(surface, tr);
  // The face's outward order (T's outward side is the outside here), split
  // at P, which lies nearly in it.
  CreateSurfaceTriangle(surface, f[0], f[1], P);
  // Each new triangle keeps one directed edge of the old one, f0-f1, f1-f2 or f2-f0, so the
  // outward side is kept and each edge to P is run through once in either direction.
  CreateSurfaceTriangle(surface, f[1], f[2], P);
  CreateSurfaceTriangle(surface, f[2], f[0], P);
  return 1;
}

int CollapseFlatTetra(TetMesherModel* model, TetMesherTetra* T) {
  int order[4];
  // SortFacesByNeighbour returns the number of faces without a neighbour and puts their indices
  // first in order. With none or four such faces nothing is done.
  const int free = SortFacesByNeighbour(T, order);
  if (free == 1) {
    const int k = order[0];
    // An apex already on the surface would get a second fan of triangles
    // (a pinched surface): the node across a thin plate lies within the
    // merge distance of the face, but it belongs to the plate's other side.
    if (T->nodes[k]->triangles != nullptr) return 0;
    TetMesherSurface* surface = model->surface;
    // The apex qualifies when it lies over the face, or else when it is within the merge distance
    // of one of the face's corners or edges.
    bool go = IsCapOverFace(surface, T, k) != 0;
    if (!go) {
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(T, k, f);
      int index = 0, pair[2];
      const double* p = T->nodes[k]->xyz;
      go = PointAtTriangleVertex(p, f[0]->xyz, f[1]->xyz, f[2]->xyz, &index, surface->mergeDistance) ||
           PointOnTriangleEdge(p, f[0]->xyz, f[1]->xyz, f[2]->xyz, pair, surface->mergeDistance,
                               surface->angleTolerance);
    }
    // The order matters: the surface triangles are exchanged while T can still name its face, and
    // T is deleted only when that worked.
    if (!go || ReplaceCapTriangle(surface, T, k) != 1) return 0;
    TetMesherDeleteTetra(model, T);
    return 1;
  }
  if (free == 2) return CollapseTwoFaces(model, T, order);
  // With three surface faces the last entry is the only face with a neighbour, and the node
  // opposite it is the one the three have in common.
  if (free == 3) return CollapseThreeFaces(model, T, order[3]);
  return 0;
}

int CountFlatTetrasAtEdge(TetMesherNode* a, TetMesherNode* b) {
  TetMesherCell* shell = EdgeShellTetras(a, b);
  int count = 0;
  for (const TetMesherCell* c = shell; c != nullptr; c = c->next)
    if (static_cast<const TetMesherTetra*>(c->item)->state == kTetraFlat) ++count;
  // Only the list cells are freed; the tetrahedra they point to stay in the model.
  FreeCells(shell);
  return count;
}

int RemoveFlatEdge(TetMesherModel* model, TetMesherTetra* T, const int edge[2]) {
  // In a closed shell, T and its two neighbours around the edge hold S or P2. Three tetrahedra
  // would therefore leave RemoveFlatTetraEdge nothing to work with, while four leave one and five
  // leave two, the two cases it handles.
  if (SharedLiveTetras(T->nodes[edge[0]], T->nodes[edge[1]]) < 4) return 0;
  return RemoveFlatTetraEdge(model, T, edge) == 1 ? 1 : 0;
}

int RemoveFlatTetraEdge(TetMesherModel* model, TetMesherTetra* T, const int edge[2]) {
  TetMesherNode* R = T->nodes[edge[0]];
  TetMesherNode* Q = T->nodes[edge[1]];
  int rest[2];
  OtherIndices(edge[0], edge[1], rest);
  TetMesherNode* S = T->nodes[rest[0]];
  TetMesherNode* P2 = T->nodes[rest[1]];
  // An edge between two linked layer nodes is kept, as removing it would part the layers there.
  if (R->layerLinks != nullptr && Q->layerLinks != nullptr && NodesLinked(R, Q)) return 0;
  TetMesherRegion* edgeRegion = RegionOfEdge(R, Q);
  if (edgeRegion == nullptr) return 0;
  TetMesherCell* list = nullptr;
  for (const TetMesherCell* c = edgeRegion->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    if (!TetraHasNode(t, S) && !TetraHasNode(t, P2)) list = ListPushUniqueItem(t, list);
  }
  if (list == nullptr) {
    FreeRegion(edgeRegion);
    return 0;
  }
  TetMesherRegion* sub = RegionOfTetraList(model, list);
  const int n = ListLength(list);
  int result = 0;
  if (n == 2) {
    TetMesherTetra* first = static_cast<TetMesherTetra*>(list->item);
    TetMesherTetra* second = static_cast<TetMesherTetra*>(list->next->item);
    int k = -1;
    // Finds the face of first that leads to second; k stays -1 when the two do not touch, and
    // nothing is swapped.
    for (int m = 0; m < 4; ++m)
      if (first->neighbours[m] == second) k = m;
    if (k >= 0) {
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(first, k, f);
      // A surface triangle between the two must survive, and a swap would take its face out of the
      // mesh.
      if (IsSurfaceTriangle(f[0], f[1], f[2]) == 0) {
        // The two nodes off the common face are read before the swap, since first and second need
        // not exist after it.
        TetMesherNode* D = first->nodes[k];
        TetMesherNode* E = NodeFacingNeighbour(second, first);
        if (SwapFaceOrRemoveEdge(model, first, second) == 1) {
          LinkLayerNodes(D, E);
          result = 1;
        }
      }
    }
  } else if (n == 1) {
    TetMesherTetra* B = static_cast<TetMesherTetra*>(list->item);
    TetMesherNode* others[4];
    int count = 0;
    for (TetMesherNode* x : B->nodes)
      if (x != R && x != Q) others[count++] = x;
    if (count == 2) {
      TetMesherNode* taken = nullptr;
      // The bound tightens with each node taken. With a ratio of 100 for T, a first node giving 60
      // passes (below 80) and lowers the bound to 60, so the second must come in below 48 to
      // replace it.
      double bound = T->aspectRatio;
      for (int m = 0; m < 2; ++m) {
        if (RegionAcceptsNode(edgeRegion, others[m]) == 1 && edgeRegion->worstRatio < 0.8 * bound) {
          taken = others[m];
          bound = edgeRegion->worstRatio;
        }
      }
      if (taken != nullptr) {
        if (FillRegionFromNode(model, edgeRegion, taken) == 1) {
          LinkLayerNodes(taken, S);
          LinkLayerNodes(taken, P2);
          result = 1;
        }
      } else if (model->stage == 33) {
        // A new node inside B: its centroid, else halfway to the middle of
        // its two other nodes, else the centroid of one of its inner faces.
        std::vector<std::array<double, 3>> spots;
        double g[3], h[3];
        for (int i = 0; i < 3; ++i) {
          g[i] = 0.25 * (B->nodes[0]->xyz[i] + B->nodes[1]->xyz[i] + B->nodes[2]->xyz[i] + B->nodes[3]->xyz[i]);
          h[i] = 0.5 * (g[i] + 0.5 * (others[0]->xyz[i] + others[1]->xyz[i]));
        }
        spots.push_back({g[0], g[1], g[2]});
        spots.push_back({h[0], h[1], h[2]});
        for (int k = 0; k < 4; ++k) {
          // A face without a neighbour is on the surface, and its centroid would put the new node
          // there instead of inside.
          if (B->neighbours[k] == nullptr) continue;
          TetMesherNode* f[3];
          TetMesherTetraFaceNodes(B, k, f);
          std::array<double, 3> c;
          for (int i = 0; i < 3; ++i) c[i] = (f[0]->xyz[i] + f[1]->xyz[i] + f[2]->xyz[i]) / 3.0;
          spots.push_back(c);
        }
        // The spots are tried in the order they were listed and the first successful insertion
        // ends the search.
        for (const std::array<double, 3>& spot : spots) {
          TetMesherNode* node = TetMesherCreateNode(model, spot.data(), model->lastNodeId + 1);
          if (node == nullptr) break;
          node->tetraHint = B;
          TetMesherTetra* keep = model->tetraHint;
          // The model's hint is changed for this one insertion and put back whether it succeeds or
          // not.
          model->tetraHint = T;
          const int inserted = InsertNodeDelaunay(model, node);
          model->tetraHint = keep;
          if (inserted == 1) {
            result = 1;
            break;
          }
        }
      }
    }
  }
  FreeRegion(sub);
  FreeRegion(edgeRegion);
  FreeCells(list);
  return result;
}

TetMesherNode* SplitCrossingEdges(TetMesherModel* model, TetMesherTetra* T, const int edge[2]) {
  int rest[2];
  OtherIndices(edge[0], edge[1], rest);
  TetMesherNode* i = T->nodes[edge[0]];
  TetMesherNode* j = T->nodes[edge[1]];
  TetMesherNode* k = T->nodes[rest[0]];
  TetMesherNode* l = T->nodes[rest[1]];
  // With T flat, a count of 1 means that T is the only flat tetrahedron at the edge; a second one
  // would be cut by the split instead of removed.
  if (CountFlatTetrasAtEdge(i, j) != 1 || CountFlatTetrasAtEdge(k, l) != 1) return nullptr;
  double x[3];
  if (CrossingPointOfOppositeEdges(model, T, edge[0], edge[1], x) != 1) return nullptr;
  TetMesherNode* X = TetMesherCreateNode(model, x, model->lastNodeId + 1);
  if (X == nullptr) return nullptr;
  // Both shells must accept X before T is deleted, because neither the deletion nor the first
  // split could be taken back if the second edge refused.
  if (EdgeShellAcceptsPoint(T, i, j, X) == 0 || EdgeShellAcceptsPoint(T, k, l, X) == 0) return nullptr;
  // T holds both edges and X lies in it, so it has to go first; otherwise each split would cut T
  // into further flat pieces.
  TetMesherDeleteTetra(model, T);
  SplitEdge(model, i, j, X);
  SplitEdge(model, k, l, X);
  return X;
}

int ResolveFlatTetra(TetMesherModel* model, TetMesherTetra* T) {
  int pair[2];
  if (!FindFlatFaces(model, T, pair)) return 0;
  // The two pairs are opposite edges of T and together cover its four nodes, which the cases below
  // rely on.
  const int e1[2] = {pair[0], pair[1]};
  int e2[2];
  OtherIndices(pair[0], pair[1], e2);
  bool atNode = false, crossing = false;
  bool classified = false;
  // As used here, 1 means that apex j lies over the inside of its face, 4 that it lies on the edge
  // a-b, and 3 that it coincides with node a. Cases 1 and 4 are settled at once, 3 ends the
  // search, and other values pass on to the next apex.
  for (int j = 0; j < 4 && !classified; ++j) {
    int a = -1, b = -1;
    const int where = ClassifyApexOverFace(model, T, j, &a, &b);
    if (where == 1) {
      TetMesherTetra* V = T->neighbours[j];
      TetMesherNode* node = T->nodes[j];
      if (V == nullptr) {
        // Here the apex would become part of the surface, which only a node of kind kNodeMesh may
        // do.
        if (node->kind != kNodeMesh) return 0;
        node->kind = kNodeSurface;
        node->surfaceClass = kClassNone;
        ReplaceCapTriangle(model->surface, T, j);
        TetMesherDeleteTetra(model, T);
        return 1;
      }
      if (V->state == kTetraFlat) return 0;
      return SwapFace23(model, T, V) == 1 ? 1 : 0;
    }
    if (where == 4) {
      TetMesherNode* R = T->nodes[a];
      TetMesherNode* S = T->nodes[b];
      TetMesherNode* node = T->nodes[j];
      if (EdgeShellAcceptsPoint(T, R, S, node) == 0) return 0;
      // The face opposite the fourth node holds the apex and both ends of the edge it lies on, so
      // it has no area worth speaking of. W, behind that face, would be split into flat pieces
      // like T, hence both go before the split. With j = 0, a = 1, b = 2 the fourth is 3.
      int fourth = 0;
      for (int m = 0; m < 4; ++m)
        if (m != j && m != a && m != b) fourth = m;
      TetMesherTetra* W = T->neighbours[fourth];
      TetMesherDeleteTetra(model, T);
      if (W != nullptr) TetMesherDeleteTetra(model, W);
      SplitEdge(model, R, S, node);
      return 1;
    }
    if (where == 3) {
      atNode = true;
      classified = true;
    }
  }
  if (!classified) {
    double x[3];
    if (CrossingPointOfOppositeEdges(model, T, e1[0], e1[1], x) != 1) return 0;
    crossing = true;
  }
  int order[4];
  const int f = SortFacesByNeighbour(T, order);
  if (f == 0) {
    if (!crossing) return 0;
    // SplitCrossingEdges gives null only before it deletes T, so T is still whole for the second
    // try and for the edge removals that follow.
    if (SplitCrossingEdges(model, T, e2) != nullptr || SplitCrossingEdges(model, T, e1) != nullptr) return 1;
    int last = 0;
    if (CountFlatTetrasAtEdge(T->nodes[e1[0]], T->nodes[e1[1]]) == 1) {
      last = RemoveFlatEdge(model, T, e1);
      if (last != 0) return last;
    }
    if (CountFlatTetrasAtEdge(T->nodes[e2[0]], T->nodes[e2[1]]) == 1) return RemoveFlatEdge(model, T, e2);
    return last;
  }
  if (f == 1) {
    const int g = order[0];
    int h = -1;
    const int* other = nullptr;
    // Finds the edge that ends at g, the node off the surface face; h is its other end and other
    // the edge lying in the surface. With g = 2 and e1 = (0, 2), h is 0 and other is (1, 3).
    if (e1[0] == g || e1[1] == g) {
      h = e1[0] == g ? e1[1] : e1[0];
      other = e2;
    } else if (e2[0] == g || e2[1] == g) {
      h = e2[0] == g ? e2[1] : e2[0];
      other = e1;
    } else {
      return 0;
    }
    int result = 0;
    const TetMesherTetra* across = T->neighbours[h];
    if (across != nullptr && across->state == kTetraFlat &&
        CountFlatTetrasAtEdge(T->nodes[g], T->nodes[h]) == 1) {
      const int gh[2] = {g, h};
      result = RemoveFlatEdge(model, T, gh);
      if (result == 1) return 1;
    }
    if (atNode) return result;
    if (crossing) {
      TetMesherNode* H = T->nodes[h];
      TetMesherNode* a = T->nodes[other[0]];
      TetMesherNode* b = T->nodes[other[1]];
      TetMesherTriangle* tr = FindTriangleWithEdge(H, a, b);
      if (tr != nullptr) {
        TetMesherNode* X = SplitCrossingEdges(model, T, e1);
        if (X == nullptr) X = SplitCrossingEdges(model, T, e2);
        if (X != nullptr) {
          // Looked up again because the splits may have freed or replaced the triangle found
          // before them.
          tr = FindTriangleWithEdge(H, a, b);
          if (tr != nullptr) FreeSurfaceTriangle(model->surface, tr);
          CreateSurfaceTriangle(model->surface, X, H, a);
          CreateSurfaceTriangle(model->surface, X, H, b);
          return 1;
        }
      }
    }
    if (result != 0) return result;
    // An edge that belongs to a surface triangle is left alone, as its removal would change the
    // surface.
    if (NodesShareTriangle(T->nodes[e1[0]], T->nodes[e1[1]]) == 0) {
      const int r = RemoveFlatEdge(model, T, e1);
      if (r != 0) return r;
    }
    if (NodesShareTriangle(T->nodes[e2[0]], T->nodes[e2[1]]) == 0) return RemoveFlatEdge(model, T, e2);
    return 0;
  }
  if (f == 2 && crossing) {
    TetMesherDeleteTetra(model, T);
    return 0;
  }
  return 0;
}

void RemoveFlatTetras(TetMesherModel* model) {
  if (MarkTetrasForRefinement(model) == 0) return;
  int total = 0;
  // A removal changes the neighbourhood, so a tetrahedron refused in one sweep may be solvable in
  // the next. A sweep without success ends the loop early.
  for (int sweep = 0; sweep < 11; ++sweep) {
    int removed = 0;
    for (TetMesherTetra* T = model->tetras; T != nullptr;) {
      // Read before the repair, which may delete T.
      TetMesherTetra* next = T->next;
      if (T->state == kTetraFlat) {
        if (model->stage == 32 || model->stage == 33) {
          // The order of the tests matters: a successful collapse has deleted T, and the short
          // circuit then keeps ResolveFlatTetra from being called on it.
          if (CollapseFlatTetra(model, T) == 1 || (model->stage == 33 && ResolveFlatTetra(model, T) == 1)) ++removed;
        } else if (model->stage == 34) {
          for (int j = 0; j < 4; ++j) {
            int a = -1, b = -1;
            const int where = ClassifyApexOverFace(model, T, j, &a, &b);
            // An apex over the inside of the face has no node or edge close enough to merge with.
            if (where == 1) break;
            // A merge takes its node out of the mesh: never a point of the
            // input (across a thin plate every tetrahedron is flat, and the
            // nodes it would merge are the plate's own).
            if (where == 3) {
              TetMesherNode* nj = T->nodes[j];
              TetMesherNode* nk = T->nodes[a];
              // Either node may absorb the other: the last argument is the one that disappears, so
              // it is the one tested against the input, and the second direction is tried only
              // when the first is barred or fails.
              if ((!IsInputNode(nk) && MergeBoundaryNodeInto(model, nj, nk) == 1) ||
                  (!IsInputNode(nj) && MergeBoundaryNodeInto(model, nk, nj) == 1))
                ++removed;
              break;
            }
            if (where == 4) {
              if (!IsInputNode(T->nodes[j]) && MergeBoundaryNode(model, T->nodes[j]) == 1) ++removed;
              break;
            }
          }
        }
      }
      T = next;
    }
    total += removed;
    if (removed == 0) break;
  }
  if (total > 0) {
    TetMesherMessage(model->params, " Extremely flat tetras removed: %d\n", total);
    UpdateAspectStatistics(model);
  }
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    if (t->state == kTetraFlat || t->state == kStateFlatDone) t->state = kTetraNormal;
}

void RefineInletRegions(TetMesherModel* model) {
  TetMesherMessageAlways(model->params, "%s", "Refine inlet regions...\n");
  // Everything is marked 1 and then the tetrahedra around the inlet nodes are set to 0, so that 0
  // singles out the inlet regions. Without inlets the marks stay at 1.
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) t->inMatchedRegion = 1;
  std::vector<TetMesherNode*> inlets;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->sizeLock != 2) continue;
    inlets.push_back(n);
    for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
      static_cast<TetMesherTetra*>(c->item)->inMatchedRegion = 0;
  }
  if (inlets.empty()) return;
  // The stage is saved here and put back at the end; the aspect limit set below is not.
  const int stage = model->stage;
  model->stage = 53;
  model->aspectLimit = model->params->targetAspectRatio;
  ClearCavity(model);
  // The partners are chosen for all inlets before the first insertion, so a node made for one
  // inlet cannot become the partner of another.
  for (TetMesherNode* q : inlets) q->opposite = NearestNextDepthNeighbour(q);
  int inserted = 0;
  for (TetMesherNode* q : inlets) {
    TetMesherNode* r = q->opposite;
    if (r == nullptr || r->depth == q->depth) continue;
    // An earlier insertion may already have removed the edge q-r, in which case the shell is empty
    // and the inlet is passed over.
    TetMesherCell* shell = EdgeShellTetras(q, r);
    if (shell == nullptr) continue;
    // The whole shell of the edge becomes the cavity, so that filling it from the middle of q-r
    // replaces the edge by two shorter ones.
    for (const TetMesherCell* c = shell; c != nullptr; c = c->next)
      AddTetraToCavity(model, static_cast<TetMesherTetra*>(c->item));
    FreeCells(shell);
    const double mid[3] = {0.5 * (q->xyz[0] + r->xyz[0]), 0.5 * (q->xyz[1] + r->xyz[1]),
                           0.5 * (q->xyz[2] + r->xyz[2])};
    TetMesherNode* m = TetMesherCreateNode(model, mid, model->lastNodeId + 1);
    int filled = 0;
    if (m != nullptr) {
      filled = FillCavity(model, m);
    } else {
      // Without a node nothing refills the cavity, so its tetrahedra get back the state they had
      // before they joined it.
      for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
        TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
        if (t->state == kTetraInCavity) t->state = t->savedState;
      }
    }
    ClearCavity(model);
    // A filled value of 1 implies that m exists, as it stays 0 on the path without a node.
    if (filled == 1) {
      m->kind = kNodeMesh;
      ++inserted;
    }
  }
  if (inserted > 0) {
    // Depths are renumbered once, after the loop, so the depth comparison above works with the
    // same numbers for every inlet.
    NumberDepths(model);
    TetMesherMessageAlways(model->params, "Inserted internal nodes near inlets: %d\n", inserted);
    UpdateAspectStatistics(model);
  }
  model->stage = stage;
  ClearCavity(model);
}

}  // namespace tetmesher
