#pragma once
// Geometric functions of the refiner on tetra records.
class MTmNode;
class MTmTetra;

// The three nodes of the face opposite node i of the tetra, in face order
// (normal out of a positively oriented tetra); false for i outside 0..3.
bool TetraFaceNodes(const MTmTetra* tetra, int i, MTmNode* out[3]);

// Whether the node lies strictly inside the circumsphere of the tetra's four
// nodes (exact insphere predicate on the positively oriented tetra).
bool IsInCircumsphere(const MTmNode* node, const MTmTetra* tetra);
