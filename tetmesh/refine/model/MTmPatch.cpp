#include "tetmesh/refine/model/MTmPatch.h"

MTmPatch::MTmPatch(int id_, int number_, MTmNodeLocator* locator_) : id(id_), number(number_), locator(locator_) {}
