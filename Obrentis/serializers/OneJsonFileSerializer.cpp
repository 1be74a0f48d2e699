#include "Obrentis/serializers/OneJsonFileSerializer.h"

#include <algorithm>

#include "Obrentis/objects/ObrentisDocumentFiles.h"
#include "Obrentis/objects/ObrentisExternalData.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"
#include "Obrentis/serializers/SeparatedJsonFilesSerializer.h"

namespace obrentis {
namespace {

constexpr const char* kProjectFileName = "project.json";

std::string Tabs(int count) { return std::string(static_cast<std::size_t>(count), '\t'); }

// The identifier of a kept document; "" when it has no text "id".
std::string KeptId(const Json::Value& document) {
  const Json::Value* id = FindMember(document, "id");
  return id && id->isString() ? id->asString() : std::string();
}

}  // namespace

std::string BeginDataMember(int depth, bool isList) {
  std::string text = "\n" + Tabs(depth) + "{\n" + Tabs(depth + 1) + "\"data\" :";
  if (isList) text += "\n" + Tabs(depth + 1) + "[";
  return text;
}

std::string EndDataMember(int depth, bool isList) {
  std::string text;
  if (isList) text += "\n" + Tabs(depth + 1) + "]";
  return text + "\n" + Tabs(depth) + "}";
}

std::pair<bool, std::string> OneJsonFileSerializer::WriteRelationships(
    const std::string& ownerId) const {
  const auto found = GetRelationshipEntries().find(ownerId);
  if (found == GetRelationshipEntries().end()) return {false, std::string()};
  bool any = false;
  std::string text;
  for (const auto& [key, entries] : found->second) {
    if (entries.empty()) continue;
    // More than one entry can only stand in an array, whatever the flags say.
    const int list = entries.back().mIsList || entries.size() > 1 ? 1 : 0;
    if (any) text += ",";
    any = true;
    text += "\n" + Tabs(4) + QuoteJsonString(key) + " : " + BeginDataMember(4, list != 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) text += ",";
      text += "\n" + Tabs(5 + list) + "{";
      text += "\n" + Tabs(6 + list) + "\"id\" : " + QuoteJsonString(entries[i].mId) + ",";
      text += "\n" + Tabs(6 + list) + "\"type\" : " + QuoteJsonString(entries[i].mTypeName);
      text += "\n" + Tabs(5 + list) + "}";
    }
    text += EndDataMember(4, list != 0);
  }
  return {any, text};
}

std::int32_t OneJsonFileSerializer::WriteObject(ObrentisUniqueObject& object,
                                                const std::string& typeName) {
  const std::string id = object.GetId();
  const bool firstWriting = GetStreams().count(id) == 0;
  std::ostream& stream = GetStream(id);
  if (!firstWriting) {
    // The document is written; its payloads follow as far as they can.
    static_cast<void>(CopyExternalPayloads(object));
    return 0;
  }

  std::string text = Tabs(2) + "{\n" + ObjectMembersText(*this, object, typeName, 3);

  const auto [hasEntries, entries] = WriteRelationships(id);
  Json::Value kept(Json::objectValue);
  for (const std::string& key : KeptRelationshipKeys(object)) {
    kept[key] = object.GetForwardRelationships()[key];
  }
  const bool hasKept = !kept.empty();
  if (hasEntries || hasKept) {
    text += ",\n" + Tabs(3) + "\"relationships\" :\n" + Tabs(3) + "{";
    if (hasEntries) text += entries;
    if (hasKept) {
      // The kept members follow the recorded ones inside the same braces; the
      // kept value's own closing brace closes "relationships".
      std::string keptText = JsonValueToText(kept, 3);
      const std::size_t brace = keptText.find('{');
      if (brace != std::string::npos) keptText.erase(0, brace + 1);
      if (hasEntries) text += ",";
      text += keptText;
    } else {
      text += "\n" + Tabs(3) + "}";
    }
  }
  text += "\n" + Tabs(2) + "}";

  // Kept related documents follow their object, each once in the file, and never
  // in place of an object of the tree.
  const std::vector<std::string>& written = GetWrittenIds();
  for (const Json::Value& document : object.GetForwardDocuments()) {
    const std::string keptId = KeptId(document);
    if (!keptId.empty()) {
      if (std::find(written.begin(), written.end(), keptId) != written.end()) continue;
      if (!mKeptIds.insert(keptId).second) continue;
    }
    text += ",\n" + JsonValueToText(document, 2);
  }
  stream << text;

  // The document is written; its payloads follow as far as they can.
  static_cast<void>(CopyExternalPayloads(object));
  return 0;
}

bool OneJsonFileSerializer::Finish() {
  std::string text = BeginDataMember(0, true) + "\n";
  bool first = true;
  for (const std::string& id : GetWrittenIds()) {
    // An identifier that was registered but never written has no document.
    const auto stream = GetStreams().find(id);
    if (stream == GetStreams().end()) continue;
    const std::string document = stream->second.str();
    if (document.empty()) continue;
    if (!first) text += ",\n";
    first = false;
    text += document;
  }
  text += EndDataMember(0, true);
  return WriteFileContents(JoinFolderAndName(GetFolder(), kProjectFileName), text);
}

}  // namespace obrentis
