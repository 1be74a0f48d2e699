#pragma once
// Field operations of the milling process conditions: sweeps and diffusions of
// voxel fields along attack directions, and the 2.5-axis regularisation of
// the design level set.
#include <vector>

#include "MeshCommon/core/MPoint.h"

class GridField;
class MeshGrid;

// Slab test of the ray origin + t direction against the axis-aligned box
// [boxMin, boxMax]. entry is the largest per-axis entry parameter, exit the
// smallest per-axis exit parameter; true when entry < exit. A zero direction
// component gives infinite per-axis parameters (the reciprocal is used), so
// rays parallel to a face are handled without a special case.
bool RayBoxIntersect(const MPoint& origin, const MPoint& direction, const MPoint& boxMin, const MPoint& boxMax,
                     double& entry, double& exit);

// Inclusive box test: boxMin <= point <= boxMax on every axis.
bool PointInBox(const MPoint& boxMin, const MPoint& boxMax, const MPoint& point);

// Blends out towards the extreme of in along the lines of the direction, over
// the voxels whose selector value lies in [selectorMin, selectorMax]. mode 0
// takes the minimum, otherwise the maximum. In and out may be the same field.
void SweepFieldAlongDirection(const MeshGrid& grid, GridField& in, GridField& out, GridField& selector,
                              double selectorMin, double selectorMax, const MPoint& direction, int margin,
                              float lineBlend, float outputBlend, int mode);

// Blends the level set towards the intersection over the directions of their
// extruded height slabs, with optional voids through low-stress slabs.
void RegularizeSignedDistance(const MeshGrid& grid, GridField& levelSet, GridField& out, GridField& stress,
                              double bandMin, double bandMax, const std::vector<MPoint>& directions,
                              const std::vector<std::vector<double>>& levels, float blend, bool voids,
                              std::vector<double> voidThresholds, double inset);

// Blends out towards, per voxel, the smallest over the directions of the
// field's largest value along the voxel's line within its height slab.
void DiffuseField(const MeshGrid& grid, GridField& in, GridField& out, GridField& selector, double selectorMin,
                  double selectorMax, const std::vector<MPoint>& directions,
                  const std::vector<std::vector<double>>& levels, float blend);
