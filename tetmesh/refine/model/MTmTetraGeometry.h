#pragma once
// Geometric functions of the refiner on tetra records.
#include <vector>

class MTmModel;
class MTmNode;
class MTmTetra;

// The three nodes of the face opposite node i of the tetra, in face order
// (normal out of a positively oriented tetra); false for i outside 0..3.
bool TetraFaceNodes(const MTmTetra* tetra, int i, MTmNode* out[3]);

// Whether the node lies strictly inside the circumsphere of the tetra's four
// nodes (exact insphere predicate on the positively oriented tetra).
bool IsInCircumsphere(const MTmNode* node, const MTmTetra* tetra);

// Flags by node id (up to the model's node counter) for the nodes at an end
// of a tetra edge that may be longer than the limit: every edge whose length
// exceeds the limit is flagged (a few just below it may be too). A sweep that
// only acts on edges longer than the limit and changes no edge on the way
// can pass over the nodes not flagged.
std::vector<char> FlagNodesOfLongEdges(const MTmModel& model, double limit);
// The pieces of FlagNodesOfLongEdges, for walks that do more at each tetra:
// the squared length an edge must exceed for the limit, and the flags of the
// ends of the tetra's edges longer than that.
double LongEdgeThreshold(double limit);
void MarkLongEdgeEnds(const MTmTetra* t, double threshold, std::vector<char>& flags);
// The same for two thresholds at once, each with its flags, the edge lengths
// taken once.
void MarkLongEdgeEnds(const MTmTetra* t, double threshold, std::vector<char>& flags, double otherThreshold,
                      std::vector<char>& otherFlags);
