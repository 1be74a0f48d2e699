/*
 * Derives HalfLayers from the default Layers: (6 + 1) / 2 gives 3.
 */
#include "tetmesh/refine/model/MTmParameters.h"

MTmParameters::MTmParameters() { HalfLayers = (Layers + 1) / 2; }
