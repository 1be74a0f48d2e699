// The boundary description built from the tetrahedra: boundary face records,
// patch numbers and patch records, the nodes' feature-edge lists and the
// patch sizes.
#include <algorithm>
#include <utility>
#include <vector>

#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmPatch.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

// Face k of a tetra with its normal into the tetra (hence into the part).
constexpr int kInwardFace[4][3] = {{1, 2, 3}, {2, 0, 3}, {3, 0, 1}, {0, 2, 1}};
constexpr int kNumberedFace = 4;
constexpr int kLoneFace = 1;

bool AllEdgesHeld(const MTmFace* f) { return f->edges[0] && f->edges[1] && f->edges[2]; }

// Calls visit(tetra, nodes) for each tetra face without a neighbour, in list
// and slot order, its nodes ordered so that the normal points into the part
// (or out of it when the faces are asked outward).
template <class Visit>
void VisitOpenFaces(const MTmTetraList& tetras, bool inward, Visit visit) {
  for (MTmTetra* tetra : tetras) {
    for (int k = 0; k < 4; ++k) {
      if (tetra->neighbours[k]) continue;
      const int* s = kInwardFace[k];
      MTmNode* n[3] = {tetra->nodes[s[0]], tetra->nodes[s[1]], tetra->nodes[s[2]]};
      if (!inward) std::swap(n[1], n[2]);
      visit(tetra, n);
    }
  }
}

}  // namespace

void MTmModel::BuildFaces() {
  // The list holds exactly the faces of the tetras as they are only when it
  // was built from nothing.
  const bool fromNothing = faces.empty() && faceCounter == 0;
  const bool inward = !parameters || parameters->OutwardFaces;
  VisitOpenFaces(tetras, inward, [this](MTmTetra* tetra, MTmNode* const* n) {
    faces.push_back(new MTmFace(++faceCounter, n[0], n[1], n[2]));
    if (boundary) {
      MTmSurfaceTriangle* triangle = boundary->AddTriangle(n[0], n[1], n[2]);
      if (triangle) triangle->owner = tetra;
    }
  });
  facesFresh = fromNothing;
  freshFacesTetraCounter = tetraCounter;
  freshFacesTetraCount = tetras.size();
}

bool MTmModel::FacesAreFresh() const {
  return facesFresh && freshFacesTetraCounter == tetraCounter && freshFacesTetraCount == tetras.size();
}

void MTmModel::AddFaceTriangles() {
  if (!boundary) return;
  // The same walk and node order as BuildFaces, so the triangles come in the
  // order and with the owners a rebuild would give them.
  const bool inward = !parameters || parameters->OutwardFaces;
  VisitOpenFaces(tetras, inward, [this](MTmTetra* tetra, MTmNode* const* n) {
    MTmSurfaceTriangle* triangle = boundary->AddTriangle(n[0], n[1], n[2]);
    if (triangle) triangle->owner = tetra;
  });
}

void MTmModel::ClearNodeTriangles() {
  for (MTmNode* node : nodes) node->triangles.clear();
}

int MTmModel::NumberPatches() {
  for (MTmFace* f : faces) f->kind = kNumberedFace;
  for (MTmFace* f : faces) f->patch = 0;
  int number = 0;
  int lone = 0;
  std::vector<MTmFace*> stack;
  for (MTmFace* start : faces) {
    if (start->patch != 0) continue;
    ++number;
    int pops = 0;
    stack.assign(1, start);
    while (!stack.empty()) {
      MTmFace* f = stack.back();
      stack.pop_back();
      ++pops;
      f->patch = number;
      for (int k = 0; k < 3; ++k) {
        MTmFace* g = f->neighbours[k];
        if (!f->edges[k] && g && g->patch <= 0) stack.push_back(g);
      }
    }
    if (pops == 1) {
      start->kind = kLoneFace;
      ++lone;
    }
  }
  auto removeSlotEdge = [&](MTmFace* f, int k) {
    MTmEdge* edge = f->edges[k];
    if (!edge) return;
    f->edges[k] = nullptr;
    RemoveEdge(edge);
  };
  if (lone > 0) {
    static const int kPairs[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    for (MTmFace* f : faces) {
      if (f->kind != kLoneFace || !AllEdgesHeld(f)) continue;
      bool joined = false;
      for (const auto& pair : kPairs) {
        const MTmFace* g1 = f->neighbours[pair[0]];
        const MTmFace* g2 = f->neighbours[pair[1]];
        if (g1 && g2 && g1->patch == g2->patch) {
          f->patch = g1->patch;
          removeSlotEdge(f, pair[0]);
          removeSlotEdge(f, pair[1]);
          joined = true;
          break;
        }
      }
      if (joined) continue;
      for (int j = 0; j < 3; ++j) {
        MTmFace* u = f->neighbours[j];
        if (!u || !AllEdgesHeld(u)) continue;
        int m = -1;
        for (int i = 0; i < 3; ++i) {
          if (u->neighbours[i] == f) m = i;
        }
        if (m < 0) continue;
        const MTmFace* a1 = f->neighbours[(j + 1) % 3];
        const MTmFace* a2 = f->neighbours[(j + 2) % 3];
        const MTmFace* b1 = u->neighbours[(m + 2) % 3];
        const MTmFace* b2 = u->neighbours[(m + 1) % 3];
        if (a1 && a2 && b1 && b2 && a1->patch == b1->patch && a2->patch == b2->patch) {
          u->patch = f->patch;
          removeSlotEdge(f, j);
          break;
        }
      }
    }
  }
  patchCount = number;
  return number;
}

void MTmModel::BuildPatches() {
  // The faces of each patch number in face order, gathered in one walk
  // instead of one walk over all faces per patch.
  std::vector<std::vector<MTmFace*>> byPatch(static_cast<std::size_t>(std::max(patchCount, 0)) + 1);
  for (MTmFace* f : faces) {
    if (f->patch >= 1 && f->patch <= patchCount) byPatch[static_cast<std::size_t>(f->patch)].push_back(f);
  }
  // A patch's nodes go into its set in ascending id order, each after the
  // last, instead of one search down the set per face corner: the ids are
  // read once, sorted (of equal ids the first met comes first and is the one
  // the set keeps: the order of meeting breaks ties) and appended.
  struct Corner {
    int id;
    std::size_t met;
    MTmNode* node;
  };
  std::vector<Corner> corners;
  for (int n = 1; n <= patchCount; ++n) {
    auto* patch = new MTmPatch(++patchCounter, n, nodeLocator);
    patches.push_back(patch);
    corners.clear();
    for (MTmFace* f : byPatch[static_cast<std::size_t>(n)]) {
      for (MTmNode* node : f->nodes) {
        if (node->featureEdgeCount <= 0) node->patch = n;
      }
      f->patchRecord = patch;
      patch->faces.push_back(f);
      for (MTmNode* node : f->nodes) {
        if (node) {
          corners.push_back({node->id, corners.size(), node});
        } else {
          patch->nodes.insert(node);
        }
      }
      for (MTmEdge* edge : f->edges) {
        if (edge) patch->edges.push_back(edge);
      }
    }
    std::sort(corners.begin(), corners.end(),
              [](const Corner& a, const Corner& b) { return a.id != b.id ? a.id < b.id : a.met < b.met; });
    for (std::size_t i = 0; i < corners.size(); ++i) {
      if (i > 0 && corners[i].id == corners[i - 1].id) continue;
      patch->nodes.insert(patch->nodes.end(), corners[i].node);
    }
  }
}

void MTmModel::BuildNodeEdgeLists() {
  for (MTmNode* node : nodes) {
    if (node->featureEdgeCount <= 0) continue;
    MTmEdgeSet edgeSet;
    node->CollectEdges(edgeSet);
    node->featureEdges.insert(node->featureEdges.end(), edgeSet.begin(), edgeSet.end());
  }
}

void MTmModel::ComputePatchSizes() {
  for (MTmPatch* patch : patches) {
    if (patch->faces.empty()) continue;
    double sum = 0.0;
    for (const MTmFace* f : patch->faces) sum += f->MeanEdgeLength();
    patch->size = sum / static_cast<double>(patch->faces.size());
    for (MTmNode* node : patch->nodes) {
      if (node->featureEdgeCount <= 0) node->localSize = patch->size;
    }
  }
  for (MTmNode* node : nodes) {
    if (node->featureEdgeCount <= 0) continue;
    MTmEdgeSet edgeSet;
    node->CollectEdges(edgeSet);
    double sum = 0.0;
    int used = 0;
    for (const MTmEdge* edge : edgeSet) {
      if (!edge->faceA || !edge->faceB || !edge->faceA->patchRecord || !edge->faceB->patchRecord) continue;
      const double b = (edge->faceA->patchRecord->size + edge->faceB->patchRecord->size) * 0.5;
      if (b > 0.0) {
        sum += b;
        ++used;
      }
    }
    if (used > 0) node->localSize = sum / used;
  }
}

void MTmModel::ResetNodeStates() {
  for (MTmNode* node : nodes) node->state = 1;
}
