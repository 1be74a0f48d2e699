#pragma once
// Settings of one refinement, with the defaults of a new block. The front end
// overwrites size, layers and spacing; the passes read the rest.
#include <string>

class MTmParameters {
 public:
  MTmParameters();

  // The quality pass returns at once when set.
  bool SkipQualityPass = false;
  // The driver runs the quality pass.
  bool QualityPass = true;
  // The driver runs the quality-pass steps itself and may run the
  // boundary-layer pass.
  bool DirectPasses = false;
  // Boundary faces take the tetra face order (normals into the part) when
  // set, the reverse when clear.
  bool OutwardFaces = true;
  // The quality pass ends by shifting surface nodes.
  bool ShiftSurface = false;
  // Rays are spaced by each node's local size instead of Size.
  bool UseNodeSizes = true;
  // Target element size.
  double Size = 0.0;
  // Total boundary-layer thickness as a fraction.
  double BoundaryLayerThickness = 1.0;
  // Spacing of the interior layers as a fraction of the size.
  double LayerSpacingFactor = 0.5;
  // Node layers through the thickness.
  int Layers = 6;
  // (Layers + 1) / 2, rewritten by every pass set-up.
  int HalfLayers = 3;
  int BoundaryLayers = 0;
  // When positive the quality pass grades the layers.
  double LayerGradingRatio = -1.0;
  // Spacing growth per layer and tip-size factor of rays.
  double LayerGrowth = 1.2;
  // Free texts that no step reads.
  std::string texts[3];
};
