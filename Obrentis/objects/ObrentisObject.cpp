/*
 * Gives objects their generic behaviour from property tables: comparison, lookup of the name and
 * traversal by a visitor. A table lists the properties of one class up to an End entry, and mBase
 * leads to the table of the base class, so each operation is a recursion along that chain. Entries
 * reach the members through MemberOf, applied to the object that Self() returns. Traversal
 * alternates between VisitObjectTree, which handles one object, and AcceptTable, which finds the
 * member objects below it.
 */
#include "Obrentis/objects/ObrentisObject.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Obrentis/base/ObrentisEnum.h"
#include "Obrentis/objects/ObrentisObjectVisitor.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/base/ObrentisVersion.h"
#include "platform/Error.h"

namespace obrentis {
namespace {

// The cast is unchecked: T has to be the type that the entry's kind stands for, or the member is
// read as something it is not.
template <class T>
const T& As(const void* member) {
  return *static_cast<const T*>(member);
}

// One entry of two objects of the same class.
bool MembersEqual(const PropertyInfo& entry, const void* mine, const void* theirs) {
  // Kinds that hold objects are taken out before the switch and compared through the member's own
  // Equals, so the comparison descends into nested objects.
  if (IsObjectPropertyKind(entry.mKind)) {
    return As<ObrentisObject>(mine).Equals(As<ObrentisObject>(theirs));
  }
  switch (entry.mKind) {
    case PropertyKind::String:
      // A different "Name" does not make two objects different.
      if (std::strcmp(entry.mName, "Name") == 0) return true;
      return As<std::string>(mine) == As<std::string>(theirs);
    case PropertyKind::Enum:
      // Enums are compared by their texts, not by a stored number.
      return As<ObrentisEnum>(mine).ToString(true) == As<ObrentisEnum>(theirs).ToString(true);
    case PropertyKind::Bool: return As<bool>(mine) == As<bool>(theirs);
    case PropertyKind::Int8: return As<std::int8_t>(mine) == As<std::int8_t>(theirs);
    case PropertyKind::UInt8: return As<std::uint8_t>(mine) == As<std::uint8_t>(theirs);
    case PropertyKind::Int16: return As<std::int16_t>(mine) == As<std::int16_t>(theirs);
    case PropertyKind::UInt16: return As<std::uint16_t>(mine) == As<std::uint16_t>(theirs);
    case PropertyKind::Int32: return As<std::int32_t>(mine) == As<std::int32_t>(theirs);
    case PropertyKind::UInt32: return As<std::uint32_t>(mine) == As<std::uint32_t>(theirs);
    case PropertyKind::Int64: return As<std::int64_t>(mine) == As<std::int64_t>(theirs);
    case PropertyKind::UInt64: return As<std::uint64_t>(mine) == As<std::uint64_t>(theirs);
    // As numbers: NaN differs from everything, itself included; 0.0 equals -0.0.
    case PropertyKind::Float: return As<float>(mine) == As<float>(theirs);
    case PropertyKind::Double: return As<double>(mine) == As<double>(theirs);
    case PropertyKind::Json: return As<Json::Value>(mine) == As<Json::Value>(theirs);
    case PropertyKind::UniqueId:
      return As<ObrentisUniqueId>(mine) == As<ObrentisUniqueId>(theirs);
    case PropertyKind::Version: return As<ObrentisVersion>(mine) == As<ObrentisVersion>(theirs);
    default:
      return true;  // a kind outside 1 to 22 is passed over
  }
}

void AcceptTable(ObrentisObject& object, PropertyTableRef reference, ObrentisObjectVisitor& visitor,
                 ObjectPath& path) {
  // A null table ends the walk, and its mBase is not followed either.
  if (!reference.mTable) return;
  for (const PropertyInfo* entry = reference.mTable; entry->mKind != PropertyKind::End; ++entry) {
    switch (entry->mKind) {
      case PropertyKind::Object:
      case PropertyKind::ObjectsArray:
      case PropertyKind::Ptr:
        VisitObjectTree(*static_cast<ObrentisObject*>(entry->MemberOf(object)), visitor, path);
        break;
      case PropertyKind::ExternalSerializer:
      case PropertyKind::Binary:
      case PropertyKind::ExternalFile:
        // Payload members take their own route: AcceptPayload is called on the member in place of
        // VisitObjectTree.
        static_cast<ObrentisObject*>(entry->MemberOf(object))->AcceptPayload(visitor, path);
        break;
      default:
        break;
    }
  }
  // Derived class first, then up to the root.
  if (reference.mBase) AcceptTable(object, reference.mBase(), visitor, path);
}

const PropertyInfo* FindNameIn(PropertyTableRef reference) {
  if (!reference.mTable) return nullptr;
  // The base is searched first, so when both a base and a derived class declare "Name", the entry
  // nearest the root is returned.
  if (reference.mBase) {
    if (const PropertyInfo* found = FindNameIn(reference.mBase())) return found;
  }
  for (const PropertyInfo* entry = reference.mTable; entry->mKind != PropertyKind::End; ++entry) {
    if (entry->mKind == PropertyKind::String && std::strcmp(entry->mName, "Name") == 0) {
      return entry;
    }
  }
  return nullptr;
}

}  // namespace

ObrentisObject::ObrentisObject() = default;
// Copies go member by member, so a copy takes over mState as well: the copy of a Modified object
// is Modified.
ObrentisObject::ObrentisObject(const ObrentisObject& other) = default;
ObrentisObject& ObrentisObject::operator=(const ObrentisObject& other) = default;
ObrentisObject::~ObrentisObject() = default;

// An empty name stands for no file; WriteKeptDocuments, for one, skips the relationships document
// when it gets it.
std::string ObrentisObject::GetFileName(int) const { return std::string(); }

std::string ObrentisObject::GetTypeName() const { return "ObrentisObject"; }

void ObrentisObject::MarkModified() {
  // A New object stays New however often it is changed; any other state becomes Modified.
  if (mState != ObjectState::New) mState = ObjectState::Modified;
}

void ObrentisObject::SetMessageBoard(const BoardPtr& board) {
  // A null board keeps the present one, which is still cleared. A board passed in is cleared too,
  // so messages on it that are still wanted have to be read before this call.
  if (board) mBoard = board;
  if (mBoard) mBoard->Clear();
}

bool ObrentisObject::HasForwardAttributes() const {
  if (mForwardAttributes.isNull()) return false;
  // Null, {} and [] count as nothing kept, while a plain value such as 0, false or "" counts as
  // something.
  if ((mForwardAttributes.isArray() || mForwardAttributes.isObject()) &&
      mForwardAttributes.empty()) {
    return false;
  }
  return true;
}

bool ObrentisObject::Equals(const ObrentisObject& other) const {
  const PropertyTableRef mine = GetProperties();
  // The address of the table serves as the class identity. This has to come before
  // PropertiesEqual, which applies the entries of one table to both objects.
  if (other.GetProperties().mTable != mine.mTable) return false;
  return PropertiesEqual(mine, other);
}

bool ObrentisObject::PropertiesEqual(PropertyTableRef reference, const ObrentisObject& other) const {
  if (!reference.mTable) return true;
  // Compares inherited properties first and stops at the first difference.
  if (reference.mBase && !PropertiesEqual(reference.mBase(), other)) return false;
  // The accessors need non-const objects; nothing is changed through them here.
  ObrentisObject& self = const_cast<ObrentisObject*>(this)->Self();
  ObrentisObject& that = const_cast<ObrentisObject&>(other).Self();
  for (const PropertyInfo* entry = reference.mTable; entry->mKind != PropertyKind::End; ++entry) {
    // Skips unknown kinds before MemberOf is called for them.
    if (!IsKnownPropertyKind(entry->mKind)) continue;
    if (!MembersEqual(*entry, entry->MemberOf(self), entry->MemberOf(that))) return false;
  }
  return true;
}

const PropertyInfo* FindNameProperty(PropertyTableRef reference) { return FindNameIn(reference); }

const std::string* ObrentisObject::GetName() const {
  const PropertyInfo* entry = FindNameProperty(GetProperties());
  // Null means that the class has no "Name" property, which differs from a name that is empty.
  if (!entry) return nullptr;
  return static_cast<const std::string*>(
      entry->MemberOf(const_cast<ObrentisObject*>(this)->Self()));
}

void ObrentisObject::Traverse(ObrentisObjectVisitor& visitor) {
  // The path starts empty, so the visitor sees the starting object without ancestors.
  ObjectPath path;
  VisitObjectTree(*this, visitor, path);
}

void VisitObjectTree(ObrentisObject& object, ObrentisObjectVisitor& visitor, ObjectPath& path) {
  // The object is visited before it is pushed, so the path holds its ancestors and not the object
  // itself.
  object.VisitSelf(visitor, path);
  // Ends the descent into this object, not the loop in AcceptTable. If A holds B and C and the
  // visitor is done at B, B's members are skipped but VisitSelf is still called for C.
  if (visitor.IsDone()) return;
  path.push_back(&object);
  object.Accept(visitor, path);
  path.pop_back();
}

std::int32_t ObrentisObject::SavePayload(ObrentisObject&, const PropertyInfo& entry,
                                         IObrentisSerializer& serializer, int level,
                                         std::int32_t flags, const std::string* ownerPath,
                                         ObrentisObject* keepTree) {
  // The default ignores the owner and saves the member like an ordinary object.
  return Save(entry, serializer, level, flags, ownerPath, keepTree);
}

std::int32_t ObrentisObject::LoadPayload(ObrentisObject&, ObrentisCache&, const Json::Value&,
                                         const PropertyInfo&, const std::string&,
                                         const BoardPtr&) {
  // Loading has no such fallback: the call throws instead of returning a status code.
  throw tovrane::LogicError("ObrentisObject::LoadPayload: " + GetTypeName() +
                         " is not a payload member");
}

void ObrentisObject::VisitSelf(ObrentisObjectVisitor& visitor, ObjectPath& path) {
  visitor.VisitObject(*this, path);
}

void ObrentisObject::Accept(ObrentisObjectVisitor& visitor, ObjectPath& path) {
  AcceptTable(Self(), GetProperties(), visitor, path);
}

}  // namespace obrentis
