#pragma once
// The classes that the type registry creates by name: one X(Class) row per class,
// expanded once by CreateObjectOfType, so the registry's rows are fixed when the
// program is built. Each class comes from its schema description and so has the
// static kTypeName and a default constructor that gives it its defaults. The
// schema's headers are included here, above the list.

#define OBRENTIS_REGISTERED_CLASSES(X)
