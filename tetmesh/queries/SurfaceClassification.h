#pragma once
// Classification of the surface nodes into smooth nodes (class 4), feature
// nodes on a crease (6), corners where three creases meet (5) and nodes where
// four or more meet (0), with the list of feature neighbours it builds; the
// triangle shape statistics; and small neighbourhood queries on the surface.
//
// A feature edge is an edge whose dihedral deviation (the angle between the
// normals of its two triangles) exceeds 45 degrees; an edge with only one
// triangle (an open border) counts as a crease with deviation pi.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Rewrites the node's feature neighbours, class (unless unclassified) and
// feature count; returns 1 (smooth, or four and more creases), 2 (feature),
// 3 (corner) or -1 (unclassified).
int ClassifySurfaceNode(TetMesherNode* node);
// Classifies every surface node not in class 4, 9 or 11; reports the
// unclassified ones ("Unclassified nodes on surface: %d\n", verbose only).
void ClassifySurfaceNodes(TetMesherModel* model);
// Every triangle's shape ratio, and the model's worst and mean of them.
void UpdateTriangleShapes(TetMesherModel* model);
void ClearNodeClassification(TetMesherNode* node);
// Class 0 on the node and every surface neighbour (lists left as they are).
void ResetNeighbourhoodClasses(TetMesherNode* node);
// The surface neighbours of class 5 or 6, each once.
TetMesherCell* CollectCornerOrFeatureNeighbours(TetMesherNode* node);
double MeanNeighbourDistance(TetMesherNode* node);
// The strictly nearest surface neighbour and its distance (null and 1e37
// when there is none).
TetMesherNode* NearestNeighbour(TetMesherNode* node, double* distance);
double NodeWorstTriangleShape(const TetMesherNode* node);
// The larger of the two angles opposite the edge a-b; 0 without two triangles.
double EdgeOppositeAngle(const TetMesherNode* a, const TetMesherNode* b);
// The nodes of n's fan beyond its feature line, seen from the neighbour m.
TetMesherCell* NodesAcrossFeature(TetMesherNode* n, TetMesherNode* m);
// The neighbours of a feature node in the plane bisecting its crease, one on
// each side (the second may stay null); 0 when none is found.
int FindFeatureCrossNeighbours(TetMesherNode* n, TetMesherNode** x0, TetMesherNode** x1);

}  // namespace tetmesher
