#pragma once
// Field operations of the milling process conditions: sweeps and diffusions of
// voxel fields along attack directions, and the 2.5-axis regularisation of
// the design level set.
#include <vector>

#include "MeshCommon/core/MPoint.h"

class GridField;
class MeshGrid;

// Moves from start along the unit direction until the field's interpolated
// value lies within 0.01 h of level (at most 10 Newton-like steps); a zero
// direction returns start.
MPoint ProjectToLevel(const GridField& field, const MPoint& start, const MPoint& direction, double level);

// The reduction of two values that a line reduction applies.
using ReduceOp = double (*)(double, double);
double ReduceMax(double a, double b);
double ReduceMin(double a, double b);

// Reduces the field's interpolated values along the line P + t D inside the
// field's box, in steps of h from the entry (at most 1000 samples), over the
// samples whose projection on D lies in [projectionMin, projectionMax]. The
// result is (1 - blend) reduction + blend mean; the initial value when no
// sample counts or the line misses the box.
double ReduceAlongLine(const MPoint& p, const MPoint& d, const GridField& field, ReduceOp op, double initial,
                       double blend, double projectionMin, double projectionMax);

// As ReduceAlongLine without blending, counting only the samples whose
// selector value lies in [selectorMin, selectorMax].
double ReduceAlongLineWhere(const MPoint& p, const MPoint& d, const GridField& field, const GridField& selector,
                            double selectorMin, double selectorMax, ReduceOp op, double initial,
                            double projectionMin, double projectionMax);

// Blends out towards the extreme of in along the lines of the direction, over
// the voxels whose selector value lies in [selectorMin, selectorMax]. mode 1
// takes the maximum, any other mode the minimum. In and out may be the same
// field: the result then reads only the values from before the call.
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

// Laplacian relaxation in place with the border held at the field's largest
// value, over the voxels above -h, until the change of a pass drops below 2
// or after 200 passes. Returns the number of passes.
int RelaxField(GridField& field);
