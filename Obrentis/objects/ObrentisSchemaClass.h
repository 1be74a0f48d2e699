#pragma once
// Data-model classes from one declarative description each.
//
// A description lists the class's persistent members in table order, one row per
// member:
//
//   F(Kind, MemberType, Identifier, "Stored name", default)
//
// Kind is a PropertyKind name (checked against MemberType at compile time), the
// member is named m<Identifier>, "Stored name" is the attribute name exactly as the
// documents spell it (trailing blanks included), and default is the constructor
// argument of the member (left empty for the type's default: "", 0, false, value 0,
// an empty identifier, the library version, JSON null, an embedded object with its
// own new identifier).
//
//   #define MY_VECTOR_MEMBERS(F) F(Double, double, X, "X", 0.0) F(Double, double, Y, "Y", 0.0)
//   class MyVector : public obrentis::ObrentisUniqueObject {
//     OBRENTIS_SCHEMA_CLASS(MyVector, obrentis::ObrentisUniqueObject, MY_VECTOR_MEMBERS)
//   };
//
// The description gives the members (built in table order after the base part, so
// embedded objects draw their identifiers after their owner's, in table order), the
// defaults, the static property table with its base link, GetTypeName, Clone,
// GetProperties and StaticProperties, a creator for the type registry, copy
// semantics (embedded objects copied with their identifiers, containers sharing
// their elements) and accessors: Get<Identifier>() for every member (an enumeration
// gives its value), a mutable Get<Identifier>() for member objects, and
// Set<Identifier>(value) for values, which marks the object modified first.
// Loading, saving, comparing and visiting are the framework's walks over the table.
//
// The product's classes split the description into a declaration in the header and
// the bodies in one source, so that including a header compiles no constructor,
// table or container code:
//
//   class MyLoad : public MyAttribute {
//     OBRENTIS_SCHEMA_CLASS_DECLARE(MyLoad, MyAttribute, MY_LOAD_MEMBERS,
//                                   OBRENTIS_KIND(Type, MyAttributeType::Load))
//   };
//   OBRENTIS_SCHEMA_CLASS_DEFINE(MyLoad, MY_LOAD_MEMBERS)          // in the source
//
// OBRENTIS_KIND(Member, value) is the class's discriminator: every constructor sets
// the enumeration member (of the class or a base) to the value after the base part
// and the class's own members are built, so the most-derived class's value wins;
// copies keep the value and loading overwrites it. OBRENTIS_NO_KIND leaves the
// members as the base part and the defaults made them.
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "Obrentis/base/ObrentisEnum.h"
#include "Obrentis/objects/ObrentisProperty.h"
#include "Obrentis/objects/ObrentisPropertyEntry.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"
#include "Obrentis/base/ObrentisVersion.h"

namespace obrentis {

// A member's default: the type's own default, except that an identifier member
// starts empty (a default-made identifier would draw a new one) and a version
// member holds the library version.
template <class T>
struct MemberDefault {
  static T Make() { return T(); }
  template <class A>
  static T Make(A&& value) {
    return T(std::forward<A>(value));
  }
};
template <>
struct MemberDefault<ObrentisUniqueId> {
  static ObrentisUniqueId Make() { return EmptyId(); }
  static ObrentisUniqueId Make(const ObrentisUniqueId& id) { return id; }
};
template <>
struct MemberDefault<ObrentisVersion> {
  static ObrentisVersion Make() { return GetLibraryVersion(); }
  static ObrentisVersion Make(const ObrentisVersion& version) { return version; }
};

}  // namespace obrentis

#define OBRENTIS_MEMBER_DECLARE(kind, type, name, stored, ...) type m##name;
#define OBRENTIS_MEMBER_INIT(kind, type, name, stored, ...) \
  , m##name(::obrentis::MemberDefault<type>::Make(__VA_ARGS__))
#define OBRENTIS_MEMBER_ENTRY(kind, type, name, stored, ...) \
  ::obrentis::MakeProperty<::obrentis::PropertyKind::kind, ThisClass, type, &ThisClass::m##name>(stored),

#define OBRENTIS_VALUE_ACCESSORS(type, name)               \
  const type& Get##name() const { return m##name; }        \
  void Set##name(const type& value) {                      \
    MarkModified();                                        \
    m##name = value;                                       \
  }
#define OBRENTIS_OBJECT_ACCESSORS(type, name)        \
  const type& Get##name() const { return m##name; }  \
  type& Get##name() { return m##name; }
#define OBRENTIS_ENUM_ACCESSORS(type, name)                          \
  std::int32_t Get##name() const { return m##name.GetValue(); }      \
  const type& Get##name##Enum() const { return m##name; }            \
  void Set##name(std::int32_t value) {                               \
    MarkModified();                                                  \
    m##name.SetValue(value);                                         \
  }

#define OBRENTIS_ACCESSORS_String OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_Object OBRENTIS_OBJECT_ACCESSORS
#define OBRENTIS_ACCESSORS_ObjectsArray OBRENTIS_OBJECT_ACCESSORS
#define OBRENTIS_ACCESSORS_Enum OBRENTIS_ENUM_ACCESSORS
#define OBRENTIS_ACCESSORS_Bool OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_Int8 OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_UInt8 OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_Int16 OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_UInt16 OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_Int32 OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_UInt32 OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_Int64 OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_UInt64 OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_Float OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_Double OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_Ptr OBRENTIS_OBJECT_ACCESSORS
#define OBRENTIS_ACCESSORS_Json OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_ExternalSerializer OBRENTIS_OBJECT_ACCESSORS
#define OBRENTIS_ACCESSORS_Binary OBRENTIS_OBJECT_ACCESSORS
#define OBRENTIS_ACCESSORS_ExternalFile OBRENTIS_OBJECT_ACCESSORS
#define OBRENTIS_ACCESSORS_UniqueId OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_ACCESSORS_Version OBRENTIS_VALUE_ACCESSORS
#define OBRENTIS_MEMBER_ACCESSORS(kind, type, name, stored, ...) OBRENTIS_ACCESSORS_##kind(type, name)

// The body of a data-model class from its description (see above). Leaves the
// class body in the public section.
#define OBRENTIS_SCHEMA_CLASS(Class, Base, MEMBERS)                                         \
 public:                                                                                    \
  using ThisClass = Class;                                                                  \
  using BaseClass = Base;                                                                   \
  static constexpr const char* kTypeName = #Class;                                          \
  Class() : Class(std::string(kTypeName)) {}                                                \
  Class(const Class&) = default;                                                            \
  Class& operator=(const Class&) = default;                                                 \
  ~Class() override = default;                                                              \
  std::string GetTypeName() const override { return TypeNameOr(kTypeName); }               \
  std::shared_ptr<::obrentis::ObrentisObject> Clone() const override {                      \
    return std::make_shared<Class>(*this);                                                  \
  }                                                                                         \
  ::obrentis::PropertyTableRef GetProperties() const override { return StaticProperties(); } \
  static ::obrentis::PropertyTableRef StaticProperties() {                                  \
    static const ::obrentis::PropertyInfo kTable[] = {MEMBERS(OBRENTIS_MEMBER_ENTRY)        \
                                                          ::obrentis::PropertyInfo()};      \
    return ::obrentis::PropertyTableRef{kTable, &Base::StaticProperties};                   \
  }                                                                                         \
  /* The registry's creator: a new object with its defaults. */                             \
  static std::shared_ptr<::obrentis::ObrentisObject> Create() {                             \
    return std::make_shared<Class>();                                                       \
  }                                                                                         \
  MEMBERS(OBRENTIS_MEMBER_ACCESSORS)                                                        \
                                                                                            \
 protected:                                                                                 \
  /* Used by derived classes, which pass their own type name. */                            \
  explicit Class(const std::string& typeName)                                               \
      : Base(typeName) MEMBERS(OBRENTIS_MEMBER_INIT) {}                                     \
                                                                                            \
 private:                                                                                   \
  MEMBERS(OBRENTIS_MEMBER_DECLARE)                                                          \
                                                                                            \
 public:

// The discriminator of a declared class (see above).
#define OBRENTIS_KIND(member, value)  \
 private:                             \
  void ApplyOwnKind() { Set##member(value); }
#define OBRENTIS_NO_KIND \
 private:                \
  void ApplyOwnKind() {}

// The declaration half of a product class (see above). Leaves the class body in the
// public section.
#define OBRENTIS_SCHEMA_CLASS_DECLARE(Class, Base, MEMBERS, KIND)                            \
 public:                                                                                    \
  using ThisClass = Class;                                                                  \
  using BaseClass = Base;                                                                   \
  static constexpr const char* kTypeName = #Class;                                          \
  Class();                                                                                  \
  Class(const Class& other);                                                                \
  Class& operator=(const Class& other);                                                     \
  ~Class() override;                                                                        \
  std::string GetTypeName() const override { return TypeNameOr(kTypeName); }               \
  std::shared_ptr<::obrentis::ObrentisObject> Clone() const override;                       \
  ::obrentis::PropertyTableRef GetProperties() const override;                              \
  static ::obrentis::PropertyTableRef StaticProperties();                                   \
  /* The registry's creator: a new object with its defaults. */                             \
  static std::shared_ptr<::obrentis::ObrentisUniqueObject> Create();                        \
  MEMBERS(OBRENTIS_MEMBER_ACCESSORS)                                                        \
                                                                                            \
 protected:                                                                                 \
  /* Used by derived classes, which pass their own type name. */                            \
  explicit Class(const std::string& typeName);                                              \
  KIND                                                                                      \
                                                                                            \
 private:                                                                                   \
  MEMBERS(OBRENTIS_MEMBER_DECLARE)                                                          \
                                                                                            \
 public:

// The bodies of a declared class, for its one source file.
#define OBRENTIS_SCHEMA_CLASS_DEFINE(Class, MEMBERS)                                         \
  Class::Class() : Class(std::string(kTypeName)) {}                                         \
  Class::Class(const std::string& typeName)                                                 \
      : BaseClass(typeName) MEMBERS(OBRENTIS_MEMBER_INIT) {                                 \
    ApplyOwnKind();                                                                         \
  }                                                                                         \
  Class::Class(const Class& other) = default;                                               \
  Class& Class::operator=(const Class& other) = default;                                    \
  Class::~Class() = default;                                                                \
  std::shared_ptr<::obrentis::ObrentisObject> Class::Clone() const {                        \
    return std::make_shared<Class>(*this);                                                  \
  }                                                                                         \
  ::obrentis::PropertyTableRef Class::GetProperties() const { return StaticProperties(); }  \
  ::obrentis::PropertyTableRef Class::StaticProperties() {                                  \
    static const ::obrentis::PropertyInfo kTable[] = {MEMBERS(OBRENTIS_MEMBER_ENTRY)        \
                                                          ::obrentis::PropertyInfo()};      \
    return ::obrentis::PropertyTableRef{kTable, &BaseClass::StaticProperties};              \
  }                                                                                         \
  std::shared_ptr<::obrentis::ObrentisUniqueObject> Class::Create() {                       \
    return std::make_shared<Class>();                                                       \
  }
