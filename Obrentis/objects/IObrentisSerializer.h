#pragma once
// The serializer of one save: it knows the target folder, records what the objects
// hand it during the walk (attributes, relationship entries, identifiers written)
// and writes each object's document.
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace obrentis {

class ObrentisObject;
class ObrentisUniqueObject;

using AttributeList = std::vector<std::pair<std::string, std::string>>;

class IObrentisSerializer {
 public:
  virtual ~IObrentisSerializer() = default;

  virtual const std::string& GetFolder() const = 0;
  virtual std::ostream& GetStream(const std::string& id) = 0;
  // Writes (or buffers) the object's document; 0 or an error code, posted on the
  // object's board, when the document cannot be written.
  virtual std::int32_t WriteObject(ObrentisUniqueObject& object, const std::string& typeName) = 0;
  // 0 separated files, 1 one file.
  virtual std::int32_t GetFormat() const = 0;
  virtual void AddRelationshipEntry(const std::string& /*ownerId*/, const std::string& /*key*/,
                                    const std::string& /*typeName*/, const std::string& /*id*/,
                                    bool /*isList*/) {}
  virtual void AddAttribute(const std::string& /*ownerId*/, const std::string& /*name*/,
                            const std::string& /*valueText*/) {}
  virtual AttributeList GetAttributes(const std::string& ownerId) const = 0;
  [[nodiscard]] virtual bool Finish() = 0;

  // The identifiers written in this save, in first-registered order, no repeats.
  const std::vector<std::string>& GetWrittenIds() const { return mWrittenIds; }
  void AddWrittenId(const std::string& id);

  // The object whose Save first reached this serializer: the root of the tree
  // being saved. File cleanup keeps what this tree still holds when no keep tree
  // is given.
  ObrentisObject* GetSaveRoot() const { return mSaveRoot; }
  void NoteSaveStart(ObrentisObject& object) {
    if (!mSaveRoot) mSaveRoot = &object;
  }

 private:
  std::vector<std::string> mWrittenIds;
  ObrentisObject* mSaveRoot = nullptr;
};

}  // namespace obrentis
