#pragma once
// Node insertion whose cavity opens along a given segment instead of by the
// insphere test alone: the cavity is seeded with the tetrahedra around the
// segment, grown by one of the growth rules below and filled by FillCavity.
// Also the search for the tetrahedron that a segment leaves a node through,
// an insertion at a fraction between two points and the search for the best
// node on the ring of a bad tetrahedron's edge.
//
// Every insertion starts and ends with empty cavity lists. A node created
// for an insertion that fails stays in the node list without tetrahedra
// (the removal of orphan nodes takes it out later).
#include <vector>

#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Kind of a trial node of InsertBestRingNode that was not inserted.
constexpr int kNodeTrial = 2;

// A one-cell list holding the first live tetrahedron of node whose face
// opposite node is crossed by the segment node-target; null when none.
TetMesherCell* FindTetraTowards(TetMesherNode* node, const TetMesherNode* target);

// What a failed InsertNodeOnPairEdge read of the mesh: the tetrahedra of
// a, b and c, those of the cavity it grew (repairs included) and those
// across the cavity's faces, each with the id and state it had. Besides
// them the try reads only the positions, layers and pairs of their nodes
// and of its own node, and the model's stage and current layer. A fill
// that deletes none of the tetrahedra listed adds none beside them either
// (a new tetrahedron fills the place of deleted ones, and every node of a
// deleted one keeps a tetrahedron of the fill), and ids are never given
// twice. So while every one of them is still in the mesh with its id and
// state, and nothing but insertions has changed the mesh, the same try
// with a node of the same position, layer and pair fails again.
struct InsertionFootprint {
  struct Entry {
    const TetMesherTetra* tetra;
    int id;
    int state;
  };
  std::vector<Entry> tetras;

  // Whether every tetrahedron listed still has the id and state listed.
  bool Holds() const;
};

// --- Insertions ----------------------------------------------------------------
// Puts the caller's node (kind, layer and size set by the caller) into a
// cavity seeded on a-c and grown by the centre-node rule when b is c, else by
// the layer-node rule. 1 on success, else 0; on failure, when footprint is
// given, it is set to what the try read.
int InsertNodeOnPairEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* c,
                         TetMesherNode* node, InsertionFootprint* footprint = nullptr);
// A new node at the midpoint of a-b (nodes of one layer) whose cavity does
// not cut across the layers; kind 9, the layer of a, size locked. Null when
// the layers differ (nothing created) or the insertion failed.
TetMesherNode* SplitLayerEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b);
// As SplitLayerEdge with a cavity that keeps to the depths; the new node
// takes the layer and depth of a.
TetMesherNode* SplitDepthEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b);
// A new node at t q + (1 - t) p by Delaunay insertion: kind 9, layer 1 and
// the given size; null (the node left with kind 15) on failure.
TetMesherNode* InsertNodeBetweenPoints(TetMesherModel* model, const double* p, const double* q, double size,
                                       double t);
// A new node at point on the segment a-b, put into the mesh by a cavity
// seeded at a towards b; null (the node left without tetrahedra) on failure.
TetMesherNode* InsertNodeOnMissingEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b,
                                       const double* point);
// Tries trial nodes between the ends of the tetrahedron's edge (node indices
// edge[0], edge[1]) and each node of the edge's ring, and inserts the trial
// whose cavity gives the best worst aspect ratio when it improves on the
// tetrahedron's ratio by more than a fifth. A surface edge is left alone.
// 1 when a node was inserted (kind 9), else 0.
int InsertBestRingNode(TetMesherModel* model, TetMesherTetra* tetra, const int edge[2]);

// --- Growth rules ----------------------------------------------------------------
// Each grows the model's current cavity (tetrahedra in state 8) across the
// faces its rule accepts, in at most 21 sweeps, stopping after a sweep that
// joined nothing.
//
// For the centre node of a node pair a-b: only when node is on the model's
// current layer; the segment a-b always opens, faces at or beyond the middle
// layer that make a good tetrahedron never do.
void GrowCavityForCentreNode(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* node);
// For a layer node between a and c (b its partner on the other side).
void GrowCavityForLayerNode(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* c,
                            TetMesherNode* node);
// Along a-b and by the insphere test, never across a face of one layer.
void GrowCavityAcrossLayers(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* node);
// Across faces the node cannot be joined to, and by the insphere test across
// faces at a or b that do not lie in one depth.
void GrowCavityAcrossDepths(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* node);
// For the split of an internal edge a-b: never across a face of one depth or
// one layer.
void GrowCavityForEdgeSplit(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* node);
// For a node of the inlet refinement: never into a tetrahedron of a matched
// region.
void GrowCavityForInletNode(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* node);
// Grows the model's cavity across every face that the point cannot be
// joined to or that the segment a-b meets, never across a surface
// triangle; at most 21 sweeps. -1.0 when no face was examined, else 0.0.
double GrowCavityBySegment(TetMesherModel* model, const TetMesherNode* a, const TetMesherNode* b,
                           const double* point);
// 1 when the face (three nodes) connects a surface node to one of its
// paired layer nodes, or x (likewise y) is a node of more than one pair that
// the face holds without the other; such a face must stay.
int IsPairConnectingFace(TetMesherNode* const face[3], const TetMesherNode* x, const TetMesherNode* y);

}  // namespace tetmesher
