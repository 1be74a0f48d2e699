#pragma once
// A list of plain values stored inline as one attribute of the owner: identifiers
// (ObrentisArray<ObrentisUniqueId>) or numbers (ObrentisArray<double>). Its
// holders list it with the kind ObjectsArray, so the property walks reach it
// through the same operations as the object array; it refers to no documents.
#include <cstdint>
#include <string>
#include <vector>

#include "Obrentis/objects/ObrentisObject.h"
#include "Obrentis/base/ObrentisUniqueId.h"

namespace obrentis {

template <class T>
class ObrentisArray : public ObrentisObject {
 public:
  static constexpr PropertyKind kPropertyKind = PropertyKind::ObjectsArray;

  ObrentisArray() = default;
  ObrentisArray(const ObrentisArray& other) = default;
  ObrentisArray& operator=(const ObrentisArray& other) = default;
  ~ObrentisArray() override = default;

  // The same values in order: identifiers byte for byte, numbers numerically (NaN
  // differs from everything, 0 equals -0). Another kind of object gives
  // std::bad_cast.
  bool Equals(const ObrentisObject& other) const override;
  // Replaces the values by the members of a JSON array (anything else gives an
  // empty list). An identifier that fails the strict check gives 0x88000017
  // "Invalid ObjectId: " + the text in double quotes, a member of a JSON type that
  // is no value gives 0x88000006; either leaves the list and the state unchanged.
  std::int32_t LoadFromJson(ObrentisCache& cache, const Json::Value& value,
                            const BoardPtr& board) override;
  // Records the values as the owner's attribute of the property's name, at every
  // save: "[]", or one value per line at level + 3 tabs.
  std::int32_t Save(const PropertyInfo& entry, IObrentisSerializer& serializer, int level,
                    std::int32_t flags, const std::string* ownerPath,
                    ObrentisObject* keepTree) override;

  std::vector<T>& GetValues() { return mValues; }
  const std::vector<T>& GetValues() const { return mValues; }

  // The attribute text of the values at the indentation level.
  std::string ToText(int level) const;

 private:
  std::vector<T> mValues;
};

extern template class ObrentisArray<ObrentisUniqueId>;
extern template class ObrentisArray<double>;

}  // namespace obrentis
