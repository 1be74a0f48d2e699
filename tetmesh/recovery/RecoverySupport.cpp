/*
 * Helpers for boundary recovery: a report that reaches its callback only when wanted, a search for
 * a tetrahedron corner on a segment, and an angle test.
 */
#include "tetmesh/recovery/RecoverySupport.h"

#include <cstdarg>
#include <cstdio>

#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

void TetMesherRecoveryReport(const TetMesherModel* model, const char* format, ...) {
  const TetMesherParams* params = model->params;
  const TetMesherPrinter report = TetMesherGlobalSlots().recoveryReport;
  // These checks come before the formatting, so a quiet run never formats the text.
  if (params == nullptr || params->verbose == 0 || report == nullptr) return;
  char text[256];
  va_list args;
  va_start(args, format);
  // Text beyond 255 characters is cut, and vsnprintf still ends it with a null.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  report(text, params->callbackData);
}

TetMesherNode* FindTetraNodeOnSegment(TetMesherModel* model, const TetMesherTetra* tetra, const TetMesherNode* a,
                                      TetMesherNode* b) {
  for (int k = 0; k < 4; ++k) {
    TetMesherNode* n = tetra->nodes[k];
    // An endpoint would lie on its own segment, so a is passed over before the geometric tests.
    if (n == a) continue;
    if (n == b) return b;
    double angle = 0.0;
    if (IsPointOnEdge(n->xyz, a->xyz, b->xyz, &angle, model->surface->tolerance, model->surface->angleTolerance) &&
        IsWideCorner(n->xyz, a->xyz, b->xyz))
      return n;
  }
  return nullptr;
}

bool WideAngleAt(const double* p, const double* a, const double* b) {
  constexpr double kWideAngle = 2.356194490192345;  // 135 degrees
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = a[k] - p[k];
    v[k] = b[k] - p[k];
  }
  // The test is strict; a p midway between a and b gives 180 degrees and passes.
  return VectorAngle(u, v) > kWideAngle;
}

}  // namespace tetmesher
