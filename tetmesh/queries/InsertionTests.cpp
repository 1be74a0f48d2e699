/*
 * Decides whether a point may become the apex of a new tetrahedron on a given face, and picks
 * existing tetrahedra for refinement. The model's stage drives both: it is condensed into an
 * InsertionFaceRule, against which a face is checked for depth first and aspect ratio second. The
 * checks for a tetrahedron's face and for the faces around an edge build on that test, while the
 * angle checks share one routine and ignore the stage. Only the marking at the end writes to the
 * mesh, setting the state of the tetrahedra it selects.
 */
#include "tetmesh/queries/InsertionTests.h"

#include <algorithm>
#include <cmath>

#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/records/VectorOps.h"

namespace tetmesher {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDefaultAspectLimit = 200.0;

// Stages 12 and 13 are listed here but not in StrictAspectStage, and 33 and 53 the other way
// round, so the two lists cannot be merged.
bool LooseHeightStage(int stage) {
  switch (stage) {
    case 12:
    case 13:
    case 25:
    case 26:
    case 27:
    case 43:
    case 44:
      return true;
    default:
      return false;
  }
}

bool StrictAspectStage(int stage) {
  switch (stage) {
    case 25:
    case 26:
    case 27:
    case 33:
    case 43:
    case 44:
    case 53:
      return true;
    default:
      return false;
  }
}

// pi minus the angle between two unit normals.
double Dihedral(const double* u, const double* v) {
  const double c = Dot(u, v);
  // Rounding can push the dot product of two unit normals slightly past 1 or -1, where acos gives
  // NaN. Parallel normals give pi, perpendicular ones pi/2 and opposite ones 0.
  if (c >= 1.0) return kPi;
  if (c <= -1.0) return 0.0;
  return kPi - std::acos(c);
}

// The six dihedral angles of the face (p0, p1, p2) with normal n and node x,
// in the order n-S1, S1-S2, S1-S3, n-S2, S2-S3, n-S3, each within [lo, hi].
bool AnglesWithin(const double* n, const double* p0, const double* p1, const double* p2, const double* x,
                  double lo, double hi) {
  double s1[3], s2[3], s3[3];
  // Each side face runs along its base edge against the direction of p0, p1, p2, so all four
  // normals point to the same side of the surface. Swapping two nodes in one call would flip that
  // normal and turn its angles d into pi - d.
  UnitTriangleNormal(p2, p1, x, s1);
  UnitTriangleNormal(p0, p2, x, s2);
  UnitTriangleNormal(p1, p0, x, s3);
  const double* pairs[6][2] = {{n, s1}, {s1, s2}, {s1, s3}, {n, s2}, {s2, s3}, {n, s3}};
  for (const auto& p : pairs) {
    const double d = Dihedral(p[0], p[1]);
    if (d < lo || d > hi) return false;
  }
  return true;
}

bool IsFeatureNeighbour(const TetMesherNode* a, const TetMesherNode* b) {
  for (const TetMesherCell* c = a->featureNeighbours; c != nullptr; c = c->next)
    if (c->item == b) return true;
  return false;
}

// The rule of stages 32 and 33 for a tetrahedron not flagged flat.
bool NeedsThicknessSplit(const TetMesherTetra* t) {
  int nFree = 0, nUsed = 0;
  int usedFaces[4];
  for (int k = 0; k < 4; ++k) {
    if (t->neighbours[k] == nullptr)
      ++nFree;
    else
      usedFaces[nUsed++] = k;
  }
  if (nFree == 2) {
    // Face k lies opposite nodes[k], so the nodes opposite the two linked faces span the edge that
    // the two free faces share. With faces 0 and 1 free, that edge is nodes[2] to nodes[3].
    const TetMesherNode* u = t->nodes[usedFaces[0]];
    const TetMesherNode* v = t->nodes[usedFaces[1]];
    if (u->surfaceClass == kClassSmooth || v->surfaceClass == kClassSmooth) return true;
    // The edge is spared only if each end lists the other; a one-sided entry still asks for the
    // split.
    return !IsFeatureNeighbour(u, v) || !IsFeatureNeighbour(v, u);
  }
  // With three free faces, the node opposite the one linked face is the corner where they meet.
  if (nFree == 3) return t->nodes[usedFaces[0]]->surfaceClass == kClassSmooth;
  return false;
}

}  // namespace

InsertionFaceRule InsertionFaceRuleOf(const TetMesherModel* model) {
  const int stage = model->stage;
  InsertionFaceRule rule;
  rule.aspectLimit = stage == 43 ? model->params->insertionAspectLimit : kDefaultAspectLimit;
  // ComputeBoundaryEdgeStats sets these to 1e-5 and 1e-10 of the mean boundary edge: for a mean of
  // 2, the least depth is 2e-5 in the loose stages and 2e-10 elsewhere.
  rule.tolerance = LooseHeightStage(stage) ? model->surface->mergeDistance : model->surface->tolerance;
  rule.testsAspect = InsertionFaceTestsAspect(model);
  return rule;
}

int CheckInsertionFace(const InsertionFaceRule& rule, const double* point, TetMesherNode* const face[3],
                       double* aspect, double* depth, double* volume) {
  // Set before the first return, so a rejected face leaves 1e6 here even when its ratio was
  // computed. The volume, in contrast, is stored before the aspect test and survives that
  // rejection.
  if (aspect != nullptr) *aspect = 1e6;
  if (volume != nullptr) *volume = 0.0;
  const double h = DepthBelowPlane(point, face[0], face[1], face[2]);
  if (depth != nullptr) *depth = h;
  if (h < rule.tolerance) return 0;
  if (aspect == nullptr && !rule.testsAspect) return 1;
  double v = 0.0;
  const double r = TetraAspectRatioAndVolume(face[0]->xyz, face[1]->xyz, face[2]->xyz, point, &v);
  if (volume != nullptr) *volume = v;
  if (rule.testsAspect && r > rule.aspectLimit) return 0;
  if (aspect != nullptr) *aspect = r;
  return 1;
}

int CheckInsertionFace(const double* point, TetMesherNode* const face[3], double* aspect, double* depth) {
  return CheckInsertionFace(InsertionFaceRuleOf(face[0]->model), point, face, aspect, depth);
}

bool InsertionFaceTestsAspect(const TetMesherModel* model) {
  return StrictAspectStage(model->stage) || model->params->mode == 4;
}

int FaceAcceptsPointWithin(const TetMesherTetra* tetra, int k, const TetMesherNode* node, double limit) {
  TetMesherNode* face[3];
  TetMesherTetraFaceNodes(tetra, k, face);
  double r = 0.0;
  if (!CheckInsertionFace(node->xyz, face, &r)) return 0;
  if (r < 0.0) r = TetraAspectRatio(face[0]->xyz, face[1]->xyz, face[2]->xyz, node->xyz);
  // The margin is inclusive: with limit 100, a ratio of 79 passes and 81 fails.
  return r <= 0.8 * limit ? 1 : 0;
}

int WorstAspectAroundEdge(const TetMesherCell* tetras, const TetMesherNode* a, const TetMesherNode* b,
                          const double* point, double* worst) {
  double w = 0.0;
  for (const TetMesherCell* c = tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    for (int j = 0; j < 4; ++j) {
      // Faces holding both a and b are skipped. A tetrahedron around the edge thus gives two
      // faces, those opposite its ends; an empty list accepts with a worst ratio of 0.
      if (t->nodes[j] != a && t->nodes[j] != b) continue;
      TetMesherNode* face[3];
      TetMesherTetraFaceNodes(t, j, face);
      double r = 0.0;
      if (!CheckInsertionFace(point, face, &r)) {
        *worst = w;
        return 0;
      }
      if (r < 0.0) r = TetraAspectRatio(face[0]->xyz, face[1]->xyz, face[2]->xyz, point);
      w = std::max(w, r);
    }
  }
  *worst = w;
  return 1;
}

int TetraAnglesWithin(TetMesherNode* const face[3], const TetMesherNode* node, double lo, double hi,
                      double limit) {
  const double* p0 = face[0]->xyz;
  const double* p1 = face[1]->xyz;
  const double* p2 = face[2]->xyz;
  double n[3], w[3];
  UnitTriangleNormal(p0, p1, p2, n);
  Sub(node->xyz, p0, w);
  // A node exactly in the plane passes this side test and is left to the aspect and angle limits.
  if (Dot(w, n) > 0.0) return 0;
  if (TetraAspectRatio(p0, p1, p2, node->xyz) > limit) return 0;
  return AnglesWithin(n, p0, p1, p2, node->xyz, lo, hi) ? 1 : 0;
}

int CavityFaceAnglesWithin(const TetMesherCavityFace* face, const TetMesherNode* node, double lo, double hi) {
  // The stored normal must have unit length and match the order of the face's nodes, since the
  // angles come straight from its dot products.
  return AnglesWithin(face->normal, face->nodes[0]->xyz, face->nodes[1]->xyz, face->nodes[2]->xyz, node->xyz,
                      lo, hi)
             ? 1
             : 0;
}

int MarkTetrasForRefinement(TetMesherModel* model) {
  const int stage = model->stage;
  int marked = 0;
  // Stages other than 32, 33, 34 and 36 mark nothing. States are not reset first, and a
  // tetrahedron already flat is counted again if the rule selects it.
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
    bool mark = false;
    if (stage == 32 || stage == 33) {
      int pair[2];
      if (FindFlatFaces(model, t, pair))
        mark = true;
      else if (t->aspectRatio > 1000.0)
        mark = NeedsThicknessSplit(t);
    } else if (stage == 34) {
      mark = t->aspectRatio >= 1000.0;
    } else if (stage == 36) {
      mark = t->state != 2 && t->aspectRatio >= model->aspectLimit;
    }
    if (mark) {
      t->state = kTetraFlat;
      ++marked;
    }
  }
  return marked;
}

}  // namespace tetmesher
