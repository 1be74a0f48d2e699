/*
 * Builds a tetrahedral model either from a surface, through the external mesher (Tetrahedralize
 * and MeshSurface), or from ready tetrahedra (Refine), and runs the model's refiner on it when
 * refine is set. Both paths add nodes and tetras first, link neighbours next, then count faults; a
 * mesh with a fault is deleted instead of refined. The two counting functions work on plain index
 * arrays, while LinksGoBothWays reads the model's links. The object owns one model at a time, and
 * each new run deletes the one before. GetOutputSizes must come before GetOutput, which fills
 * arrays of exactly those sizes.
 */
#include "tetmesh/refine/model/SurfaceMeshTetrahedralizer.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <vector>

#include "MeshCommon/predicates/Orient3D.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/MTmTetraGeometry.h"
#include "tetmesh/refine/model/MTmTetraWalk.h"

SurfaceMeshTetrahedralizer::SurfaceMeshTetrahedralizer() = default;

// A refined model holds millions of records: the caller goes on while they
// are freed. The model may point at this object's surface parameters, which
// go with it.
SurfaceMeshTetrahedralizer::~SurfaceMeshTetrahedralizer() {
  if (model) model->parameters = nullptr;
  MTmReleaseModelInBackground(model);
}

SurfaceMeshTetrahedralizer* CreateSurfaceMeshTetrahedralizer() { return new SurfaceMeshTetrahedralizer(); }

// Ends the object's life, so it must have come from new, as CreateSurfaceMeshTetrahedralizer makes
// it, and must not be touched afterwards.
void SurfaceMeshTetrahedralizer::Release() { delete this; }

// Only stores the values: they reach a model when the next MeshSurface or Refine copies them into
// its parameter block. Tetrahedralize overwrites the size with its own argument.
void SurfaceMeshTetrahedralizer::SetParameters(double size_, int layers_, double factor) {
  size = size_;
  layers = layers_;
  layerSpacingFactor = factor;
}

// The hooks go into the slots that TetMesherGlobalSlots returns, not into the block, so they
// outlast the block of a single run.
void SurfaceMeshTetrahedralizer::FillMesherParams(tetmesher::TetMesherParams* block, double size_) {
  tetmesher::FillTetMesherParams(block, size_);
  tetmesher::TetMesherSlots& slots = tetmesher::TetMesherGlobalSlots();
  slots.message = tetmesher::TetMesherPrint;
  slots.recoveryReport = tetmesher::TetMesherPrint;
  slots.newline = tetmesher::TetMesherPrintNewline;
  slots.progress = tetmesher::TetMesherIgnoreProgress;
}

// Asks each linked neighbour whether it links back. A tetra has a single neighbour per face, so
// where three tetras meet on one face at least one link cannot be returned. The answer also stays
// in oneWayLinks, which the callers read; the model must exist.
bool SurfaceMeshTetrahedralizer::LinksGoBothWays() {
  oneWayLinks = false;
  for (const MTmTetra* t : model->tetras) {
    for (const MTmTetra* u : t->neighbours) {
      if (u && u->NeighbourIndex(t) < 0) oneWayLinks = true;
    }
  }
  return !oneWayLinks;
}

bool SurfaceMeshTetrahedralizer::MeshSurface(int coordinateCount, const double* coordinates, int indexCount,
                                             const int* triangles) {
  // The old model goes before surfaceParameters is replaced below, because it may still point at
  // that block.
  delete model;
  model = new MTmModel();
  facesOfThreeTetras = badBoundaryEdges = invertedTetras = 0;
  oneWayLinks = false;
  surfaceParameters = std::make_unique<MTmParameters>();
  surfaceParameters->Layers = layers;
  surfaceParameters->BoundaryLayers = 0;
  surfaceParameters->UseNodeSizes = false;
  surfaceParameters->Size = size;
  surfaceParameters->LayerSpacingFactor = layerSpacingFactor;
  // The model only borrows the block; surfaceParameters keeps ownership.
  model->parameters = surfaceParameters.get();

  // The surface: nodes keyed by point index, faces in triangle order.
  const int points = std::max(0, coordinateCount / 3);
  for (int i = 0; i < points; ++i) {
    auto* node = new MTmNode(i, coordinates + 3 * i);
    node->layerIndex = 0;
    model->nodes.insert(node);
    model->indexMap[i] = node;
  }
  model->nodeCounter = points - 1;
  int faceId = 0;
  // Indices left over after the last full triple are ignored: with 7 indices, t takes 0 and 3 and
  // the last index is not read.
  for (int t = 0; t + 3 <= indexCount; t += 3) {
    MTmNode* n[3];
    bool complete = true;
    for (int k = 0; k < 3; ++k) {
      const int index = triangles[t + k];
      // The range test comes before the map lookup, since operator[] would add an entry for an
      // unknown index.
      n[k] = index >= 0 && index < points ? model->indexMap[index] : nullptr;
      complete = complete && n[k];
    }
    // A triangle that names a point out of range is skipped before faceId advances, so face ids
    // stay consecutive. The mesher below still gets the caller's arrays unchanged.
    if (!complete) continue;
    model->faces.push_back(new MTmFace(faceId++, n[0], n[1], n[2]));
  }
  model->faceCounter = faceId - 1;
  // Points that no triangle names leave the model (and the index map).
  for (auto it = model->indexMap.begin(); it != model->indexMap.end();) {
    // Either branch yields the next entry, so the loop has no increment of its own. The map is
    // purged while its nodes can still be asked for their faces, before the orphans are removed.
    it = it->second->faces.empty() ? model->indexMap.erase(it) : std::next(it);
  }
  model->RemoveOrphanNodes();

  tetmesher::TetMesherParams block;
  FillMesherParams(&block, size);
  std::vector<double> meshCoordinates;
  std::vector<int> meshTetras;
  if (!tetmesher::GenerateTetMesh(coordinateCount, coordinates, indexCount, triangles, &block,
                                  meshCoordinates, meshTetras)) {
    return false;
  }

  // The mesh: its nodes continue the surface's ids.
  const int meshPoints = static_cast<int>(meshCoordinates.size() / 3);
  // Maps the mesher's point numbers to model nodes. The tetras are built on these nodes alone, so
  // the surface's own nodes hold no tetras and GetOutput leaves them out.
  std::vector<MTmNode*> nodeOf(static_cast<std::size_t>(meshPoints), nullptr);
  for (int i = 0; i < meshPoints; ++i) {
    MTmNode* node = model->AddNode(meshCoordinates.data() + 3 * i);
    node->kind = 6;
    nodeOf[static_cast<std::size_t>(i)] = node;
  }
  const int meshIndices = static_cast<int>(meshTetras.size());
  for (int t = 0; t + 4 <= meshIndices; t += 4) {
    MTmNode* n[4];
    bool complete = true;
    for (int k = 0; k < 4; ++k) {
      const int index = meshTetras[static_cast<std::size_t>(t + k)];
      n[k] = index >= 0 && index < meshPoints ? nodeOf[static_cast<std::size_t>(index)] : nullptr;
      complete = complete && n[k];
    }
    if (complete) model->AddTetra(n[0], n[1], n[2], n[3], -1, 0);
  }
  // Linking waits until all tetras are added, as a neighbour may come later in the list.
  for (MTmTetra* t : model->tetras) t->LinkNeighbours(false);
  model->MarkBoundaryNodes();
  // The counts read the mesher's index array, not the links, because a link cannot show a third
  // tetra on a face.
  CountTopologyFaults(meshIndices, meshTetras.data(), facesOfThreeTetras, badBoundaryEdges);
  invertedTetras = CountInvertedTetras(static_cast<int>(meshCoordinates.size()), meshCoordinates.data(),
                                       meshIndices, meshTetras.data());
  LinksGoBothWays();
  return true;
}

bool SurfaceMeshTetrahedralizer::Tetrahedralize(int coordinateCount, const double* coordinates,
                                                int indexCount, const int* triangles, double size_) {
  size = size_;
  // When meshing fails, the model stays with its surface only, and the output is empty because it
  // has no tetras.
  const bool meshed = MeshSurface(coordinateCount, coordinates, indexCount, triangles);
  if (meshed && refine && !model->nodes.empty()) {
    // The topology check sees the surface's face records: an open or
    // non-manifold surface edge deletes the model, and so does a mesh whose
    // tetrahedra do not close up or turn one over, which the refiner cannot
    // work on.
    const bool sound = model->CheckTopology() && !oneWayLinks && facesOfThreeTetras == 0 &&
                       badBoundaryEdges == 0 && invertedTetras == 0;
    if (!sound) {
      delete model;
      model = nullptr;
      return false;
    }
    model->Refine();
  }
  if (model) model->parameters = nullptr;
  return meshed;
}

// Counts the faces held by three or more tetras, and the boundary edges not held by exactly two
// boundary faces. A single tetra 0 1 2 3 has four faces held once; they list 12 edges, each of the
// six distinct ones twice, so both counts are 0. Three tetras on one face give one such face and
// three bad edges, each held by three boundary faces.
void CountTopologyFaults(int indexCount, const int* tetras, int& facesOfThree, int& badEdges) {
  static const int kFaces[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
  // The faces as sorted index triples, sorted: a face's holders are a run of
  // equal keys.
  std::vector<std::array<int, 3>> faces;
  // Four faces per four indices makes one face per index: 8 indices, two tetras, 8 faces.
  faces.reserve(static_cast<std::size_t>(std::max(indexCount, 0)));
  for (int t = 0; t + 4 <= indexCount; t += 4) {
    for (const auto& f : kFaces) {
      std::array<int, 3> key = {tetras[t + f[0]], tetras[t + f[1]], tetras[t + f[2]]};
      std::sort(key.begin(), key.end());
      faces.push_back(key);
    }
  }
  std::sort(faces.begin(), faces.end());
  facesOfThree = 0;
  std::vector<std::array<int, 2>> edges;
  for (std::size_t i = 0; i < faces.size();) {
    std::size_t j = i + 1;
    while (j < faces.size() && faces[j] == faces[i]) ++j;
    const std::size_t count = j - i;
    if (count >= 3) ++facesOfThree;
    // A face held once is boundary; one held twice lies inside and adds no edges. The key is
    // sorted, so each edge comes out lower index first and equal edges compare equal.
    if (count == 1) {
      const std::array<int, 3>& key = faces[i];
      edges.push_back({key[0], key[1]});
      edges.push_back({key[0], key[2]});
      edges.push_back({key[1], key[2]});
    }
    i = j;
  }
  // Swapping with an empty vector frees the face storage before the edges are sorted; clear()
  // would keep the capacity.
  std::vector<std::array<int, 3>>().swap(faces);
  std::sort(edges.begin(), edges.end());
  badEdges = 0;
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    // Two tetras that touch only along an edge give it four boundary faces, so it counts as bad.
    if (j - i != 2) ++badEdges;
    i = j;
  }
}

int CountInvertedTetras(int coordinateCount, const double* coordinates, int indexCount, const int* tetras) {
  const int points = coordinateCount / 3;
  int inverted = 0;
  for (int t = 0; t + 4 <= indexCount; t += 4) {
    const double* p[4];
    bool complete = true;
    for (int k = 0; k < 4; ++k) {
      const int index = tetras[t + k];
      complete = complete && index >= 0 && index < points;
      // Once one index is out of range, complete stays false and no pointer is formed for the
      // remaining corners; the tetra is then not counted.
      p[k] = complete ? coordinates + 3 * static_cast<std::size_t>(index) : nullptr;
    }
    // The comparison is strict: a flat tetra, with orientation 0, is not counted as inverted.
    if (complete && Orient3D(p[0], p[1], p[2], p[3]) < 0.0) ++inverted;
  }
  return inverted;
}

// Returns 1 whether or not the mesh was accepted. A rejected mesh leaves both output vectors empty
// and no model.
int SurfaceMeshTetrahedralizer::Refine(int coordinateCount, const double* coordinates, int indexCount,
                                       const int* tetras, std::vector<double>& outCoordinates,
                                       std::vector<int>& outTetras) {
  delete model;
  model = new MTmModel();
  facesOfThreeTetras = badBoundaryEdges = invertedTetras = 0;
  oneWayLinks = false;
  outCoordinates.clear();
  outTetras.clear();
  MTmParameters parameters;
  // With fewer than four indices the model stays empty, so refinement is skipped and the outputs
  // have size 0.
  if (indexCount / 4 > 0) {
    const int points = coordinateCount / 3;
    std::vector<MTmNode*> nodeOf(static_cast<std::size_t>(std::max(0, points)), nullptr);
    for (int i = 0; i < points; ++i) {
      MTmNode* node = model->AddNode(coordinates + 3 * i);
      node->kind = 6;
      nodeOf[static_cast<std::size_t>(i)] = node;
    }
    for (int t = 0; t + 4 <= indexCount; t += 4) {
      MTmNode* n[4];
      bool complete = true;
      for (int k = 0; k < 4; ++k) {
        const int index = tetras[t + k];
        n[k] = index >= 0 && index < points ? nodeOf[static_cast<std::size_t>(index)] : nullptr;
        complete = complete && n[k];
      }
      if (complete) model->AddTetra(n[0], n[1], n[2], n[3], -1, 0);
    }
    parameters.Layers = layers;
    parameters.BoundaryLayers = 0;
    parameters.UseNodeSizes = false;
    parameters.Size = size;
    parameters.LayerSpacingFactor = layerSpacingFactor;
    // This block is a local of the call, so the pointer must be cleared before returning with the
    // model kept.
    model->parameters = &parameters;
    for (MTmTetra* t : model->tetras) t->LinkNeighbours(false);
    model->MarkBoundaryNodes();
  }
  if (refine && !model->nodes.empty()) {
    // A face of three tetrahedra leaves a one-way link and the boundary
    // records an edge count that hides it: the mesh is refined only when
    // every link goes both ways and the boundary faces close up. An inverted
    // tetrahedron would be turned round where it lies, over its neighbours
    // (MTmTetra::SetGeometry), so the mesh is refined only when none is.
    LinksGoBothWays();
    CountTopologyFaults(indexCount, tetras, facesOfThreeTetras, badBoundaryEdges);
    invertedTetras = CountInvertedTetras(coordinateCount, coordinates, indexCount, tetras);
    bool sound = !oneWayLinks && facesOfThreeTetras == 0 && badBoundaryEdges == 0 && invertedTetras == 0;
    if (sound) {
      // The face records are built only for a mesh that passed the counts, and before
      // CheckTopology, which reads them.
      model->BuildFaces();
      sound = model->CheckTopology();
    }
    if (!sound) {
      delete model;
      model = nullptr;
      return 1;
    }
    model->Refine();
  }
  int coordinateSize = 0, indexSize = 0;
  GetOutputSizes(coordinateSize, indexSize);
  outCoordinates.assign(static_cast<std::size_t>(coordinateSize), 0.0);
  outTetras.assign(static_cast<std::size_t>(indexSize), 0);
  GetOutput(outCoordinates.data(), outTetras.data());
  if (model) model->parameters = nullptr;
  return 1;
}

void SurfaceMeshTetrahedralizer::GetOutputSizes(int& coordinateCount, int& indexCount) const {
  coordinateCount = indexCount = 0;
  if (!model) return;
  for (const MTmNode* n : model->nodes) {
    if (!n->tetras.empty()) coordinateCount += 3;
  }
  indexCount = 4 * static_cast<int>(model->tetras.size());
}

void SurfaceMeshTetrahedralizer::GetOutput(double* coordinates, int* tetras) const {
  if (!model) return;
  // The output number of each node with tetrahedra, by node id (ids are
  // unique and not negative); 0 for any other node.
  int highest = -1;
  for (const MTmNode* n : model->nodes) highest = std::max(highest, n->id);
  // One slot per id up to the highest; without nodes, highest stays -1 and the table is empty.
  std::vector<int> number(static_cast<std::size_t>(highest + 1), 0);
  int next = 0;
  for (const MTmNode* n : model->nodes) {
    if (n->tetras.empty()) continue;
    for (int k = 0; k < 3; ++k) coordinates[3 * next + k] = n->position[k];
    // Numbers follow the node list without gaps: if nodes 0 to 3 have no tetras and node 4 does,
    // node 4 becomes 0 and its position fills the first three coordinates.
    number[static_cast<std::size_t>(n->id)] = next++;
  }
  int i = 0;
  // The walk visits tetras in list order, so i steps through four slots per tetra. Only the nodes
  // of each record are read, and they lie in its head.
  ForEachTetraFetchingAhead<true, MTmTetraReach::kHead>(model->tetras, [&](const MTmTetra* t) {
    for (const MTmNode* n : t->nodes) {
      const bool known = n->id >= 0 && n->id <= highest;
      tetras[i++] = known ? number[static_cast<std::size_t>(n->id)] : 0;
    }
  });
}
