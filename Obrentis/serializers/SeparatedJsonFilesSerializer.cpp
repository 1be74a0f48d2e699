/*
 * Composes the text of an object's JSON document and, for the separated layout, writes it to a
 * file of its own. ObjectMembersText merges the attributes recorded during the save with the
 * unknown ones kept on the object, and the one-file layout calls it too, at another depth. The
 * text is built by hand, so commas and tabs are placed explicitly here.
 */
#include "Obrentis/serializers/SeparatedJsonFilesSerializer.h"

#include <algorithm>

#include "Obrentis/objects/ObrentisExternalData.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace obrentis {

AttributeList UnknownAttributesToWrite(const ObrentisObject& object,
                                       const AttributeList& recorded) {
  AttributeList lines;
  const Json::Value* attributes = FindMember(object.GetForwardAttributes(), "attributes");
  if (!attributes || !attributes->isObject()) return lines;
  for (const std::string& name : attributes->getMemberNames()) {
    // ObjectMembersText writes the external data from the object itself, so a kept copy would give
    // the key twice.
    if (ToLower(name) == "externaldata") continue;
    // A kept name that differs from a written one only in letter case is its
    // twin: the member's own key replaces it.
    const std::string lowered = ToLower(name);
    const bool isRecorded = std::any_of(recorded.begin(), recorded.end(), [&](const auto& pair) {
      // With "Name" recorded, a kept "name" is dropped and the recorded value stands.
      return pair.first == name || ToLower(pair.first) == lowered;
    });
    if (isRecorded) continue;
    const Json::Value& value = (*attributes)[name];
    std::string text;
    if (value.isString()) {
      text = QuoteJsonString(value.asString());
    } else if (value.isNull()) {
      text = "null";
    } else if (value.isArray() || value.isObject()) {
      // Written as an attribute of kind Json, so that nothing kept is lost.
      text = JsonValueToText(value, 1);
    } else {
      // Numbers and booleans go in without quotes, so a kept true stays a JSON boolean.
      text = value.asString();
    }
    lines.emplace_back(name, text);
  }
  return lines;
}

std::string ObjectMembersText(const FileObrentisSerializer& serializer, const ObrentisUniqueObject& object,
                              const std::string& typeName, int depth) {
  const AttributeList recorded = serializer.GetAttributes(object.GetId());
  AttributeList lines = recorded;
  // Recorded attributes come first and the kept ones follow, so the duplicate check needs just the
  // recorded list.
  for (auto& line : UnknownAttributesToWrite(object, recorded)) lines.push_back(std::move(line));

  const std::string tabs(static_cast<std::size_t>(depth), '\t');
  std::string text;
  text += tabs + "\"type\" : " + QuoteJsonString(typeName) + ",\n";
  text += tabs + "\"id\" : " + QuoteJsonString(object.GetId()) + ",\n";
  text += tabs + "\"attributes\" : \n";
  text += tabs + "{\n";
  const std::string external = ExternalDataToText(object.GetExternalData());
  if (!external.empty()) {
    text += external;
    // The comma depends on lines that follow; without them it would trail before the closing brace
    // and break the JSON.
    if (!lines.empty()) text += ",";
    text += "\n";
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += ",\n";
    // The value is inserted as it stands, so it must already be JSON text: the name Mass with the
    // text 5 gives "Mass" : 5.
    text += tabs + "\t" + QuoteJsonString(lines[i].first) + " : " + lines[i].second;
  }
  text += "\n" + tabs + "}";
  return text;
}

std::string SeparatedJsonFilesSerializer::DocumentText(const ObrentisUniqueObject& object,
                                                       const std::string& typeName) const {
  // Depth 2 matches the tabs of the wrapper, whose "data" array holds this single object.
  return "{\n\t\"data\" :\n\t[{\n" + ObjectMembersText(*this, object, typeName, 2) + "\n\t}]\n}";
}

std::int32_t SeparatedJsonFilesSerializer::WriteObject(ObrentisUniqueObject& object,
                                                       const std::string& typeName) {
  const std::string path = JoinFolderAndName(GetFolder(), object.GetFileName(0));
  // A failed write returns before the payload copy, so no payloads are brought for a document that
  // is not there.
  if (!WriteFileContents(path, DocumentText(object, typeName))) {
    return PostError(object.GetMessageBoard(), status::kWriteFailed, text::kCannotWrite + path);
  }
  // The document is written; its payloads follow as far as they can.
  static_cast<void>(CopyExternalPayloads(object));
  return 0;
}

}  // namespace obrentis
