/*
 * Recomputes a model's geometry and connectivity from its nodes and reports each disagreement with
 * the stored data as a line of text. CheckModel makes a Checker for one run. It first examines the
 * tetrahedra one by one and, if no node or link leads outside the model, goes on to whole-mesh
 * checks of faces, balls, boundary, Euler characteristic and volume. These passes share counters:
 * the Euler check needs the face and ball passes before it, and the volume check uses the sum left
 * by the tetra pass.
 */
#include "tests/tetmesh/refine/model/ModelChecker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

using Triple = std::array<const MTmNode*, 3>;
using NodePair = std::pair<const MTmNode*, const MTmNode*>;

// Outward node slots of face k (face k opposite node k).
constexpr int kFace[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};

// Ordering by address gives two tetrahedra that share a face the same key, whatever slots and
// winding they hold it in.
Triple Sorted(const MTmNode* a, const MTmNode* b, const MTmNode* c) {
  Triple t{a, b, c};
  std::sort(t.begin(), t.end());
  return t;
}

// Makes a-b and b-a one key, for counts that ignore direction. The directed edge map in
// CheckBoundary uses plain pairs instead.
NodePair Undirected(const MTmNode* a, const MTmNode* b) { return a < b ? NodePair{a, b} : NodePair{b, a}; }

// The pair and triple hashes depend on the order of their nodes, so keys meant to be undirected
// must go through Undirected or Sorted first.
struct PointerHash {
  size_t operator()(const void* p) const { return std::hash<const void*>()(p); }
  size_t operator()(const NodePair& e) const { return (*this)(e.first) * 1000003u ^ (*this)(e.second); }
  size_t operator()(const Triple& t) const {
    return ((*this)(t[0]) * 1000003u ^ (*this)(t[1])) * 1000003u ^ (*this)(t[2]);
  }
};

// Six times the signed volume, (p0 - p3) . ((p1 - p3) x (p2 - p3)).
double SixVolume(const MTmTetra* t) {
  // With node 3 at the origin and nodes 0 to 2 at (1,0,0), (0,1,0) and (0,0,1) the result is 1, a
  // volume of 1/6. Swapping two nodes turns it into -1.
  const double* p3 = t->nodes[3]->position;
  double u[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) u[i][j] = t->nodes[i]->position[j] - p3[j];
  }
  return u[0][0] * (u[1][1] * u[2][2] - u[1][2] * u[2][1]) - u[0][1] * (u[1][0] * u[2][2] - u[1][2] * u[2][0]) +
         u[0][2] * (u[1][0] * u[2][1] - u[1][1] * u[2][0]);
}

// CheckTetra cubes this length to scale its volume tolerance to the size of the tetra.
double LongestEdge(const MTmTetra* t) {
  double longest = 0.0;
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      double s = 0.0;
      for (int c = 0; c < 3; ++c) {
        const double d = t->nodes[i]->position[c] - t->nodes[j]->position[c];
        s += d * d;
      }
      longest = std::max(longest, std::sqrt(s));
    }
  }
  return longest;
}

// The normal follows the right-hand rule for a, b, c, so the slots of kFace give outward normals
// on a tetra of positive volume.
void UnitNormal(const MTmNode* a, const MTmNode* b, const MTmNode* c, double* n) {
  double u[3], v[3];
  for (int i = 0; i < 3; ++i) {
    u[i] = b->position[i] - a->position[i];
    v[i] = c->position[i] - a->position[i];
  }
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A triangle without area keeps the zero vector, which avoids a division by zero.
  if (length > 0.0) {
    for (int i = 0; i < 3; ++i) n[i] /= length;
  }
}

// Keeps references to the model and the expectation, so both must outlive it. The counters are not
// reset, so one object serves one Run.
class Checker {
 public:
  Checker(const MTmModel& model, const ModelExpectation& expectation) : model_(model), expect_(expectation) {}

  std::vector<std::string> Run() {
    // Both sets must be complete before the first CheckTetra, because a tetra may link to one that
    // comes later in the model.
    for (const MTmTetra* t : model_.tetras) modelTetras_.insert(t);
    for (const MTmNode* n : model_.nodes) modelNodes_.insert(n);
    for (const MTmTetra* t : model_.tetras) CheckTetra(t);
    // The checks below read neighbours and nodes; they are only safe on
    // tetrahedra whose links point at records of the model.
    if (!faults_.empty() && danglingLinks_) return faults_;
    CheckFaces();
    CheckBalls();
    CheckBoundary();
    CheckFaceRecords();
    CheckEuler();
    CheckVolume();
    return faults_;
  }

 private:
  template <class... Parts>
  void Fault(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    faults_.push_back(text.str());
  }

  void CheckTetra(const MTmTetra* t) {
    std::set<const MTmNode*> distinct;
    for (const MTmNode* n : t->nodes) {
      // Everything below reads node positions, so a null or foreign node ends the checks of this
      // tetra.
      if (!n || !modelNodes_.count(n)) {
        Fault("tetra ", t->id, ": a node that is not in the model");
        danglingLinks_ = true;
        return;
      }
      distinct.insert(n);
    }
    if (distinct.size() != 4) Fault("tetra ", t->id, ": repeated node");
    if (t->kind == 4 || t->kind == 6) Fault("tetra ", t->id, ": kind ", t->kind, " after a completed operation");

    const double six = SixVolume(t);
    // For a tetra of a unit cube the longest edge is sqrt 3, the scale about 5.2 and the tolerance
    // about 5.2e-10, against a volume of 1/6.
    const double scale = std::pow(LongestEdge(t), 3);
    if (six < 0.0) Fault("tetra ", t->id, ": negative volume ", six / 6.0);
    if (six == 0.0) {
      ++zeroVolumes_;
      if (!expect_.allowZeroVolume) Fault("tetra ", t->id, ": zero volume");
    }
    // The stored volume is compared with the absolute value, so an inverted tetra with the right
    // magnitude is reported for its sign and not here as well.
    if (std::fabs(t->volume - std::fabs(six) / 6.0) > 1e-10 * scale) {
      Fault("tetra ", t->id, ": stored volume ", t->volume, " differs from the nodes' ", six / 6.0);
    }
    totalVolume_ += six / 6.0;
    for (int k = 0; k < 4; ++k) {
      double n[3];
      UnitNormal(t->nodes[kFace[k][0]], t->nodes[kFace[k][1]], t->nodes[kFace[k][2]], n);
      for (int i = 0; i < 3; ++i) {
        if (std::fabs(n[i] - t->faceNormals[k][i]) > 1e-9) {
          Fault("tetra ", t->id, ": stored normal of face ", k, " differs from the nodes");
          break;
        }
      }
    }
    for (int k = 0; k < 4; ++k) {
      const MTmTetra* u = t->neighbours[k];
      // A null link marks a free face. Whether it ought to be free is settled in CheckFaces, which
      // knows all holders of a face.
      if (!u) continue;
      if (!modelTetras_.count(u)) {
        Fault("tetra ", t->id, ": neighbour ", k, " is no tetra of the model");
        danglingLinks_ = true;
        continue;
      }
      // u must hold face k's three nodes and not be t.
      int held = 0, back = -1;
      // Only the node pointers of u are compared, so u may be a tetra whose own nodes are not yet
      // checked. When three match, back is the slot opposite the shared face and therefore the
      // slot where u must link to t.
      for (int j = 0; j < 4; ++j) {
        const MTmNode* node = u->nodes[j];
        if (node == t->nodes[(k + 1) % 4] || node == t->nodes[(k + 2) % 4] || node == t->nodes[(k + 3) % 4]) {
          ++held;
        } else {
          back = j;
        }
      }
      if (u == t || held != 3) {
        Fault("tetra ", t->id, ": neighbour ", k, " (tetra ", u->id, ") does not hold face ", k);
        continue;
      }
      if (u->neighbours[back] != t) {
        Fault("tetra ", t->id, ": neighbour ", k, " (tetra ", u->id, ") does not link back");
      }
    }
  }

  void CheckFaces() {
    // Lists the holders of each face from the nodes alone, without using the links, so it also
    // finds neighbours that neither side links to.
    std::unordered_map<Triple, std::vector<std::pair<const MTmTetra*, int>>, PointerHash> holders;
    for (const MTmTetra* t : model_.tetras) {
      for (int k = 0; k < 4; ++k) {
        holders[Sorted(t->nodes[kFace[k][0]], t->nodes[kFace[k][1]], t->nodes[kFace[k][2]])].push_back({t, k});
      }
    }
    for (const auto& [face, list] : holders) {
      if (list.size() > 2) {
        Fault("face ", face[0]->id, "-", face[1]->id, "-", face[2]->id, " is held by ", list.size(), " tetrahedra");
        continue;
      }
      if (list.size() == 2) {
        // Both holders are looked at, so a pair with both links cleared gives two faults.
        for (const auto& [t, k] : list) {
          if (!t->neighbours[k]) {
            Fault("tetra ", t->id, ": face ", k, " has no neighbour but another tetra holds it");
          }
        }
      }
    }
    // Shared faces have one entry, which makes this the F of the Euler sum.
    faceCount_ = holders.size();
  }

  void CheckBalls() {
    std::unordered_map<const MTmNode*, size_t> holding;
    for (const MTmTetra* t : model_.tetras) {
      for (const MTmNode* n : t->nodes) ++holding[n];
    }
    for (const MTmNode* n : model_.nodes) {
      const auto it = holding.find(n);
      const size_t expected = it == holding.end() ? 0 : it->second;
      // The ball equals the tetrahedra holding the node when it has as many
      // entries and each is a tetra of the model that holds the node. An entry
      // that is no tetra of the model is not read.
      bool equal = n->tetras.size() == expected;
      for (const MTmTetra* t : n->tetras) {
        if (!equal) break;
        equal = modelTetras_.count(t) && t->NodeIndex(n) >= 0;
      }
      if (!equal) {
        Fault("node ", n->id, ": ball of ", n->tetras.size(), " differs from the ", expected,
              " tetrahedra holding it");
      }
      if (n->kind == 8 && expected > 0) Fault("node ", n->id, ": kind 8 with tetrahedra");
      // An empty ray list and a null first ray both count as kNoFront.
      const int frontKind = n->rays.empty() || !n->rays.front() ? MTmNodeRays::kNoFront : n->rays.front()->kind;
      if (n->rays.FrontKind() != frontKind) {
        Fault("node ", n->id, ": kept first-ray kind ", n->rays.FrontKind(), " differs from the ray's ", frontKind);
      }
      // Nodes without tetrahedra are left out of V, since they would shift the Euler sum without
      // being part of the mesh.
      if (expected > 0) ++usedNodes_;
    }
  }

  // The free tetra faces, outward, form closed 2-manifold shells.
  void CheckBoundary() {
    std::vector<Triple> triangles;
    for (const MTmTetra* t : model_.tetras) {
      for (int k = 0; k < 4; ++k) {
        if (!t->neighbours[k]) triangles.push_back({t->nodes[kFace[k][0]], t->nodes[kFace[k][1]], t->nodes[kFace[k][2]]});
      }
    }
    std::unordered_map<NodePair, int, PointerHash> directed;
    for (const Triple& tri : triangles) {
      // On a closed, consistently oriented surface two triangles run along each edge in opposite
      // directions, so both directed keys have count 1. Where two cubes touch along an edge, each
      // direction is counted twice.
      for (int i = 0; i < 3; ++i) ++directed[{tri[i], tri[(i + 1) % 3]}];
    }
    bool manifold = true;
    for (const auto& [edge, count] : directed) {
      const auto reverse = directed.find({edge.second, edge.first});
      if (count != 1 || reverse == directed.end() || reverse->second != 1) {
        Fault("boundary edge ", edge.first->id, "-", edge.second->id, " is open, non-manifold or inconsistently oriented");
        manifold = false;
      }
    }
    // Around each node the boundary triangles form one cycle.
    std::unordered_map<const MTmNode*, std::unordered_map<const MTmNode*, const MTmNode*>, PointerHash> links;
    for (const Triple& tri : triangles) {
      // For triangle (a, b, c) the link of a maps b to c, so following the map steps from triangle
      // to triangle around a.
      for (int i = 0; i < 3; ++i) links[tri[i]][tri[(i + 1) % 3]] = tri[(i + 2) % 3];
    }
    for (const auto& [node, link] : links) {
      const MTmNode* start = link.begin()->first;
      const MTmNode* at = start;
      size_t steps = 0;
      do {
        const auto next = link.find(at);
        if (next == link.end()) break;
        at = next->second;
        ++steps;
      } while (at != start && steps <= link.size());
      // Two fans that meet in one node bring the walk back to its start before it has used all
      // entries. The step limit ends a walk that enters a loop which does not contain the start.
      if (at != start || steps != link.size()) {
        Fault("boundary node ", node->id, ": its triangles do not form one fan");
        manifold = false;
      }
    }
    // The genus formula below holds for closed manifolds only.
    if (!manifold) return;
    // Shells: triangles joined through shared edges.
    std::vector<size_t> parent(triangles.size());
    std::iota(parent.begin(), parent.end(), 0);
    // Finds the representative of a triangle's set and shortens the path on the way.
    auto find = [&](size_t i) {
      while (parent[i] != i) i = parent[i] = parent[parent[i]];
      return i;
    };
    std::unordered_map<NodePair, size_t, PointerHash> firstWithEdge;
    for (size_t i = 0; i < triangles.size(); ++i) {
      for (int e = 0; e < 3; ++e) {
        const NodePair key = Undirected(triangles[i][e], triangles[i][(e + 1) % 3]);
        const auto [it, inserted] = firstWithEdge.emplace(key, i);
        // The second triangle on an edge joins the shell of the first one.
        if (!inserted) parent[find(i)] = find(it->second);
      }
    }
    std::map<size_t, std::set<const MTmNode*>> shellNodes;
    std::map<size_t, size_t> shellTriangles;
    for (size_t i = 0; i < triangles.size(); ++i) {
      const size_t root = find(i);
      ++shellTriangles[root];
      for (const MTmNode* n : triangles[i]) shellNodes[root].insert(n);
    }
    std::vector<int> genera;
    for (const auto& [root, count] : shellTriangles) {
      // Closed surface: E = 3F / 2, so V - E + F = V - F / 2 = 2 - 2g.
      const long chi = static_cast<long>(shellNodes[root].size()) - static_cast<long>(count) / 2;
      // A cube has 8 nodes and 12 triangles, so chi is 8 - 6 = 2 and the genus 0. A ring of eight
      // cubes has 32 nodes and 64 triangles, so chi is 0 and the genus 1.
      genera.push_back(static_cast<int>((2 - chi) / 2));
    }
    std::vector<int> expected = expect_.shellGenera;
    // Sorting makes the comparison independent of shell order. A missing or extra shell changes
    // the length and is a fault too, so a model without tetrahedra needs an empty list of genera.
    std::sort(genera.begin(), genera.end());
    std::sort(expected.begin(), expected.end());
    if (genera != expected) {
      std::ostringstream text;
      for (int g : genera) text << " " << g;
      Fault("boundary shells of genus", text.str(), " differ from the expected ones");
    }
  }

  void CheckFaceRecords() {
    std::map<NodePair, int> count;
    for (const MTmFace* face : model_.faces) {
      // Counts undirected edges, so the winding of the records is not tested. A model without face
      // records passes.
      for (int i = 0; i < 3; ++i) ++count[Undirected(face->nodes[i], face->nodes[(i + 1) % 3])];
    }
    for (const auto& [edge, n] : count) {
      if (n != 2) Fault("boundary face records: edge ", edge.first->id, "-", edge.second->id, " is held by ", n, " faces");
    }
  }

  void CheckEuler() {
    std::unordered_set<NodePair, PointerHash> edges;
    for (const MTmTetra* t : model_.tetras) {
      for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) edges.insert(Undirected(t->nodes[i], t->nodes[j]));
      }
    }
    // A single cube of six tetrahedra has 8 nodes, 19 edges and 18 faces: 8 - 19 + 18 - 6 = 1.
    const long euler = static_cast<long>(usedNodes_) - static_cast<long>(edges.size()) +
                       static_cast<long>(faceCount_) - static_cast<long>(model_.tetras.size());
    if (euler != expect_.eulerCharacteristic) {
      Fault("V - E + F - T = ", euler, ", expected ", expect_.eulerCharacteristic);
    }
  }

  void CheckVolume() {
    if (expect_.volume < 0.0) return;
    // The tolerance is relative to the expected volume; an expected volume of 0 therefore demands
    // an exact match.
    if (std::fabs(totalVolume_ - expect_.volume) > expect_.volumeTolerance * expect_.volume) {
      Fault("total volume ", totalVolume_, ", expected ", expect_.volume);
    }
  }

  const MTmModel& model_;
  const ModelExpectation& expect_;
  std::unordered_set<const MTmTetra*> modelTetras_;
  std::unordered_set<const MTmNode*> modelNodes_;
  std::vector<std::string> faults_;
  // Set together with a fault when a node or neighbour is not a record of the model; Run then
  // stops before the whole-mesh checks.
  bool danglingLinks_ = false;
  size_t zeroVolumes_ = 0;
  size_t faceCount_ = 0;
  size_t usedNodes_ = 0;
  // Sum of signed volumes, so an inverted tetra lowers it.
  double totalVolume_ = 0.0;
};

}  // namespace

std::vector<std::string> CheckModel(const MTmModel& model, const ModelExpectation& expectation) {
  return Checker(model, expectation).Run();
}

::testing::AssertionResult ModelIsValid(const MTmModel& model, const ModelExpectation& expectation) {
  const std::vector<std::string> faults = CheckModel(model, expectation);
  if (faults.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  result << faults.size() << " fault(s):";
  // At most twelve faults are printed, while the number in the heading counts them all.
  for (size_t i = 0; i < faults.size() && i < 12; ++i) result << "\n  " << faults[i];
  return result;
}

std::map<int, std::array<int, 4>> TetraLinkIds(const MTmModel& model) {
  std::map<int, std::array<int, 4>> out;
  for (const MTmTetra* t : model.tetras)
    for (int k = 0; k < 4; ++k) out[t->id][k] = t->neighbours[k] ? t->neighbours[k]->id : 0;
  return out;
}
