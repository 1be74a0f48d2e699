#pragma once
// One typed entry of a property table: MakeProperty checks at compile time that
// the kind fits the member's type and makes the accessor that the generic walks
// use. The schema classes' descriptions expand into these entries; the unique
// object's own "Id" table uses one directly.
#include <json/value.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "Obrentis/base/ObrentisEnum.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/base/ObrentisVersion.h"
#include "Obrentis/objects/ObrentisObject.h"
#include "Obrentis/objects/ObrentisProperty.h"

namespace obrentis {

// Named only as a base class to test member types against: a member type derived
// from it is complete, and so is the base then.
class ObrentisUniqueObject;

// Container and payload member types name their kind as a static constant.
template <class M, class = void>
struct DeclaredPropertyKind {
  static constexpr bool kHas = false;
};
template <class M>
struct DeclaredPropertyKind<M, std::void_t<decltype(M::kPropertyKind)>> {
  static constexpr bool kHas = true;
  static constexpr PropertyKind kKind = M::kPropertyKind;
};

// Whether a member of type M can be stored with kind K.
template <PropertyKind K, class M>
constexpr bool KindFitsMember() {
  using Kind = PropertyKind;
  if constexpr (K == Kind::String) {
    return std::is_same_v<M, std::string> || std::is_same_v<M, ObrentisUniqueId>;
  } else if constexpr (K == Kind::Object) {
    return std::is_base_of_v<ObrentisUniqueObject, M> && !DeclaredPropertyKind<M>::kHas;
  } else if constexpr (K == Kind::ObjectsArray || K == Kind::Ptr ||
                       K == Kind::ExternalSerializer || K == Kind::Binary ||
                       K == Kind::ExternalFile) {
    if constexpr (DeclaredPropertyKind<M>::kHas) {
      return std::is_base_of_v<ObrentisObject, M> && DeclaredPropertyKind<M>::kKind == K;
    } else {
      return false;
    }
  } else if constexpr (K == Kind::Enum) {
    return std::is_base_of_v<ObrentisEnum, M>;
  } else if constexpr (K == Kind::Bool) {
    return std::is_same_v<M, bool>;
  } else if constexpr (K == Kind::Int8) {
    return std::is_same_v<M, std::int8_t>;
  } else if constexpr (K == Kind::UInt8) {
    return std::is_same_v<M, std::uint8_t>;
  } else if constexpr (K == Kind::Int16) {
    return std::is_same_v<M, std::int16_t>;
  } else if constexpr (K == Kind::UInt16) {
    return std::is_same_v<M, std::uint16_t>;
  } else if constexpr (K == Kind::Int32) {
    return std::is_same_v<M, std::int32_t>;
  } else if constexpr (K == Kind::UInt32) {
    return std::is_same_v<M, std::uint32_t>;
  } else if constexpr (K == Kind::Int64) {
    return std::is_same_v<M, std::int64_t>;
  } else if constexpr (K == Kind::UInt64) {
    return std::is_same_v<M, std::uint64_t>;
  } else if constexpr (K == Kind::Float) {
    return std::is_same_v<M, float>;
  } else if constexpr (K == Kind::Double) {
    return std::is_same_v<M, double>;
  } else if constexpr (K == Kind::Json) {
    return std::is_same_v<M, Json::Value>;
  } else if constexpr (K == Kind::UniqueId) {
    return std::is_same_v<M, ObrentisUniqueId>;
  } else if constexpr (K == Kind::Version) {
    return std::is_same_v<M, ObrentisVersion>;
  } else {
    return false;
  }
}

// The accessor of one member: the address that the generic walks expect for the
// kind (see MemberAccessor).
template <PropertyKind K, class C, class M, M C::*P>
void* AccessMember(ObrentisObject& object) {
  M& member = static_cast<C&>(object).*P;
  if constexpr (std::is_base_of_v<ObrentisObject, M>) {
    return static_cast<ObrentisObject*>(&member);
  } else if constexpr (std::is_base_of_v<ObrentisEnum, M>) {
    return static_cast<ObrentisEnum*>(&member);
  } else if constexpr (K == PropertyKind::String) {
    return static_cast<std::string*>(&member);
  } else {
    return &member;
  }
}

template <PropertyKind K, class C, class M, M C::*P>
constexpr PropertyInfo MakeProperty(const char* name) {
  static_assert(KindFitsMember<K, M>(), "the property kind does not fit the member's type");
  return PropertyInfo{name, name, name, &AccessMember<K, C, M, P>, K, 0};
}

}  // namespace obrentis
