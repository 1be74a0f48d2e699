/*
 * Spreads node depths over one surface patch and smooths its node directions. SpreadSizes starts
 * from settled smooth nodes, SeedFromFeatures from settled feature nodes when no smooth one is
 * settled, so at most one of the two acts on a given state. Both read MTmNode::MeanNeighbourDepth,
 * so the neighbour sets must be built beforehand, and both finish with AdjustFeatureSizes.
 * SmoothDirections passes over smooth nodes of negative depth, so it belongs after the sizing.
 */
#include "tetmesh/refine/model/MTmPatch.h"

#include <algorithm>
#include <cmath>

#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmNode.h"

namespace {

bool IsSmooth(const MTmNode* node) { return node->featureEdgeCount == 0; }

// A layer node never counts as settled.
bool IsSettled(const MTmNode* node) { return node->kind != 2 && node->settled == 2; }

// Below this the patch normal is taken as square to the node's normal and
// the feature node's depth is left alone.
constexpr double kSmallestTilt = 1e-12;

}  // namespace

MTmPatch::MTmPatch(int id_, int number_, MTmNodeLocator* locator_) : id(id_), number(number_), locator(locator_) {}

void MTmPatch::SpreadSizes() {
  if (std::none_of(nodes.begin(), nodes.end(), [](const MTmNode* n) { return IsSmooth(n) && IsSettled(n); }))
    return;
  std::vector<MTmNode*> eligible;
  for (MTmNode* n : nodes) {
    if (IsSmooth(n) && !IsSettled(n)) eligible.push_back(n);
  }
  for (int sweep = 0; sweep < 2; ++sweep) {
    bool changed = false;
    for (MTmNode* n : eligible) {
      const double m = n->MeanNeighbourDepth(number);
      if (m < 0.0) continue;
      const double v = 1.2 * m;
      // A negative depth is unset and takes the value; a positive one is only ever lowered. A mean
      // of 2 gives 2.4, so depths -1 and 5 become 2.4 while 1 stays.
      if (n->depth < 0.0 || n->depth > v) {
        changed = changed || n->depth != v;
        n->depth = v;
      }
    }
    if (!changed) break;
  }
  for (int sweep = 0; sweep < 5; ++sweep) {
    bool changed = false;
    for (MTmNode* n : eligible) {
      const double m = n->MeanNeighbourDepth(number);
      double smallest = -1.0;
      for (const MTmNode* w : n->neighbours) {
        if (IsSmooth(w) && w->depth > 0.0 && (smallest < 0.0 || w->depth < smallest)) smallest = w->depth;
      }
      if (!(m > 0.0 && smallest > 0.0)) continue;
      // With neighbour depths 1 and 9 the mean is 5, but 4 x 1 is less, so the cap is 1.2 x 4 =
      // 4.8.
      const double e = 1.2 * std::min(m, 4.0 * smallest);
      if (n->depth > e) {
        n->depth = e;
        changed = true;
      }
    }
    if (!changed) break;
  }
  for (MTmNode* n : nodes) {
    if (IsSmooth(n)) n->settled = 2;
  }
  AdjustFeatureSizes();
  for (MTmNode* n : nodes) {
    if (!IsSmooth(n)) n->settled = 2;
  }
}

void MTmPatch::SeedFromFeatures() {
  bool settledFeature = false;
  double a = 1e200;
  for (const MTmNode* n : nodes) {
    if (!IsSettled(n)) continue;
    if (IsSmooth(n)) return;
    settledFeature = true;
    if (n->depth < a) a = n->depth;
  }
  if (!settledFeature) return;
  for (int sweep = 0; sweep < 10; ++sweep) {
    bool changed = false;
    for (MTmNode* n : nodes) {
      if (!IsSmooth(n)) continue;
      // The mean is -1 when no neighbour has a depth, and a then takes its place: with a = 2,
      // means of -1 and 3 give 2 and 3.
      const double v = std::max(n->MeanNeighbourDepth(n->patch), a);
      if (v > 0.0 && n->depth != v) {
        n->depth = v;
        changed = true;
      }
    }
    if (!changed) break;
  }
  AdjustFeatureSizes();
}

void MTmPatch::AdjustFeatureSizes() {
  for (MTmNode* n : nodes) {
    if (IsSmooth(n)) continue;
    const double c = n->MeanNeighbourDepth(number);
    if (c < 0.0) continue;
    double u[3] = {0.0, 0.0, 0.0};
    if (!n->faces.empty()) n->ComputeNormal(number, u);
    const double tilt = u[0] * n->surfaceNormal[0] + u[1] * n->surfaceNormal[1] + u[2] * n->surfaceNormal[2];
    // A patch turned square to (or away from) the node's normal would give
    // no depth or a negative one.
    if (tilt <= kSmallestTilt) continue;
    // With c = 1, tilt = 0.5 and depth 4 this gives (2 + 4) / 2 = 3, which is taken; depth 1 gives
    // 1.5 and stays 1.
    const double d = (c / tilt + n->depth) / 2.0;
    if (n->depth > d) n->depth = d;
  }
}

void MTmPatch::SmoothDirections() {
  for (int sweep = 0; sweep < 2; ++sweep) {
    for (MTmNode* n : nodes) {
      if (!IsSmooth(n) || n->depth < 0.0) continue;
      if (std::any_of(n->faces.begin(), n->faces.end(), [](const MTmFace* f) { return f && f->thinWall == 2; }))
        continue;
      double average[3] = {0.0, 0.0, 0.0};
      int count = 0;
      for (const MTmNode* w : n->neighbours) {
        if (!w->IsConvexFeatureNode()) continue;
        for (int i = 0; i < 3; ++i) average[i] += w->direction[i];
        ++count;
      }
      if (count == 0) continue;
      for (double& v : average) v /= count;
      // Directions that disagree average to a short vector; bringing it to unit length first keeps
      // the 0.25 weight from shrinking with the disagreement.
      Normalize(average);
      double blended[3];
      for (int i = 0; i < 3; ++i) blended[i] = 0.75 * n->direction[i] + 0.25 * average[i];
      Normalize(blended);
      for (int i = 0; i < 3; ++i) n->direction[i] = blended[i];
      const double squared = blended[0] * blended[0] + blended[1] * blended[1] + blended[2] * blended[2];
      n->spacing /= std::max(0.866, squared);
    }
  }
}
