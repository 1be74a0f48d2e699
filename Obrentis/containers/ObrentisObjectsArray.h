#pragma once
// The owning list property (kind ObjectsArray): any number of objects of class T
// or of classes derived from it. The array has no document of its own; each
// element has its own, and the owner's relationships list the elements under the
// lower-cased property name. Elements removed from the array are remembered until
// the next save, which deletes their files unless the tree still holds them.
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Obrentis/objects/IObrentisSerializer.h"
#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/containers/ObrentisContainerSupport.h"
#include "Obrentis/containers/ObrentisFileCleanupVisitor.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/objects/ObrentisObjectVisitor.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/objects/ObrentisTypeRegistry.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace obrentis {

template <class T>
class ObrentisObjectsArray : public ObrentisObject {
 public:
  static constexpr PropertyKind kPropertyKind = PropertyKind::ObjectsArray;

  // An element removed since the last save: kept alive until the save deletes its
  // files (when deleteFiles is set).
  struct RemovedElement {
    std::shared_ptr<T> element;
    bool deleteFiles = true;
  };

  ObrentisObjectsArray() = default;
  // Shares the elements with the array copied; nothing is cloned.
  ObrentisObjectsArray(const ObrentisObjectsArray& other) = default;
  ObrentisObjectsArray& operator=(const ObrentisObjectsArray& other) = default;
  ~ObrentisObjectsArray() override = default;

  // The same elements in the same order, element by element. Another kind of
  // object gives std::bad_cast.
  bool Equals(const ObrentisObject& other) const override {
    if (!ObrentisObject::Equals(other)) return false;
    const auto& that = dynamic_cast<const ObrentisObjectsArray<T>&>(other);
    if (mElements.size() != that.mElements.size()) return false;
    for (std::size_t i = 0; i < mElements.size(); ++i) {
      if (!mElements[i]->Equals(*that.mElements[i])) return false;
    }
    return true;
  }

  // The inline form: one element per member of a JSON array, created by the
  // member's "ObrentisDerivedTemplateName" or as T. A member that is no JSON
  // object, or a template name that is no text, ends the load with 0x88000006
  // (the reader posts the message); elements added before stay.
  std::int32_t LoadFromJson(ObrentisCache& cache, const Json::Value& value,
                            const BoardPtr& board) override {
    if (value.isArray()) {
      std::int32_t result = 0;
      for (const Json::Value& member : value) {
        if (!IsInlineMember(member)) return status::kIncorrectSyntax;
        const std::int32_t r = CreateElementFromJson(cache, member, SelectBoard(board));
        if (r != 0) result = r;
      }
      if (result != 0) return result;
    }
    SetState(ObjectState::Loaded);
    SetFolder(cache.GetFolder());
    SetSaveFormat(cache.GetFormat());
    return 0;
  }

  // One inline member: created by its template name (no fallback to T: an unknown
  // name gives 0x88000001 "Cannot load json."), loaded with the array's own board,
  // and added when it is a T; it is added even when its load failed.
  std::int32_t CreateElementFromJson(ObrentisCache& cache, const Json::Value& member,
                                     const BoardPtr& board) {
    if (!IsInlineMember(member)) return status::kIncorrectSyntax;
    const Json::Value* name = FindMember(member, kDerivedTemplateNameKey);
    const std::string type = name ? name->asString() : std::string(T::kTypeName);
    std::shared_ptr<ObrentisUniqueObject> object = CreateObjectOfType(type);
    if (!object) {
      return PostError(SelectBoard(board), status::kCannotCreateInlineElement,
                       text::kCannotLoadJson);
    }
    const std::int32_t result = object->LoadFromJson(cache, member, GetMessageBoard());
    Add(std::dynamic_pointer_cast<T>(object));
    return result;
  }

  // Saves every element, records the list of elements in the owner's
  // relationships and then deletes the files of the removed elements. In that
  // order, a save cut short (a kill, a full disk) never leaves a stored list
  // that names an element whose files are gone: the project stays loadable,
  // and removed elements whose list was not stored are cleaned up by the next
  // save.
  std::int32_t Save(const PropertyInfo& entry, IObrentisSerializer& serializer, int,
                    std::int32_t flags, const std::string* ownerPath,
                    ObrentisObject* keepTree) override {
    serializer.NoteSaveStart(*this);
    const std::string folder = serializer.GetFolder();
    const std::int32_t format = serializer.GetFormat();
    const std::string key = ToLower(entry.mName);
    std::int32_t result = 0;
    Json::Value list(Json::arrayValue);
    for (const std::shared_ptr<T>& element : mElements) {
      // Every element is saved and listed, also after one failed: the list must
      // name every element still held, and the first failure is returned.
      const std::int32_t r = SaveElement(*element, entry, serializer, flags);
      if (r != 0 && result == 0) result = r;
      if (format == 0) {
        Json::Value item(Json::objectValue);
        item["type"] = element->GetTypeName();
        item["id"] = std::string(element->GetId());
        list.append(item);
      } else if (ownerPath) {
        serializer.AddRelationshipEntry(IdFromFileName(*ownerPath), key, element->GetTypeName(),
                                        element->GetId(), true);
      }
    }
    if (format == 0 && ownerPath) {
      const std::int32_t stored = StoreRelationshipList(*ownerPath, key, list, GetMessageBoard());
      if (stored != 0) return stored;
    }
    for (RemovedElement& removed : mRemovedElements) {
      CleanUpFiles(*removed.element, keepTree, serializer.GetSaveRoot(), removed.deleteFiles,
                   folder);
    }
    mRemovedElements.clear();
    if (result != 0) return result;
    SetState(ObjectState::Saved);
    SetFolder(folder);
    if (format == 0 || format == 1) SetSaveFormat(static_cast<SaveFormat>(format));
    return 0;
  }

  // Its own state Modified, or any element modified.
  bool IsModified() const override {
    if (GetState() == ObjectState::Modified) return true;
    for (const std::shared_ptr<T>& element : mElements) {
      if (element->IsModified()) return true;
    }
    return false;
  }

  // Every element in order; removed elements are never visited.
  void Accept(ObrentisObjectVisitor& visitor, ObjectPath& path) override {
    for (const std::shared_ptr<T>& element : mElements) VisitObjectTree(*element, visitor, path);
  }
  bool IsArray() const override { return true; }

  // The relationship form: the elements that the owner's relationships list
  // under the property's name, appended in order. The first error ends the load;
  // elements added before stay and the state is unchanged.
  std::int32_t LoadReference(ObrentisCache& cache, const PropertyInfo& entry,
                             const std::string& ownerPath, const BoardPtr& board) override {
    const BoardPtr chosen = SelectBoard(board);
    const Json::Value* data = nullptr;
    const std::int32_t found = RelationshipData(cache, ownerPath, ToLower(entry.mName),
                                                Json::arrayValue, chosen, data);
    if (found != 0) return found;
    if (!data) {
      SetState(ObjectState::Loaded);
      return 0;
    }
    const Json::Value list = *data;
    std::int32_t result = 0;
    for (const Json::Value& item : list) {
      RelatedObjectLoad load =
          LoadRelatedObject(cache, item, ownerPath, T::kTypeName, &FitsElement<T>,
                            TypeQuote::Apostrophe, chosen, board);
      if (load.mSkipped) continue;
      if (!load.mObject) return load.mResult;
      result = load.mResult;
      // An element whose identifier is there already is dropped.
      Add(std::static_pointer_cast<T>(load.mObject));
    }
    if (result == 0) SetState(ObjectState::Loaded);
    return result;
  }

  // Appends the element and returns its index; -1 for an empty pointer or an
  // identifier that is there already. Marks the array modified.
  std::int64_t Add(std::shared_ptr<T> element) {
    if (!element) return -1;
    for (const std::shared_ptr<T>& held : mElements) {
      if (held->GetId() == element->GetId()) return -1;
    }
    MarkModified();
    mElements.push_back(std::move(element));
    return static_cast<std::int64_t>(mElements.size()) - 1;
  }

  // Removes the element at the position; the next save deletes its files unless
  // the tree still holds it. False for a position past the end.
  bool Remove(std::size_t index) {
    if (index >= mElements.size()) return false;
    MarkModified();
    mRemovedElements.push_back(RemovedElement{mElements[index], true});
    mElements.erase(mElements.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  }

  std::size_t size() const { return mElements.size(); }
  bool empty() const { return mElements.empty(); }
  const std::shared_ptr<T>& operator[](std::size_t index) const { return mElements[index]; }
  const std::shared_ptr<T>& at(std::size_t index) const { return mElements.at(index); }
  typename std::vector<std::shared_ptr<T>>::const_iterator begin() const {
    return mElements.begin();
  }
  typename std::vector<std::shared_ptr<T>>::const_iterator end() const { return mElements.end(); }
  const std::vector<std::shared_ptr<T>>& GetElements() const { return mElements; }
  const std::vector<RemovedElement>& GetRemovedElements() const { return mRemovedElements; }

 private:
  static bool IsInlineMember(const Json::Value& member) {
    if (!member.isObject()) return false;
    const Json::Value* name = FindMember(member, kDerivedTemplateNameKey);
    return !name || IsTextLike(*name);
  }

  // An element is saved at level 1 under the element's name, without an owner
  // path (the array records the list) and without a keep tree.
  static std::int32_t SaveElement(T& element, const PropertyInfo& entry,
                                  IObrentisSerializer& serializer, std::int32_t flags) {
    PropertyInfo elementEntry = entry;
    const std::string* name = element.ObrentisObject::GetName();
    elementEntry.mSecondName = name ? name->c_str() : "";
    elementEntry.mThirdName = elementEntry.mSecondName;
    return element.Save(elementEntry, serializer, 1, flags & ~kSaveMember, nullptr, nullptr);
  }

  std::vector<std::shared_ptr<T>> mElements;
  std::vector<RemovedElement> mRemovedElements;
};

}  // namespace obrentis
