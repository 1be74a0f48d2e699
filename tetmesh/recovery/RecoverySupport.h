#pragma once
// Small pieces shared by the edge and the triangle stages of the boundary
// recovery.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// b when the tetrahedron holds it, else its first node other than a on the
// segment a-b; null when none.
TetMesherNode* FindTetraNodeOnSegment(TetMesherModel* model, const TetMesherTetra* tetra, const TetMesherNode* a,
                                      TetMesherNode* b);
// Formats a text to the recovery report callback when verbose is set.
void TetMesherRecoveryReport(const TetMesherModel* model, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The angle at p between the directions to a and b exceeds 135 degrees.
bool WideAngleAt(const double* p, const double* a, const double* b);

}  // namespace tetmesher
