/*
 * Gives the mesher tests a model they can build by hand or fill with random points, then measure.
 * The constructor ties the model to the parameters held beside it and the destructor frees it. The
 * tetrahedron queries walk the model's linked lists afresh on each call, so they see edits made in
 * between.
 */
#include "tests/tetmesh/core/EditSupport.h"

#include <cmath>
#include <random>

#include "tests/tetmesh/core/MesherChecker.h"
#include "tests/tetmesh/core/MesherFixtures.h"
#include "tetmesh/core/BinGrid.h"
#include "tetmesh/core/DelaunayInsertion.h"
#include "tetmesh/core/TetMesherKernel.h"
#include "tetmesh/core/TetMesherModel.h"

using namespace tetmesher;

namespace meshertest {

EditModel::EditModel() {
  FillTetMesherParams(&params, 1.0);
  model = TetMesherCreateModel();
  // The model points at this object's own params, so a setting changed after construction reaches
  // it too.
  model->params = &params;
  model->surface->tolerance = 1e-10;
  model->surface->mergeDistance = 1e-5;
  model->surface->angleTolerance = 0.001;
  model->surface->flatAngle = 0.01;
  model->stage = 5;
}

EditModel::~EditModel() { TetMesherFreeModel(model); }

std::vector<TetMesherNode*> EditModel::RandomDelaunay(int count, unsigned seed) {
  const double bounds[6] = {0, 1, 0, 1, 0, 1};
  for (int k = 0; k < 6; ++k) model->bounds[k] = bounds[k];
  CreateEnclosingBox(model);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0.05, 0.95);
  std::vector<TetMesherNode*> nodes;
  for (int i = 0; i < count; ++i) {
    // Separate initialisers run in x, y, z order; as call arguments the three draws would have no
    // fixed order.
    const double x = uniform(random), y = uniform(random), z = uniform(random);
    TetMesherNode* n = AddNode(model, x, y, z, ++model->lastNodeId);
    // A node whose insertion does not return 1 is left out, so the result can be shorter than
    // count.
    if (InsertNodeDelaunay(model, n) == 1) nodes.push_back(n);
  }
  return nodes;
}

TetMesherNode* EditModel::Node(double x, double y, double z) { return AddNode(model, x, y, z, ++model->lastNodeId); }

TetMesherTetra* EditModel::Tetra(TetMesherNode* a, TetMesherNode* b, TetMesherNode* c, TetMesherNode* d) {
  return AddTetra(model, a, b, c, d);
}

double EditModel::Volume() const {
  double sum = 0.0;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    sum += TetraSignedVolume(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
  return sum;
}

std::string EditModel::Violations() const {
  std::string text;
  for (const std::string& v : CheckModel(model)) text += v + "\n";
  return text;
}

std::string EditModel::Digest() const { return ModelDigest(model); }

TetMesherTetra* EditModel::FindTetra(const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* c,
                                     const TetMesherNode* d) const {
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
    int found = 0;
    // With four distinct arguments, a total of 4 means the same four nodes in any order. A
    // repeated argument breaks this: a, a, b, c also reaches 4 on a tetrahedron holding a, b and
    // c.
    for (const TetMesherNode* n : t->nodes) found += (n == a) + (n == b) + (n == c) + (n == d);
    if (found == 4) return t;
  }
  return nullptr;
}

int EditModel::TetraCountAt(const TetMesherNode* n) const {
  int count = 0;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    for (const TetMesherNode* m : t->nodes) count += m == n;
  return count;
}

bool EditModel::IsInterior(const TetMesherNode* n) const {
  for (const TetMesherNode* c : model->boxCorners)
    if (c == n) return false;
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
    // Neighbour k lies across the face without node k, so a missing one puts n on the hull unless
    // n is node k itself.
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    for (int k = 0; k < 4; ++k)
      if (t->neighbours[k] == nullptr && t->nodes[k] != n) return false;
  }
  // A node in no tetrahedron is not interior.
  return n->tetras != nullptr;
}

double Relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

}  // namespace meshertest
