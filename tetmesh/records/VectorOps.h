#pragma once
// The vector arithmetic of the geometry kernel under the mesher core's names.
#include "tetmesh/kernel/VectorOps.h"

namespace tetmesher {

using vec3::Copy;
using vec3::Cross;
using vec3::Distance;
using vec3::Dot;
using vec3::Length;
using vec3::SquaredDistance;
using vec3::Sub;

}  // namespace tetmesher
