/*
 * Reads names from three sources so that tests can compare them: the property tables of a class,
 * the text of a document, and a traversal of live objects. The three functions share no state and
 * can be called in any order. Names of relationships are lower-cased, while attribute and payload
 * names keep their spelling.
 */
#include "tests/schema/SchemaTestSupport.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/objects/ObrentisObjectVisitor.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace obrentis_schema_test {

using namespace obrentis;

StoredNames NamesOf(const ObrentisObject& object) {
  std::vector<const PropertyInfo*> tables;
  // The chain runs from the most derived table to its bases and ends at a null table, so the
  // tables are gathered first and then read backwards.
  for (PropertyTableRef ref = object.GetProperties(); ref.mTable;
       ref = ref.mBase ? ref.mBase() : PropertyTableRef()) {
    tables.push_back(ref.mTable);
  }
  StoredNames names;
  for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
    for (const PropertyInfo* entry = *table; entry->mKind != PropertyKind::End; ++entry) {
      if (std::strcmp(entry->mName, "Id") == 0) continue;
      switch (entry->mKind) {
        case PropertyKind::Object: names.mObjects.push_back(ToLower(entry->mName)); break;
        case PropertyKind::ObjectsArray: {
          // A value array is declared as an array but stored as an attribute.
          auto* member = static_cast<ObrentisObject*>(
              entry->MemberOf(const_cast<ObrentisObject&>(object).Self()));
          // Only the live member tells the two apart, so the result depends on the instance passed
          // in; a null member counts as a container.
          if (member && !member->IsArray()) {
            names.mAttributes.push_back(entry->mName);
          } else {
            names.mContainers.push_back(ToLower(entry->mName));
          }
          break;
        }
        case PropertyKind::Ptr: names.mContainers.push_back(ToLower(entry->mName)); break;
        case PropertyKind::ExternalSerializer:
        case PropertyKind::ExternalFile: names.mPayloads.push_back(entry->mName); break;
        // Any kind without a case above, including one added later, is listed as an attribute.
        default: names.mAttributes.push_back(entry->mName); break;
      }
    }
  }
  return names;
}

std::vector<std::string> WrittenAttributeNames(const std::string& documentText) {
  std::vector<std::string> names;
  std::istringstream lines(documentText);
  std::string line;
  while (std::getline(lines, line)) {
    // Exactly three tabs and a quote mark an attribute; deeper lines fail the test. For three tabs
    // then "Name" : 5, end is 8 and substr(4, 4) gives Name.
    if (line.rfind("\t\t\t\"", 0) != 0) continue;
    const std::size_t end = line.find("\" : ", 4);
    names.push_back(line.substr(4, end - 4));
  }
  return names;
}

namespace {

class TypeCollector : public ObrentisObjectVisitor {
 public:
  explicit TypeCollector(const ObrentisObject* start) : mStart(start) {}
  void VisitObject(ObrentisObject&, ObjectPath&) override {}
  void VisitUniqueObject(ObrentisUniqueObject& object, ObjectPath&) override {
    // The start is excluded by address, so another object of the same type is still listed.
    if (&object != mStart) mTypes.push_back(object.GetTypeName());
  }
  void VisitExternalSerializer(ExternalSerializer&, ObjectPath&) override {}
  void VisitBinary(BinarySerializer&, ObjectPath&) override {}
  void VisitExternalFile(ExternalFile&, ObjectPath&) override {}
  bool IsDone() const override { return false; }
  const ObrentisObject* mStart;
  std::vector<std::string> mTypes;
};

}  // namespace

std::vector<std::string> HeldObjectTypes(ObrentisObject& object) {
  TypeCollector collector(&object);
  object.Traverse(collector);
  // Sorting removes the dependence on visiting order; repeated types stay, one entry per visit.
  std::sort(collector.mTypes.begin(), collector.mTypes.end());
  return collector.mTypes;
}

}  // namespace obrentis_schema_test
