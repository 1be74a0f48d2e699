#pragma once
// The one-file layout: every object's document is buffered in memory as the
// object is written (its relationships are known only once its members are
// saved), and "project.json" is put together from the buffers, parents first, at
// the end of the save.
#include <set>
#include <string>
#include <utility>

#include "Obrentis/serializers/FileObrentisSerializer.h"

namespace obrentis {

class OneJsonFileSerializer : public FileObrentisSerializer {
 public:
  using FileObrentisSerializer::FileObrentisSerializer;

  // Buffers the object's document (type, identifier, "ExternalData", attributes,
  // relationships) and the kept related documents that follow it, then brings the
  // payloads of those documents. A second writing of one identifier changes
  // nothing.
  std::int32_t WriteObject(ObrentisUniqueObject& object, const std::string& typeName) override;
  std::int32_t GetFormat() const override { return 1; }
  // Writes "project.json" through the write helper: a new file beside it, checked
  // writes, then a rename. False when it cannot be written; an earlier
  // "project.json" then stays as it was.
  [[nodiscard]] bool Finish() override;

  // The members of the owner's "relationships" from the recorded entries; the flag
  // is true when the owner has at least one entry.
  std::pair<bool, std::string> WriteRelationships(const std::string& ownerId) const;

 private:
  // The identifiers of the kept related documents already buffered: each is
  // written once.
  std::set<std::string> mKeptIds;
};

// The opening of a "data" member at depth n (LF, n TABs, '{', LF, n+1 TABs,
// "data" :) and, for a list, LF, n+1 TABs, '['.
std::string BeginDataMember(int depth, bool isList);
// The closing that matches BeginDataMember.
std::string EndDataMember(int depth, bool isList);

}  // namespace obrentis
