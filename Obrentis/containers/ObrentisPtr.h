#pragma once
// The owning pointer property (kind Ptr): at most one object of class T or of a
// class derived from it. The pointee has its own document; the owner's
// relationships carry one entry for it under the lower-cased property name. The
// pointer remembers the pointee last saved through it, so that when that object
// is replaced its files are deleted at the next save.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Obrentis/objects/IObrentisSerializer.h"
#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/containers/ObrentisContainerSupport.h"
#include "Obrentis/objects/ObrentisDocumentFiles.h"
#include "Obrentis/containers/ObrentisFileCleanupVisitor.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/objects/ObrentisObjectVisitor.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/objects/ObrentisTypeRegistry.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace obrentis {

template <class T>
class ObrentisPtr : public ObrentisObject {
 public:
  static constexpr PropertyKind kPropertyKind = PropertyKind::Ptr;

  // Holds a new object of T with its defaults, unless T's type name contains
  // "Base" (then the pointer starts empty and the registry is not asked).
  ObrentisPtr() {
    const std::string name = T::kTypeName;
    if (name.find("Base") != std::string::npos) return;
    Set(std::dynamic_pointer_cast<T>(CreateObjectOfType(name)));
  }
  // Starts empty.
  explicit ObrentisPtr(std::nullptr_t) {}
  // Shares the pointees with the pointer copied; nothing is cloned.
  ObrentisPtr(const ObrentisPtr& other) = default;
  ObrentisPtr& operator=(const ObrentisPtr& other) = default;
  ~ObrentisPtr() override = default;

  const std::shared_ptr<T>& Get() const { return mPointee; }

  // Replaces the pointee; a pointee saved through this pointer is moved aside so
  // that the next save deletes its files. Marks the pointer modified.
  void Set(std::shared_ptr<T> pointee) {
    mPointee = std::move(pointee);
    if (mSavedPointee) {
      mReplacedPointee = std::move(mSavedPointee);
      mSavedPointee.reset();
    }
    MarkModified();
  }

  // Sets a clone of the object when the clone is a T; otherwise nothing changes.
  void SetCopyOf(const ObrentisObject& object) {
    std::shared_ptr<T> clone = std::dynamic_pointer_cast<T>(object.Clone());
    if (clone) Set(std::move(clone));
  }

  bool Equals(const ObrentisObject& other) const override {
    if (const auto* that = dynamic_cast<const ObrentisPtr<T>*>(&other)) {
      if (!mPointee || !that->mPointee) return !mPointee && !that->mPointee;
      return mPointee->Equals(*that->mPointee);
    }
    if (mPointee) return mPointee->Equals(other);
    return ObrentisObject::Equals(other);
  }

  // The inline form: "ObrentisDerivedTemplateName" creates the pointee (an
  // unknown name leaves the pointer empty), which then loads the value. A name
  // that is no text gives 0x88000006 (the reader posts the message).
  std::int32_t LoadFromJson(ObrentisCache& cache, const Json::Value& value,
                            const BoardPtr& board) override {
    if (const Json::Value* name = FindMember(value, kDerivedTemplateNameKey)) {
      if (!IsTextLike(*name)) return status::kIncorrectSyntax;
      mPointee = std::dynamic_pointer_cast<T>(CreateObjectOfType(name->asString()));
    }
    if (mPointee) {
      const std::int32_t result = mPointee->LoadFromJson(cache, value, board);
      if (result != 0) return result;
    }
    SetState(ObjectState::Loaded);
    SetFolder(cache.GetFolder());
    SetSaveFormat(cache.GetFormat());
    return 0;
  }

  // Saves the pointee and records it in the owner's relationships when the
  // pointer is new, modified or everything is saved; a pointer that was emptied
  // removes its entry from the owner's relationships document. Only then are
  // the replaced pointee's files deleted (unless the tree still holds it), so a
  // save cut short never leaves an entry naming deleted files.
  std::int32_t Save(const PropertyInfo& entry, IObrentisSerializer& serializer, int level,
                    std::int32_t flags, const std::string* ownerPath,
                    ObrentisObject* keepTree) override {
    serializer.NoteSaveStart(*this);
    const std::string folder = serializer.GetFolder();
    const std::int32_t format = serializer.GetFormat();
    mSavedPointee = mPointee;
    if (mPointee) {
      std::int32_t result = mPointee->Save(entry, serializer, level, flags, ownerPath, nullptr);
      if (IsModified() || IsNew() || (flags & kSaveAll) != 0) {
        if (format == 0) {
          const std::int32_t recorded = UpdateRelationshipsFile(ownerPath, *mPointee, entry.mName);
          if (result == 0) result = recorded;
        } else if (ownerPath) {
          serializer.AddRelationshipEntry(IdFromFileName(*ownerPath), ToLower(entry.mName),
                                          mPointee->GetTypeName(), mPointee->GetId(), false);
        }
      }
      if (result != 0) return result;
    } else if (format == 0 && ownerPath && GetState() == ObjectState::Modified) {
      // Emptied since the last load or save: the stored entry would name an
      // object that is no longer held (and whose files are gone).
      const std::int32_t removed =
          RemoveRelationshipFromFile(*ownerPath, ToLower(entry.mName), GetMessageBoard());
      if (removed != 0) return removed;
    }
    if (mReplacedPointee) {
      CleanUpFiles(*mReplacedPointee, keepTree, serializer.GetSaveRoot(), true, folder);
      mReplacedPointee.reset();
    }
    SetState(ObjectState::Saved);
    SetFolder(folder);
    if (format == 0 || format == 1) SetSaveFormat(static_cast<SaveFormat>(format));
    return 0;
  }

  // Its own state Modified, or the pointee modified.
  bool IsModified() const override {
    if (GetState() == ObjectState::Modified) return true;
    return mPointee && mPointee->IsModified();
  }

  // The pointee; the saved and replaced ones are never visited.
  void Accept(ObrentisObjectVisitor& visitor, ObjectPath& path) override {
    if (mPointee) VisitObjectTree(*mPointee, visitor, path);
  }
  bool IsPtr() const override { return true; }

  // The relationship form: the one object that the owner's relationships name
  // under the property's name. Every error leaves the pointer as it was.
  std::int32_t LoadReference(ObrentisCache& cache, const PropertyInfo& entry,
                             const std::string& ownerPath, const BoardPtr& board) override {
    const BoardPtr chosen = SelectBoard(board);
    const Json::Value* data = nullptr;
    const std::int32_t found = RelationshipData(cache, ownerPath, ToLower(entry.mName),
                                                Json::objectValue, chosen, data);
    if (found != 0) return found;
    if (!data) {
      SetState(ObjectState::Loaded);
      return 0;
    }
    const Json::Value item = *data;
    RelatedObjectLoad load =
        LoadRelatedObject(cache, item, ownerPath, T::kTypeName, &FitsElement<T>,
                          TypeQuote::DoubleQuote, chosen, board);
    if (load.mSkipped) {
      SetState(ObjectState::Loaded);
      return 0;
    }
    if (!load.mObject) return load.mResult;
    Set(std::static_pointer_cast<T>(load.mObject));
    if (load.mResult == 0) SetState(ObjectState::Loaded);
    return load.mResult;
  }

 private:
  std::shared_ptr<T> mPointee;
  std::shared_ptr<T> mSavedPointee;
  std::shared_ptr<T> mReplacedPointee;
};

}  // namespace obrentis
