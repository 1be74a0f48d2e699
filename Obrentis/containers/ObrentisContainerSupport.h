#pragma once
// The steps that the object-array and pointer containers share, written once for
// every element class: loading one object named by a relationship entry (with the
// forward-compatibility fallback to the container's own class), and recording a
// list of entries in the owner's relationships document.
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Obrentis/base/ObrentisMessage.h"

namespace obrentis {

class ObrentisCache;
class ObrentisUniqueObject;

// How the type-mismatch message quotes the stored type: the array with
// apostrophes, the pointer with double quotes.
enum class TypeQuote { Apostrophe, DoubleQuote };

// What the container's element class accepts.
using FitsElementClass = bool (*)(const ObrentisUniqueObject& object);

// FitsElementClass of the element class T: the object is a T.
template <class T>
bool FitsElement(const ObrentisUniqueObject& object) {
  return dynamic_cast<const T*>(&object) != nullptr;
}

// The member of an inline element that names the class to create.
constexpr const char* kDerivedTemplateNameKey = "ObrentisDerivedTemplateName";

// The outcome of loading one relationship entry.
struct RelatedObjectLoad {
  // 0, the warning of the object's own load, or an error code (then no object).
  std::int32_t mResult = 0;
  // The loaded object; empty on an error and when the entry was skipped.
  std::shared_ptr<ObrentisUniqueObject> mObject;
  // Neither the stored type nor the element class could be created (warning 1).
  bool mSkipped = false;
};

// Loads the object that one entry {"id", "type"} names: created by its type, or,
// for a type this version does not know, as the element class carrying the stored
// type name and its whole document (info 201); then checked against the element
// class, its identifier checked and its document loaded with the board as it was
// passed in. Errors are posted on the chosen board: 0x88000006 "Incorrect syntax
// in file " + owner path for an entry of the wrong shape, 0x8800000e for a class
// that does not fit, 0x88000017 for an invalid identifier, the cache's code with
// "Cannot get object: " for a document that cannot be had.
RelatedObjectLoad LoadRelatedObject(ObrentisCache& cache, const Json::Value& entry,
                                    const std::string& ownerPath, const char* elementTypeName,
                                    FitsElementClass fits, TypeQuote quote,
                                    const BoardPtr& chosen, const BoardPtr& passed);

// The owner's relationships as the containers need them: the relationships of the
// owner's identifier from the cache. 0 with the value, or 0x88000005 "Cannot load
// " + owner path when there are none, 0x88000006 "Incorrect syntax in file " +
// owner path when they are no JSON object; posted on the board.
std::int32_t OwnerRelationships(ObrentisCache& cache, const std::string& ownerPath,
                                const BoardPtr& board, const Json::Value*& relationships);

// The "data" member that the owner's relationships hold under the key, as a
// container loads it: 0 with `data` null when there is no such key (nothing
// related), 0 with the member when it is of the JSON type `wanted`. Errors as
// OwnerRelationships, and 0x88000006 "Incorrect syntax in file " + owner path for
// a key without "data" or with data of another type; posted on the board.
std::int32_t RelationshipData(ObrentisCache& cache, const std::string& ownerPath,
                              const std::string& key, Json::ValueType wanted,
                              const BoardPtr& board, const Json::Value*& data);

// Records the list under the key of the owner's relationships document in the
// separated layout: replaced when it differs from the stored one, the key removed
// when the list is empty, the document deleted when no key is left. 0x88000005
// "Cannot load ", 0x8800000d "Cannot write ", 0x88000012 "Cannot remove " + path.
std::int32_t StoreRelationshipList(const std::string& ownerPath, const std::string& key,
                                   const Json::Value& list, const BoardPtr& board);

// Failure texts of the containers.
namespace text {
constexpr const char* kTypeUnknownStart = "Type '";
constexpr const char* kTypeUnknownMiddle = ") is unknown for ObrentisDataModel library version ";
constexpr const char* kObjectSkipped =
    ". Object has been skipped during load - could not create base class object to save forward "
    "class data.";
constexpr const char* kLoadedAs = ". Object has been loaded as '";
constexpr const char* kUnknownNotModified = "' type, unknown data will not be modified.";
constexpr const char* kTypeMismatchStart = "Error while reading object of type ";
constexpr const char* kTypeMismatchEnd =
    " from .json file. C++ type doesn't match type from .json. Object has been skipped.";
}  // namespace text

}  // namespace obrentis
