#pragma once
// The abstract base of every data-model object: schema classes, the containers and
// the payload members. It carries what the generic load and save code needs (state,
// folder, storage layout, message board, data kept for forward compatibility) and
// the operations through which that code treats every object alike. Everything
// class-specific is reached through the class's property table, so comparing,
// visiting, loading and saving are written once, as walks over the tables.
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Obrentis/base/ObrentisMessage.h"
#include "Obrentis/objects/ObrentisObjectVisitor.h"
#include "Obrentis/objects/ObrentisProperty.h"

namespace obrentis {

class ObrentisCache;
class IObrentisSerializer;

enum class ObjectState : std::int32_t {
  New = 0,
  Loaded = 1,
  LoadedOtherVersion = 2,
  Modified = 3,
  Saved = 4,
};

enum class SaveFormat : std::int32_t { SeparatedFiles = 0, OneFile = 1 };

// The flags of a save: the writer adds kSaveMember for member saves; kSaveAll asks
// every object to be written whatever its state.
constexpr std::int32_t kSaveMember = 1;
constexpr std::int32_t kSaveAll = 4;

class ObrentisObject {
 public:
  ObrentisObject();
  // Shares the board; copies state, folder, format, derived type name and the data
  // kept for forward compatibility.
  ObrentisObject(const ObrentisObject& other);
  ObrentisObject& operator=(const ObrentisObject& other);
  virtual ~ObrentisObject();

  // Same table and every member equal, base tables first; see PropertiesEqual.
  virtual bool Equals(const ObrentisObject& other) const;
  // "" here; "<id>.relationships.json" for kind 1 and "<id>.json" otherwise in a
  // unique object.
  virtual std::string GetFileName(int kind) const;
  virtual std::string GetTypeName() const;
  // Reads the object from its document; a status code (0, a warning number or an
  // error code with its messages on the board).
  virtual std::int32_t LoadFromJson(ObrentisCache& cache, const Json::Value& document,
                                    const BoardPtr& board);
  // Saves the object through the serializer: ownerPath is the owner's
  // relationships document (null for the root), keepTree the tree whose objects
  // keep their files when containers clean up.
  virtual std::int32_t Save(const PropertyInfo& entry, IObrentisSerializer& serializer,
                            int level, std::int32_t flags, const std::string* ownerPath,
                            ObrentisObject* keepTree);
  virtual bool IsNew() const { return mState == ObjectState::New; }
  virtual bool IsModified() const { return mState == ObjectState::Modified; }
  // Visits the members of kinds Object, ObjectsArray, Ptr and the payloads, own
  // table first, then the base tables up to the root.
  virtual void Accept(ObrentisObjectVisitor& visitor, ObjectPath& path);
  // The visitor's calls for the object itself when a walk reaches it: VisitObject
  // here; a unique object is given to VisitUniqueObject first.
  virtual void VisitSelf(ObrentisObjectVisitor& visitor, ObjectPath& path);
  // The visitor's call for a payload member (VisitExternalSerializer, VisitBinary or
  // VisitExternalFile, overridden by those classes); nothing for other objects.
  virtual void AcceptPayload(ObrentisObjectVisitor&, ObjectPath&) {}
  // Saves the object as a payload member of owner (see SavePayloadMember): the
  // plain Save here; the binary payload also names itself after its owner.
  virtual std::int32_t SavePayload(ObrentisObject& owner, const PropertyInfo& entry,
                                   IObrentisSerializer& serializer, int level, std::int32_t flags,
                                   const std::string* ownerPath, ObrentisObject* keepTree);
  // Loads the object as a payload member of owner (see LoadPayloadMember); the
  // payload classes override it, and an object of another class throws
  // std::logic_error.
  virtual std::int32_t LoadPayload(ObrentisObject& owner, ObrentisCache& cache,
                                   const Json::Value& attributes, const PropertyInfo& entry,
                                   const std::string& ownerPath, const BoardPtr& board);
  virtual std::shared_ptr<ObrentisObject> Clone() const { return nullptr; }
  // The object whose members the property tables reach.
  virtual ObrentisObject& Self() { return *this; }
  virtual bool IsArray() const { return false; }
  virtual bool IsPtr() const { return false; }
  // The lower-cased attribute names of the class chain: own names first, then the
  // base classes' from the root down, never "Id".
  virtual std::vector<std::string> GetPropertyNames() const;
  // Loads a member object of kind Object through the owner's relationships.
  virtual std::int32_t LoadReference(ObrentisCache& cache, const PropertyInfo& entry,
                                     const std::string& ownerPath, const BoardPtr& board);
  virtual PropertyTableRef GetProperties() const { return StaticProperties(); }

  // No table and no base.
  static PropertyTableRef StaticProperties() { return PropertyTableRef(); }

  // Loaded, LoadedOtherVersion and Saved become Modified; New stays New.
  void MarkModified();
  // The given board when set, else the object's own.
  BoardPtr SelectBoard(const BoardPtr& board) const { return board ? board : mBoard; }
  // Installs the board (an empty pointer keeps the own one) and clears the
  // messages of the board installed.
  void SetMessageBoard(const BoardPtr& board);
  const BoardPtr& GetMessageBoard() const { return mBoard; }
  // The value of the first String entry named exactly "Name", root table first;
  // null when the chain has none.
  const std::string* GetName() const;
  // Walks the object tree from this object with an empty path.
  void Traverse(ObrentisObjectVisitor& visitor);

  ObjectState GetState() const { return mState; }
  void SetState(ObjectState state) { mState = state; }
  const std::string& GetFolder() const { return mFolder; }
  std::string& GetFolder() { return mFolder; }
  void SetFolder(const std::string& folder) { mFolder = folder; }
  SaveFormat GetSaveFormat() const { return mSaveFormat; }
  void SetSaveFormat(SaveFormat format) { mSaveFormat = format; }
  const std::string& GetDerivedTypeName() const { return mDerivedTypeName; }
  void SetDerivedTypeName(const std::string& name) { mDerivedTypeName = name; }

  // Forward compatibility: the whole document of an object loaded with data that
  // its class does not know, the unknown relationships and the documents of the
  // objects they refer to.
  const Json::Value& GetForwardAttributes() const { return mForwardAttributes; }
  void SetForwardAttributes(const Json::Value& document) { mForwardAttributes = document; }
  const Json::Value& GetForwardRelationships() const { return mForwardRelationships; }
  void SetForwardRelationships(const Json::Value& relationships) {
    mForwardRelationships = relationships;
  }
  const std::vector<Json::Value>& GetForwardDocuments() const { return mForwardDocuments; }
  void SetForwardDocuments(std::vector<Json::Value> documents) {
    mForwardDocuments = std::move(documents);
  }
  // True when kept unknown attributes hold something (not null, not an empty array
  // or object).
  bool HasForwardAttributes() const;

  // Writes the properties of one table chain, base tables first: attribute texts
  // go to the serializer, member objects to their own Save. Errors are posted on
  // the object's own board.
  static std::int32_t SaveProperties(ObrentisObject& object, IObrentisSerializer& serializer,
                                     PropertyTableRef reference, int level, std::int32_t flags,
                                     ObrentisObject* keepTree);
  // Reads one table of the chain from the document.
  std::int32_t LoadProperties(ObrentisCache& cache, const Json::Value& document,
                              const PropertyInfo* table, const BoardPtr& board);
  // Finds and keeps what the class does not know of the document stored under the
  // identifier.
  std::int32_t CheckForwardMembers(ObrentisCache& cache, const std::string& id,
                                   const BoardPtr& board);
  // The member-by-member comparison behind Equals over one table chain.
  bool PropertiesEqual(PropertyTableRef reference, const ObrentisObject& other) const;

 protected:
  // Installs a board without touching its messages (the unique object's own).
  void InstallBoard(BoardPtr board) { mBoard = std::move(board); }

 private:
  BoardPtr mBoard;
  ObjectState mState = ObjectState::New;
  std::string mFolder;
  SaveFormat mSaveFormat = SaveFormat::SeparatedFiles;
  std::string mDerivedTypeName;
  Json::Value mForwardAttributes;
  Json::Value mForwardRelationships;
  std::vector<Json::Value> mForwardDocuments;
};

// The "Name" entry of a chain, root table first; null when there is none.
const PropertyInfo* FindNameProperty(PropertyTableRef reference);

// Visits one object and, unless the visitor is done, descends into it.
void VisitObjectTree(ObrentisObject& object, ObrentisObjectVisitor& visitor, ObjectPath& path);

// The documents of the objects that a relationships value refers to, depth first
// and pre-order, each document once (relationships that form a ring end).
std::vector<Json::Value> CollectForwardDocuments(ObrentisCache& cache,
                                                 const Json::Value& relationships);

}  // namespace obrentis
