#include "Obrentis/framework/ObrentisPayloadHooks.h"

#include <stdexcept>

namespace obrentis {

std::int32_t SavePayloadMember(ObrentisObject&, const PropertyInfo&, ObrentisObject&,
                               IObrentisSerializer&, int, std::int32_t, const std::string&,
                               ObrentisObject*) {
  throw std::logic_error("SavePayloadMember (saving payload members) is not part of this build");
}

std::int32_t LoadPayloadMember(ObrentisObject&, ObrentisCache&, const Json::Value&,
                               const PropertyInfo&, ObrentisObject&, const std::string&,
                               const BoardPtr&) {
  throw std::logic_error("LoadPayloadMember (loading payload members) is not part of this build");
}

void VisitPayloadMember(const PropertyInfo&, ObrentisObject&, ObrentisObjectVisitor&,
                        ObjectPath&) {
  throw std::logic_error("VisitPayloadMember (visiting payload members) is not part of this build");
}

}  // namespace obrentis
