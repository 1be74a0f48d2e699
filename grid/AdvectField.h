#pragma once

class GridField;

// Field operations of the level-set advection that the grid library provides.
class AdvectField {
 public:
  // Smooths the field's values in place with the 3x3x3 stencil 12 (centre), 2 (faces),
  // 1 (edges) / 36, over the voxels whose flag byte is at least 48; a neighbour below
  // 48 or beyond a face of the grid counts with the centre's value. Voxels below 48
  // and the outer layers of the flat range keep their values.
  static void LaplacianSmooth(GridField& field, int passes);
};
