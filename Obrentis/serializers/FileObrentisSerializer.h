#pragma once
// The records of a save into a folder, shared by the separated-files and the
// one-file layouts: target and source folder, the payload files of the source
// folder, the buffered document streams, relationship entries and attributes.
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Obrentis/objects/IObrentisSerializer.h"

namespace obrentis {

struct RelationshipEntry {
  std::string mTypeName;
  std::string mId;
  bool mIsList = false;
};

class FileObrentisSerializer : public IObrentisSerializer {
 public:
  // Lists the source folder (when given) for its payload files: the names of the
  // entries whose extension is not exactly ".json".
  FileObrentisSerializer(const std::string& targetFolder, const std::string& sourceFolder);

  const std::string& GetFolder() const override { return mTargetFolder; }
  // A new stream for an identifier seen for the first time; afterwards a discard
  // stream that nobody reads.
  std::ostream& GetStream(const std::string& id) override;
  std::int32_t WriteObject(ObrentisUniqueObject& object, const std::string& typeName) override;
  void AddRelationshipEntry(const std::string& ownerId, const std::string& key,
                            const std::string& typeName, const std::string& id,
                            bool isList) override;
  // The first value recorded for a name is kept.
  void AddAttribute(const std::string& ownerId, const std::string& name,
                    const std::string& valueText) override;
  AttributeList GetAttributes(const std::string& ownerId) const override;

  const std::string& GetSourceFolder() const { return mSourceFolder; }
  const std::vector<std::string>& GetPayloadNames() const { return mPayloadNames; }
  const std::map<std::string, std::stringstream>& GetStreams() const { return mStreams; }
  const std::map<std::string, std::map<std::string, std::vector<RelationshipEntry>>>&
  GetRelationshipEntries() const {
    return mRelationships;
  }

  // Brings the payload files of the object's kept related documents from the
  // source folder into the target folder; false when a copy fails.
  [[nodiscard]] bool CopyExternalPayloads(const ObrentisUniqueObject& object) const;

 private:
  std::string mTargetFolder;
  std::string mSourceFolder;
  std::vector<std::string> mPayloadNames;
  std::map<std::string, std::stringstream> mStreams;
  std::map<std::string, std::map<std::string, std::vector<RelationshipEntry>>> mRelationships;
  std::map<std::string, AttributeList> mAttributes;
};

}  // namespace obrentis
