#pragma once
// Helpers of the schema's tests: the property chain of a class as the documents
// list it, and the lines of a hand-written document.
#include <string>
#include <vector>

#include "Obrentis/objects/ObrentisObject.h"

namespace obrentis_schema_test {

// The names of a chain's entries, base tables first and "Id" left out, split by
// where they are stored: document attributes (value arrays and the binary payload's
// file name among them), relationships of member objects (kinds Object,
// ObjectsArray and Ptr, lower-cased) and payload members saved as files only.
struct StoredNames {
  std::vector<std::string> mAttributes;
  std::vector<std::string> mObjects;     // kind Object
  std::vector<std::string> mContainers;  // kinds ObjectsArray and Ptr
  std::vector<std::string> mPayloads;
};
StoredNames NamesOf(const obrentis::ObrentisObject& object);

// The attribute names of a hand-written "<id>.json", in the order written.
std::vector<std::string> WrittenAttributeNames(const std::string& documentText);

// The type names of the unique objects that a walk from the object reaches, the
// object itself left out, sorted.
std::vector<std::string> HeldObjectTypes(obrentis::ObrentisObject& object);

}  // namespace obrentis_schema_test
