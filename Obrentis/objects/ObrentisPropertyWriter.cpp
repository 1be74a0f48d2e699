// The writing half of persistence: ObrentisObject::SaveProperties and
// ObrentisObject::Save.
#include <cstring>
#include <string>

#include "Obrentis/objects/IObrentisSerializer.h"
#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/objects/ObrentisDocumentFiles.h"
#include "Obrentis/base/ObrentisEnum.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/objects/ObrentisObject.h"
#include "Obrentis/objects/ObrentisPayloadHooks.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"
#include "Obrentis/base/ObrentisVersion.h"

namespace obrentis {
namespace {

// Turns an object and its members into serializer attributes, relationship entries and document
// writes. Save handles one object and calls SaveProperties, which walks the property table and
// calls Save again on member objects, so the two recurse through the object tree. Value members
// become text through ValueText and are filed under the owner's id, while the remaining kinds go
// to Save or to the payload hook. A non-zero status stops the walk and is passed up through every
// level.
template <class T>
T& As(void* member) {
  return *static_cast<T*>(member);
}

// The version text written: the library version, unless the member's own version
// is newer. The member takes the text written.
std::string VersionText(ObrentisVersion& version) {
  const ObrentisVersion library = GetLibraryVersion();
  const std::string text = version.IsNewerThan(library) ? version.mText : library.mText;
  // Saving can change the object in memory. With library 2.0 and a member at 1.5, "2.0" is written
  // and the member becomes 2.0; a member at 3.1 keeps its own text.
  if (version.Parse(text)) version.mText = text;
  return text;
}

// The attribute text of a value kind; false for the kinds without one.
bool ValueText(const PropertyInfo& entry, void* member, std::string& text) {
  // Each case must name the exact C++ type behind the kind, because the cast from void* is
  // unchecked.
  switch (entry.mKind) {
    case PropertyKind::String: text = QuoteJsonString(As<std::string>(member)); return true;
    case PropertyKind::Enum: text = QuoteJsonString(As<ObrentisEnum>(member).ToString(true)); return true;
    case PropertyKind::Bool: text = As<bool>(member) ? "true" : "false"; return true;
    // std::to_string promotes the 8-bit types to int, so a value of 65 is written as 65 and not as
    // the character "A".
    case PropertyKind::Int8: text = std::to_string(As<std::int8_t>(member)); return true;
    case PropertyKind::UInt8: text = std::to_string(As<std::uint8_t>(member)); return true;
    case PropertyKind::Int16: text = std::to_string(As<std::int16_t>(member)); return true;
    case PropertyKind::UInt16: text = std::to_string(As<std::uint16_t>(member)); return true;
    case PropertyKind::Int32: text = std::to_string(As<std::int32_t>(member)); return true;
    case PropertyKind::UInt32: text = std::to_string(As<std::uint32_t>(member)); return true;
    case PropertyKind::Int64: text = std::to_string(As<std::int64_t>(member)); return true;
    case PropertyKind::UInt64: text = std::to_string(As<std::uint64_t>(member)); return true;
    case PropertyKind::Float: text = FormatFloat(As<float>(member)); return true;
    case PropertyKind::Double: text = FormatDouble(As<double>(member)); return true;
    case PropertyKind::Json: {
      const Json::Value& value = As<Json::Value>(member);
      text = value.isNull() ? std::string("null") : JsonValueToText(value, 1);
      return true;
    }
    case PropertyKind::UniqueId: text = QuoteJsonString(As<ObrentisUniqueId>(member)); return true;
    case PropertyKind::Version: text = QuoteJsonString(VersionText(As<ObrentisVersion>(member))); return true;
    // False sends the caller on to its object and payload switch, so a new value kind needs a case
    // here or its member would be treated as an ObrentisObject.
    default: return false;
  }
}

// Gives the start of the error message for the kinds whose mMode must be 0; a null result means
// the mode is not checked.
const char* ModeText(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::String: return text::kModeForString;
    case PropertyKind::UniqueId: return text::kModeForUniqueId;
    case PropertyKind::Version: return text::kModeForVersion;
    default: return nullptr;
  }
}

// An object that is not an ObrentisUniqueObject yields an empty id.
std::string IdOf(const ObrentisObject& object) {
  const auto* unique = dynamic_cast<const ObrentisUniqueObject*>(&object);
  return unique ? std::string(unique->GetId()) : std::string();
}

}  // namespace

// Returns 0 or the first failing status. Attributes added before a failure stay in the serializer,
// as nothing is rolled back here.
std::int32_t ObrentisObject::SaveProperties(ObrentisObject& object, IObrentisSerializer& serializer,
                                            PropertyTableRef reference, int level,
                                            std::int32_t flags, ObrentisObject* keepTree) {
  if (!reference.mTable) return 0;
  std::string ownerPath;
  const std::string relationshipsName = object.GetFileName(1);
  if (!relationshipsName.empty()) {
    ownerPath = serializer.GetFolder();
    AppendSeparator(ownerPath);
    ownerPath += relationshipsName;
  }
  // The base table goes first, so inherited attributes reach the serializer before the class's
  // own. The recursion ends at a table without a base link or at a null table.
  if (reference.mBase) {
    const std::int32_t result =
        SaveProperties(object, serializer, reference.mBase(), level, flags, keepTree);
    if (result != 0) return result;
  }

  ObrentisObject& self = object.Self();
  const BoardPtr& board = object.GetMessageBoard();
  const std::string id = IdOf(object);
  for (const PropertyInfo* entry = reference.mTable; entry->mKind != PropertyKind::End; ++entry) {
    // The id is no attribute of its own here: it is the key passed with each AddAttribute call.
    if (std::strcmp(entry->mName, "Id") == 0) continue;
    const std::string names = std::string(entry->mName) + text::kIn + entry->mSecondName;
    if (!IsKnownPropertyKind(entry->mKind)) {
      return PostError(board, status::kUnknownPropertyKind, text::kUnknownPropertyType + names);
    }
    if (const char* mode = ModeText(entry->mKind); mode && entry->mMode != 0) {
      return PostError(board, status::kBadPropertyMode, mode + names);
    }
    void* member = entry->MemberOf(self);
    std::string valueText;
    if (ValueText(*entry, member, valueText)) {
      serializer.AddAttribute(id, entry->mName, valueText);
      continue;
    }
    std::int32_t result = 0;
    switch (entry->mKind) {
      case PropertyKind::Object:
      case PropertyKind::ObjectsArray:
      case PropertyKind::Ptr:
        // Members receive the path of this object's relationships file, or null when the object
        // has no such file name.
        result = static_cast<ObrentisObject*>(member)->Save(
            *entry, serializer, level, flags | kSaveMember,
            ownerPath.empty() ? nullptr : &ownerPath, keepTree);
        break;
      // Only payload kinds can arrive here, since the end marker, unknown kinds, values and the
      // three object kinds are all handled earlier.
      default:  // the payload kinds
        result = SavePayloadMember(object, *entry, *static_cast<ObrentisObject*>(member),
                                   serializer, level, flags | kSaveMember, ownerPath, keepTree);
        break;
    }
    if (result != 0) return result;
  }
  return 0;
}

std::int32_t ObrentisObject::Save(const PropertyInfo& entry, IObrentisSerializer& serializer,
                                  int level, std::int32_t flags, const std::string* ownerPath,
                                  ObrentisObject* keepTree) {
  serializer.NoteSaveStart(*this);
  const std::string folder = serializer.GetFolder();
  const std::int32_t format = serializer.GetFormat();
  // For example, an object in state Saved is not due unless kSaveAll is set.
  const bool due = mState == ObjectState::Modified || mState == ObjectState::New ||
                   (flags & kSaveAll) != 0;

  // Stored documents of data this version does not know move with the object.
  // Loaded from "project.json", they have no files of their own: they are written
  // from what the object keeps.
  if (HasForwardAttributes() && format == 0) {
    // This must run before the end of the method, where mSaveFormat is overwritten: the choice
    // depends on how the object was stored before this save.
    const std::int32_t result = mSaveFormat == SaveFormat::OneFile
                                    ? WriteKeptDocuments(*this, folder)
                                    : CopyObjectFiles(*this, folder, std::string());
    if (result != 0) return result;
  }

  auto* unique = dynamic_cast<ObrentisUniqueObject*>(this);
  const std::string id = IdOf(*this);
  if (due) {
    if (format == 0) {
      // With format 0 the relationship is recorded through the owner's file at once; other formats
      // collect it in the serializer, and only if there is an owner path.
      const std::int32_t result = UpdateRelationshipsFile(ownerPath, *this, entry.mName);
      if (result != 0) return result;
    } else {
      serializer.AddWrittenId(id);
      if (ownerPath) {
        serializer.AddRelationshipEntry(IdFromFileName(*ownerPath), ToLower(entry.mName),
                                        GetTypeName(), id, false);
      }
    }
  }

  // Runs even when this object is not due, because a member further down may be modified and must
  // get its own Save.
  std::int32_t result = SaveProperties(*this, serializer, GetProperties(), level, flags, keepTree);
  if (result != 0) return result;

  // Format 1 writes every unique object, changed or not. With format 0, an unchanged one is
  // skipped unless kSaveAll is set.
  if ((format == 1 || due) && unique) {
    result = serializer.WriteObject(*unique, GetTypeName());
    if (result != 0) return result;
  }
  // Reached only on success, so after a failure a Modified or New object is still due at the next
  // Save. Members already saved by then keep their Saved state.
  mState = ObjectState::Saved;
  mFolder = folder;
  mSaveFormat = format == 1 ? SaveFormat::OneFile : SaveFormat::SeparatedFiles;
  return 0;
}

}  // namespace obrentis
