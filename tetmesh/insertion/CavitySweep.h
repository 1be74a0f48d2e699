#pragma once
// The sweeps that grow the model's current cavity (tetrahedra in state 8)
// face by face, shared by the growth rules of the constrained insertions.
#include "tetmesh/records/TetMesherRecords.h"
#include "tetmesh/records/TetraPrimitives.h"

namespace tetmesher {

// The most sweeps one growth makes.
constexpr int kMaxCavitySweeps = 21;

// Offers join(U, k) every face k of every cavity tetrahedron U whose
// neighbour exists and is neither deleted nor in the cavity; a neighbour
// that join accepts enters the cavity at once (at the head of the list), so
// later faces see it as a member. A sweep walks the cavity as it was when
// the sweep began; sweeps go on until one joins nothing, at most
// kMaxCavitySweeps. -1.0 when no face was offered, else 0.0.
//
// join must decide from the face, its two tetrahedra and their nodes alone,
// none of which growing the cavity changes: a face refused once is refused
// again. So each sweep after the first walks only the tetrahedra that the
// sweep before it added (the cells before that sweep's head), and every face
// is offered once. The cavity and its order are those of walking every
// member in every sweep, at the cost of the cavity once rather than once per
// sweep, which matters for the long cavities of a thick wall.
template <class Join>
double SweepCavity(TetMesherModel* model, Join join) {
  double result = -1.0;
  const TetMesherCell* walked = nullptr;  // the head of the part walked already
  for (int sweep = 0; sweep < kMaxCavitySweeps; ++sweep) {
    bool joined = false;
    const TetMesherCell* head = model->cavityTetras;
    for (const TetMesherCell* c = head; c != walked; c = c->next) {
      TetMesherTetra* U = static_cast<TetMesherTetra*>(c->item);
      for (int k = 0; k < 4; ++k) {
        TetMesherTetra* V = U->neighbours[k];
        if (V == nullptr || V->state == kTetraDeleted || V->state == kTetraInCavity) continue;
        result = 0.0;
        if (!join(U, k)) continue;
        AddTetraToCavity(model, V);  // at the head: this sweep walks on from its first cell
        joined = true;
      }
    }
    if (!joined) break;
    walked = head;
  }
  return result;
}

}  // namespace tetmesher
