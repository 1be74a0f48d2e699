#pragma once
// The run's error type is defined in the platform library, the lowest layer,
// so that every library can throw it; this header keeps the application
// base's callers as they are.
#include "platform/Error.h"
