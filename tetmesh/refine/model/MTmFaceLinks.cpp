// Linking boundary faces to the faces across their edges, and the feature
// edges on those edges to their faces.
#include <vector>

#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmNode.h"

bool MTmFace::LinkNeighbours() {
  bool changed = false;
  std::vector<MTmFace*> previous;
  for (int k = 0; k < 3; ++k) {
    MTmNode* r = nodes[(k + 1) % 3];
    MTmNode* s = nodes[(k + 2) % 3];
    MTmFace* found = nullptr;
    if (r && s && r != s) {
      // The search only reads the list: linking starts after it.
      for (MTmFace* face : r->faces) {
        if (face && face != this && face->NodeIndex(s) >= 0) {
          found = face;
          break;
        }
      }
    }
    // An unchanged neighbour is skipped entirely, so its link back and the feature edge on that
    // side are not refreshed here.
    if (found == neighbours[k]) continue;
    MTmFace* old = neighbours[k];
    neighbours[k] = found;
    changed = true;
    if (old) {
      for (MTmFace*& back : old->neighbours) {
        if (back == this) back = nullptr;
      }
      previous.push_back(old);
    }
    if (found) found->LinkNeighbour(this);
  }
  // Displaced neighbours search again only once all three slots here are settled, so they see this
  // face's final links.
  for (MTmFace* face : previous) face->LinkNeighbours();
  return changed;
}

bool MTmFace::LinkNeighbour(MTmFace* f) {
  if (!f) return false;
  int shared = 0, unshared = -1;
  for (int i = 0; i < 3; ++i) {
    if (f->NodeIndex(nodes[i]) >= 0) {
      ++shared;
    } else {
      unshared = i;
    }
  }
  if (shared == 2) {
    // With two nodes shared, the one left over is opposite the common edge and names its slot:
    // sharing slots 0 and 2 gives k = 1. Only this face's side is set; LinkNeighbours has already
    // set the other.
    const int k = unshared;
    if (neighbours[k] != f) {
      if (MTmFace* old = neighbours[k]) {
        for (MTmFace*& back : old->neighbours) {
          if (back == this) back = nullptr;
        }
      }
      neighbours[k] = f;
    }
    // The feature edge looks up its faces afresh, since the pair meeting on it may have changed.
    if (MTmEdge* edge = nodes[(k + 2) % 3]->FindEdgeTo(nodes[(k + 1) % 3])) edge->LinkFaces();
  }
  return true;
}
