/*
 * Replaces the settings' filter chain with a new one, fills it from the filter bits and applies it
 * once all requested filters are in place.
 */
#include "topoopt/manufacturing/ManufacturingFilterChain.h"

#include <memory>

#include "topoopt/manufacturing/EjectabilityFilter.h"
#include "topoopt/manufacturing/FilterOperator.h"
#include "topoopt/manufacturing/ThicknessFilter.h"
#include "topoopt/model/ManufacturingFilterSettings.h"
#include "topoopt/model/ModelCodes.h"
#include "topoopt/model/TopoOptModel.h"

void BuildManufacturingFilterChain(ManufacturingFilterSettings& settings, GridField& phi,
                                   const std::vector<std::int32_t>& voxels, BoundSurfaces* surface) {
  settings.mFilterChain.reset();
  settings.mFilterChain = std::make_shared<CompositeFilterOperator>();
  CompositeFilterOperator& chain = *settings.mFilterChain;
  if (settings.mFilterFlags & FilterBits::kEjectability) {
    chain.Append(EjectabilityFilter(settings, surface, phi, voxels, settings.mModel));
  }
  if (settings.mFilterFlags & FilterBits::kThickness) {
    // The corrections are worked out while this filter is constructed, before Apply runs. The
    // thickness code also writes its own history entries, so the zeros below belong only to the
    // branch that skips it.
    chain.Append(ThicknessFilter(settings, surface, phi, voxels, settings.mModel));
  } else if (settings.mModel) {
    AppendFilterHistory(settings.mModel->gMaxThicknessFactorHistory, settings.mIteration, 0.0);
    AppendFilterHistory(settings.mModel->gMinThicknessFactorHistory, settings.mIteration, 0.0);
  }
  chain.Apply();
}
