#pragma once
// The base of the payload members that are objects of their own: a payload file
// in the project folder (written by a writer, or copied from an outside file), a
// small document "<id>.json" of type "files", and an entry in the owner's
// relationships under the class's relationship name.
#include <cstdint>
#include <string>
#include <vector>

#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace obrentis {

class ExternalBase : public ObrentisUniqueObject {
 public:
  // The type of every payload document and relationship entry.
  static constexpr const char* kPayloadType = "files";

  explicit ExternalBase(const std::string& typeName) : ObrentisUniqueObject(typeName) {}
  ExternalBase(const ExternalBase& other) = default;
  ExternalBase& operator=(const ExternalBase& other) = default;
  ~ExternalBase() override = default;

  // Equal payload paths, and then equal identifiers unless either side is New.
  bool Equals(const ObrentisObject& other) const override;
  // Payload objects load through LoadExternal only.
  std::int32_t LoadFromJson(ObrentisCache&, const Json::Value&, const BoardPtr&) override {
    return 0;
  }
  std::int32_t Save(const PropertyInfo&, IObrentisSerializer&, int, std::int32_t,
                    const std::string*, ObrentisObject*) override {
    return 0;
  }
  // The one attribute that the payload document defines; every other is kept.
  std::vector<std::string> GetPropertyNames() const override { return {"extension"}; }

  // The payload file's name without folder.
  virtual std::string GetPayloadFileName() const = 0;
  // The owner's relationship that lists the payload object.
  virtual const char* GetRelationshipName() const = 0;
  // Records the payload object in the owner's relationships and writes its
  // document. 0x88000007 without folder or owner path, 0x88000005 when the owner's
  // relationships document cannot be read, 0x8800000d "Cannot write " + path.
  virtual std::int32_t SaveExternal(const std::string& extension, IObrentisSerializer& serializer,
                                    int level, const std::string* ownerPath,
                                    const PropertyInfo& entry, const BoardPtr& board);
  virtual void SetSourcePath(const std::string& path) = 0;
  // Loads the payload object listed first under the relationship name of the
  // owner. An "extension" that is not a bare name gives 0x88000006 "Incorrect
  // syntax in file " + the payload document's path; a missing payload file gives
  // warning 2 and the load goes on.
  virtual std::int32_t LoadExternal(ObrentisCache& cache, const std::string& ownerId,
                                    const PropertyInfo& entry, const BoardPtr& board);

  // LoadExternal with the owner identifier named by the owner's relationships
  // document.
  std::int32_t LoadPayload(ObrentisObject& owner, ObrentisCache& cache,
                           const Json::Value& attributes, const PropertyInfo& entry,
                           const std::string& ownerPath, const BoardPtr& board) override;
  const std::string& GetPayloadPath() const { return mPayloadPath; }

 protected:
  // The payload is in place (or there is nothing to write): the member is saved
  // into the serializer's folder and layout.
  void MarkSavedInto(const IObrentisSerializer& serializer);
  void SetPayloadPath(const std::string& path) { mPayloadPath = path; }
  // The "extension" that a loaded payload document names (already checked to be
  // a bare name); kinds that name their files by it keep it.
  virtual void SetLoadedExtension(const std::string&) {}

 private:
  std::string mPayloadPath;
};

// True for a text that names an entry of a folder and nothing else: not empty, no
// '/', '\' or NUL, no "..", and not ".". Extensions and payload names read from
// documents must be such names before a path is made of them.
bool IsBareName(const std::string& text);

}  // namespace obrentis
