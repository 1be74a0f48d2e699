#pragma once
// A data-model object with an identity: an identifier, its own documents
// "<id>.json" and "<id>.relationships.json", its own message board and the store
// behind the "ExternalData" attribute. Every schema class derives from it.
#include <memory>
#include <string>

#include "Obrentis/objects/ObrentisExternalData.h"
#include "Obrentis/objects/ObrentisObject.h"
#include "Obrentis/base/ObrentisUniqueId.h"

namespace obrentis {

class ObrentisUniqueObject : public ObrentisObject {
 public:
  static constexpr const char* kTypeName = "ObrentisUniqueObject";

  // A new identifier made for the type name (the most-derived class's name), an
  // empty external-data store and a new, empty board.
  explicit ObrentisUniqueObject(const std::string& typeName = kTypeName);
  // Keeps the identifier and shares the board.
  ObrentisUniqueObject(const ObrentisUniqueObject& other) = default;
  ObrentisUniqueObject& operator=(const ObrentisUniqueObject& other) = default;
  ~ObrentisUniqueObject() override = default;

  std::string GetFileName(int kind) const override;
  std::string GetTypeName() const override { return TypeNameOr(kTypeName); }
  // The base load with the board chosen, then "ExternalData".
  std::int32_t LoadFromJson(ObrentisCache& cache, const Json::Value& document,
                            const BoardPtr& board) override;
  // The base save, then the external-data store.
  std::int32_t Save(const PropertyInfo& entry, IObrentisSerializer& serializer, int level,
                    std::int32_t flags, const std::string* ownerPath,
                    ObrentisObject* keepTree) override;
  std::shared_ptr<ObrentisObject> Clone() const override {
    return std::make_shared<ObrentisUniqueObject>(*this);
  }
  // VisitUniqueObject, then the base's VisitObject.
  void VisitSelf(ObrentisObjectVisitor& visitor, ObjectPath& path) override;
  PropertyTableRef GetProperties() const override { return StaticProperties(); }

  // The one entry "Id" (kind String), based on ObrentisObject's empty reference.
  static PropertyTableRef StaticProperties();

  ObrentisUniqueId& GetId() { return mId; }
  const ObrentisUniqueId& GetId() const { return mId; }
  ExternalDataStore& GetExternalData() { return mExternalData; }
  const ExternalDataStore& GetExternalData() const { return mExternalData; }

 protected:
  // The derived type name when one is set, else the class's own name.
  std::string TypeNameOr(const char* ownName) const;

 private:
  ObrentisUniqueId mId;
  ExternalDataStore mExternalData;
};

}  // namespace obrentis
