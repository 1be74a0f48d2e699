#pragma once
// The ordered record sets of the refiner: every set of records is sorted by
// ascending id, so walks and tie-breaks do not depend on addresses.
#include <set>

class MTmNode;
class MTmTetra;
class MTmSurfaceTriangle;
class MTmEdge;

// Ascending id; a null reference sorts after every record.
struct MTmIdLess {
  template <class Record>
  bool operator()(const Record* a, const Record* b) const {
    if (!a) return false;
    if (!b) return true;
    return a->id < b->id;
  }
};

using MTmNodeSet = std::set<MTmNode*, MTmIdLess>;
using MTmTetraSet = std::set<MTmTetra*, MTmIdLess>;
using MTmTriangleSet = std::set<MTmSurfaceTriangle*, MTmIdLess>;
using MTmEdgeSet = std::set<MTmEdge*, MTmIdLess>;
