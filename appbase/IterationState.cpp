#include "appbase/IterationState.h"

#include <vtkPolyData.h>

// Out of line so that users of the header need not see vtkPolyData.
IterationState::IterationState() = default;
IterationState::~IterationState() = default;
IterationState::IterationState(const IterationState&) = default;
IterationState& IterationState::operator=(const IterationState&) = default;
