/*
 * Sorts surface nodes by how the triangles around them bend, and answers questions about a node's
 * fan of triangles. ClassifySurfaceNode measures the deviation of each edge at a node, keeps the
 * creases in featureNeighbours and derives class and count from how many there are. Since it also
 * reads the neighbours' lists, its result depends on the nodes classified before it.
 * NodesAcrossFeature and FindFeatureCrossNeighbours need those lists, so they come after
 * classification. NodeWorstTriangleShape reads ratios that UpdateTriangleShapes must have stored.
 */
#include "tetmesh/queries/SurfaceClassification.h"

#include <cmath>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Deviations above this count as sharp, those from kModerateAngle up to and including it as
// moderate, and smaller ones are ignored.
constexpr double kFeatureAngle = kPi / 4;        // 45 degrees
constexpr double kModerateAngle = kPi / 12;      // 15 degrees
constexpr double kRoundedCreaseAngle = kPi / 6;  // 30 degrees
constexpr double kOppositeAngle = 2 * kPi / 3;   // 120 degrees
constexpr double kStraightAngle = kPi / 60;      // 3 degrees
constexpr int kNodesAcrossSteps = 50;
constexpr const char* kUnclassified = "Unclassified nodes on surface: %d\n";

double AngleAt(const TetMesherNode* n, const TetMesherNode* a, const TetMesherNode* b) {
  double u[3], v[3];
  Sub(a->xyz, n->xyz, u);
  Sub(b->xyz, n->xyz, v);
  return VectorAngle(u, v);
}

// The dihedral deviation of the edge n-m; pi for an edge with one triangle.
double EdgeDeviation(const TetMesherNode* n, const TetMesherNode* m) {
  const TetMesherTriangle* t = FindTriangleWithNodes(n, m);
  const TetMesherTriangle* across = NeighbourTriangleAcross(t, n, m);
  if (t == nullptr || across == nullptr) return kPi;
  return VectorAngle(t->normal, across->normal);
}

// The pointer must be null after the release, because the classification pushes new cells onto it.
void DropFeatures(TetMesherNode* node) {
  FreeCells(node->featureNeighbours);
  node->featureNeighbours = nullptr;
}

// Null for a null cell, so an empty or too short feature list yields a null node that callers can
// test.
TetMesherNode* Item(const TetMesherCell* c) { return c != nullptr ? static_cast<TetMesherNode*>(c->item) : nullptr; }

// Among the list's nodes other than skip0 and skip1, the one whose angles to
// the two crease directions differ least, below 15 degrees.
TetMesherNode* BestBisectorNode(const TetMesherNode* n, const TetMesherCell* list, const TetMesherNode* p0,
                                const TetMesherNode* p1) {
  TetMesherNode* best = nullptr;
  double bestDev = kModerateAngle;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
    TetMesherNode* x = Item(c);
    if (x == p0 || x == p1) continue;
    // With the crease running straight through n, a node square to it has angles 90 and 90, a
    // difference of 0. One at 70 and 110 differs by 40 degrees and is rejected.
    const double dev = std::fabs(AngleAt(n, x, p0) - AngleAt(n, x, p1));
    if (dev < bestDev) {
      bestDev = dev;
      best = x;
    }
  }
  return best;
}

}  // namespace

// Counts sharp and moderate edges in one pass, lets a single moderate edge be promoted or ignored,
// then picks the class from the two counts. Only this node is written; the neighbours' lists are
// read but not updated.
int ClassifySurfaceNode(TetMesherNode* node) {
  DropFeatures(node);
  TetMesherCell* neighbours = CollectNodeNeighbours(node);
  if (neighbours == nullptr) {
    node->surfaceClass = kClassSmooth;
    node->featureCount = 1;
    return 1;
  }
  int sharp = 0, moderate = 0;
  TetMesherCell* moderateList = nullptr;
  double minSharp = 1e37, dMax = 0.0, dSecond = 0.0;
  TetMesherNode* s = nullptr;
  TetMesherNode* p2 = nullptr;
  for (TetMesherCell* c = neighbours; c != nullptr; c = c->next) {
    TetMesherNode* m = Item(c);
    // A neighbour that already lists this node makes the edge sharp without measuring it, so a
    // crease found from one end is taken up at the other. minSharp is not lowered here: if all
    // sharp edges come this way it stays 1e37 and moderate edges count as weak beside it.
    if (ListContains(m->featureNeighbours, node)) {
      node->featureNeighbours = ListPushUniqueItem(m, node->featureNeighbours);
      ++sharp;
      continue;
    }
    const double a = EdgeDeviation(node, m);
    if (a > kFeatureAngle) {
      minSharp = std::fmin(minSharp, a);
      node->featureNeighbours = ListPushUniqueItem(m, node->featureNeighbours);
      ++sharp;
    } else if (a >= kModerateAngle) {
      moderateList = ListPushUniqueItem(m, moderateList);
      ++moderate;
      // s and p2 track the moderate neighbours with the largest and second largest deviation. With
      // two or more moderate edges both are set, since each deviation is above the initial 0.
      if (a > dMax) {
        dSecond = dMax;
        p2 = s;
        dMax = a;
        s = m;
      } else if (a > dSecond) {
        dSecond = a;
        p2 = m;
      }
    }
  }
  FreeCells(neighbours);
  FreeCells(moderateList);

  int r = -1;
  bool straightnessCheck = false;
  if (moderate == 1) {
    // A lone moderate edge continues a crease if it bends more than half as much as the weakest
    // measured sharp edge. With a sharp edge of 50 degrees, 30 is promoted (30 > 25) and the node
    // gets two creases; 20 is not.
    if ((sharp == 1 || sharp == 2) && dMax > 0.5 * minSharp) {
      node->featureNeighbours = ListPushUniqueItem(s, node->featureNeighbours);
      ++sharp;
    }
    // The lone edge is now either promoted or dropped, so below this point moderate is 0 or at
    // least 2.
    moderate = 0;
  }
  if (moderate >= 2 && sharp == 0) {
    // Without a sharp edge, a rounded crease still counts if its stronger edge bends more than 30
    // degrees and the two strongest leave the node more than 120 degrees apart, so that they form
    // a line through it.
    if (dMax > kRoundedCreaseAngle && AngleAt(node, s, p2) > kOppositeAngle) {
      node->featureNeighbours = ListPushUniqueItem(s, node->featureNeighbours);
      node->featureNeighbours = ListPushUniqueItem(p2, node->featureNeighbours);
      node->surfaceClass = kClassFeature;
      r = 2;
      straightnessCheck = true;
    } else {
      node->surfaceClass = kClassSmooth;
      r = 1;
    }
  } else if (sharp == 0) {
    node->surfaceClass = kClassSmooth;
    r = 1;
  } else if (sharp == 1) {
    // One sharp edge with nothing to continue it ends at this node, so it is dropped. With several
    // moderate edges the strongest serves as the other half of the crease.
    if (moderate == 0) {
      DropFeatures(node);
      node->surfaceClass = kClassSmooth;
      r = 1;
    } else {
      node->surfaceClass = kClassFeature;
      node->featureNeighbours = ListPushUniqueItem(s, node->featureNeighbours);
      r = 2;
    }
  } else if (sharp == 2) {
    // Moderate edges are ignored when the strongest is below half the weakest sharp one. For a
    // sharp edge of 60 degrees, 25 leaves a feature node (30 > 25), while 40 becomes the third
    // crease of a corner.
    if (moderate == 0 || 0.5 * minSharp > dMax) {
      node->surfaceClass = kClassFeature;
      r = 2;
    } else {
      node->surfaceClass = kClassCorner;
      node->featureNeighbours = ListPushUniqueItem(s, node->featureNeighbours);
      r = 3;
    }
    straightnessCheck = true;
  } else if (sharp == 3) {
    // Three sharp edges with a strong moderate one besides stay undecided: r remains -1, the old
    // surfaceClass is kept and the list holds the three sharp neighbours.
    if (moderate == 0 || 0.5 * minSharp > dMax) {
      node->surfaceClass = kClassCorner;
      r = 3;
    }
  } else {
    // Four or more creases return 1 just as a smooth node does; only surfaceClass tells the two
    // apart.
    DropFeatures(node);
    node->surfaceClass = kClassNone;
    r = 1;
  }

  // Two creases leaving within 3 degrees of each other run the same way instead of through the
  // node, so it becomes smooth. Only the first two list entries are compared, also for a corner
  // made from two sharp edges.
  if (straightnessCheck) {
    const TetMesherCell* first = node->featureNeighbours;
    const TetMesherNode* q0 = Item(first);
    const TetMesherNode* q1 = first != nullptr ? Item(first->next) : nullptr;
    if (q0 != nullptr && q1 != nullptr && AngleAt(node, q0, q1) < kStraightAngle) {
      DropFeatures(node);
      node->surfaceClass = kClassSmooth;
      r = 1;
    }
  }
  node->featureCount = r;
  return r;
}

void ClassifySurfaceNodes(TetMesherModel* model) {
  int unclassified = 0;
  WalkNodeList(model, [&unclassified](TetMesherNode* n) {
    if (n->triangles == nullptr) return;
    // Nodes of these classes keep their result from earlier; to have a smooth node judged again,
    // its class must first be reset, as ClearNodeClassification does.
    if (n->surfaceClass == kClassSmooth || n->surfaceClass == 9 || n->surfaceClass == 11) return;
    if (ClassifySurfaceNode(n) < 0) ++unclassified;
  });
  if (unclassified > 0) TetMesherMessage(model->params, kUnclassified, unclassified);
}

void UpdateTriangleShapes(TetMesherModel* model) {
  double worst = 0.0, sum = 0.0;
  int count = 0;
  for (TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next) {
    t->shapeRatio = TriangleShapeRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz);
    if (t->shapeRatio > worst) worst = t->shapeRatio;
    sum += t->shapeRatio;
    ++count;
  }
  // For an empty surface the worst value becomes 0, while the mean keeps its previous value.
  model->worstTriangleShape = worst;
  if (count > 0) model->meanTriangleShape = sum / count;
}

void ClearNodeClassification(TetMesherNode* node) {
  DropFeatures(node);
  node->surfaceClass = kClassNone;
  // ClassifySurfaceNode stores -1, 1, 2 or 3 here, so 0 marks a node without a result.
  node->featureCount = 0;
}

void ResetNeighbourhoodClasses(TetMesherNode* node) {
  TetMesherCell* neighbours = CollectNodeNeighbours(node);
  // Because the feature lists stay, a later classification still takes up the creases they name.
  for (TetMesherCell* c = neighbours; c != nullptr; c = c->next) Item(c)->surfaceClass = kClassNone;
  FreeCells(neighbours);
  node->surfaceClass = kClassNone;
}

TetMesherCell* CollectCornerOrFeatureNeighbours(TetMesherNode* node) {
  TetMesherCell* list = nullptr;
  for (TetMesherCell* c = node->triangles; c != nullptr; c = c->next) {
    for (TetMesherNode* m : static_cast<TetMesherTriangle*>(c->item)->nodes) {
      if (m == node || (m->surfaceClass != kClassCorner && m->surfaceClass != kClassFeature)) continue;
      // Two triangles of the fan share each inner edge, so the same neighbour turns up twice and
      // must be checked for. The cells belong to the caller, who releases them.
      if (!ListContains(list, m)) list = PushCell(node->model->pool, m, list);
    }
  }
  return list;
}

double MeanNeighbourDistance(TetMesherNode* node) {
  TetMesherCell* neighbours = CollectNodeNeighbours(node);
  double sum = 0.0;
  int count = 0;
  for (TetMesherCell* c = neighbours; c != nullptr; c = c->next, ++count) sum += Distance(Item(c)->xyz, node->xyz);
  FreeCells(neighbours);
  return count > 0 ? sum / count : 0.0;
}

TetMesherNode* NearestNeighbour(TetMesherNode* node, double* distance) {
  TetMesherCell* neighbours = CollectNodeNeighbours(node);
  TetMesherNode* best = nullptr;
  double bestDistance = 1e37;
  for (TetMesherCell* c = neighbours; c != nullptr; c = c->next) {
    const double d = Distance(Item(c)->xyz, node->xyz);
    if (d < bestDistance) {
      bestDistance = d;
      best = Item(c);
    }
  }
  FreeCells(neighbours);
  *distance = bestDistance;
  return best;
}

double NodeWorstTriangleShape(const TetMesherNode* node) {
  double worst = 0.0;
  for (const TetMesherCell* c = node->triangles; c != nullptr; c = c->next)
    worst = std::fmax(worst, static_cast<const TetMesherTriangle*>(c->item)->shapeRatio);
  return worst;
}

double EdgeOppositeAngle(const TetMesherNode* a, const TetMesherNode* b) {
  const TetMesherTriangle* t = FindTriangleWithNodes(a, b);
  const TetMesherTriangle* across = NeighbourTriangleAcross(t, a, b);
  if (t == nullptr || across == nullptr) return 0.0;
  // Node indices in a triangle add up to 3, so subtracting two gives the third: a at 0 and b at 2
  // leave 1.
  const TetMesherNode* c = t->nodes[3 - TriangleNodeIndex(t, a) - TriangleNodeIndex(t, b)];
  const TetMesherNode* d = across->nodes[3 - TriangleNodeIndex(across, a) - TriangleNodeIndex(across, b)];
  return std::fmax(AngleAt(c, a, b), AngleAt(d, a, b));
}

// Marks what can be reached from m without passing a feature neighbour, then returns the rest of
// the fan. In a ring m, a, p0, b, p1, c the walks mark a and c, stop at p0 and p1, and leave b.
// The caller owns the list, and the visited flags stay set afterwards.
TetMesherCell* NodesAcrossFeature(TetMesherNode* n, TetMesherNode* m) {
  const TetMesherCell* features = n->featureNeighbours;
  TetMesherNode* p0 = Item(features);
  TetMesherNode* p1 = features != nullptr ? Item(features->next) : nullptr;
  if (n->triangles == nullptr || n->surfaceClass != kClassFeature || p0 == nullptr || p1 == nullptr) return nullptr;
  for (TetMesherCell* c = n->triangles; c != nullptr; c = c->next)
    for (TetMesherNode* q : static_cast<TetMesherTriangle*>(c->item)->nodes) q->visited = 0;
  // The two feature neighbours act as walls. If m were one of them, the walks in a closed fan
  // would go round both sides and leave nothing.
  p0->visited = p1->visited = m->visited = 1;

  // Walk around n away from m, from each of the first two triangles at the
  // edge n-m, until a visited node (the feature line) stops the walk.
  int steps = 0;
  int walks = 0;
  for (TetMesherCell* c = n->triangles; c != nullptr && walks < 2; c = c->next) {
    const TetMesherTriangle* start = static_cast<const TetMesherTriangle*>(c->item);
    if (TriangleNodeIndex(start, m) < 0) continue;
    ++walks;
    const TetMesherTriangle* t = start;
    const TetMesherNode* x = m;
    while (t != nullptr) {
      const int in = TriangleNodeIndex(t, n);
      const int ix = TriangleNodeIndex(t, x);
      if (in < 0 || ix < 0 || in == ix) break;
      TetMesherNode* y = t->nodes[3 - in - ix];
      if (y == nullptr || y->visited != 0) break;
      y->visited = 1;
      t = NeighbourTriangleAcross(t, n, y);
      x = y;
      // The counter is shared by both walks, so a long first walk shortens the second.
      if (++steps >= kNodesAcrossSteps) break;
    }
  }

  TetMesherCell* list = nullptr;
  for (TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    for (TetMesherNode* q : static_cast<TetMesherTriangle*>(c->item)->nodes) {
      if (q == n || q->visited != 0) continue;
      list = PushCell(n->model->pool, q, list);
      q->visited = 1;
    }
  }
  return list;
}

// Picks the best bisecting neighbour first, then searches only the far side of the crease for its
// counterpart. For a node not of the feature class NodesAcrossFeature gives null, so the result
// can be 1 with x1 null.
int FindFeatureCrossNeighbours(TetMesherNode* n, TetMesherNode** x0, TetMesherNode** x1) {
  *x0 = *x1 = nullptr;
  const TetMesherCell* features = n->featureNeighbours;
  TetMesherNode* p0 = Item(features);
  TetMesherNode* p1 = features != nullptr ? Item(features->next) : nullptr;
  if (p0 == nullptr || p1 == nullptr) return 0;
  TetMesherCell* neighbours = CollectNodeNeighbours(n);
  TetMesherNode* first = BestBisectorNode(n, neighbours, p0, p1);
  FreeCells(neighbours);
  if (first == nullptr) return 0;
  *x0 = first;
  TetMesherCell* across = NodesAcrossFeature(n, first);
  *x1 = BestBisectorNode(n, across, p0, p1);
  FreeCells(across);
  return 1;
}

}  // namespace tetmesher
