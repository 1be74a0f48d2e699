/*
 * Appends a written identifier unless a linear search finds it, so its first position stays.
 */
#include "Obrentis/objects/IObrentisSerializer.h"

#include <algorithm>

namespace obrentis {

void IObrentisSerializer::AddWrittenId(const std::string& id) {
  if (std::find(mWrittenIds.begin(), mWrittenIds.end(), id) == mWrittenIds.end()) {
    mWrittenIds.push_back(id);
  }
}

}  // namespace obrentis
