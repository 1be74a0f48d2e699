#pragma once
// Property tables: every data-model class describes its persistent members in one
// static table of PropertyInfo entries, closed by an End entry, and generic code
// walks these tables to compare, visit, load and save objects.
#include <cstdint>

namespace obrentis {

class ObrentisObject;

enum class PropertyKind : std::int32_t {
  End = 0,
  String = 1,
  Object = 2,
  ObjectsArray = 3,
  Enum = 4,
  Bool = 5,
  Int8 = 6,
  UInt8 = 7,
  Int16 = 8,
  UInt16 = 9,
  Int32 = 10,
  UInt32 = 11,
  Int64 = 12,
  UInt64 = 13,
  Float = 14,
  Double = 15,
  Ptr = 16,
  Json = 17,
  ExternalSerializer = 18,
  Binary = 19,
  ExternalFile = 20,
  UniqueId = 21,
  Version = 22,
};

// The address of an entry's member in an object of the table's class. For members
// that are data-model objects (kinds Object, ObjectsArray, Ptr and the payloads) it
// is the member's ObrentisObject part, for Enum members its ObrentisEnum part, for
// the other kinds the member itself.
using MemberAccessor = void* (*)(ObrentisObject& object);

// One entry of a property table.
struct PropertyInfo {
  // The attribute name in the object's document exactly as stored (trailing blanks
  // included); lower-cased, the relationship key of a member object.
  const char* mName = "";
  // Quoted after " in " in the writer's and reader's messages; the same text as the
  // name in every static table (an array save puts the element's name here).
  const char* mSecondName = "";
  const char* mThirdName = "";
  MemberAccessor mMember = nullptr;
  PropertyKind mKind = PropertyKind::End;
  std::int32_t mMode = 0;

  // The member in the object (the object as its Self() gives it).
  void* MemberOf(ObrentisObject& object) const { return mMember ? mMember(object) : nullptr; }
};

// A class's table and the function giving its base class's reference. A reference
// without a table ends a chain.
struct PropertyTableRef {
  const PropertyInfo* mTable = nullptr;
  PropertyTableRef (*mBase)() = nullptr;
};

// True for the kinds 1 to 22.
inline bool IsKnownPropertyKind(PropertyKind kind) {
  const auto value = static_cast<std::int32_t>(kind);
  return value >= 1 && value <= 22;
}

// True for the kinds whose member is itself a data-model object.
inline bool IsObjectPropertyKind(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Object:
    case PropertyKind::ObjectsArray:
    case PropertyKind::Ptr:
    case PropertyKind::ExternalSerializer:
    case PropertyKind::Binary:
    case PropertyKind::ExternalFile:
      return true;
    default:
      return false;
  }
}

}  // namespace obrentis
