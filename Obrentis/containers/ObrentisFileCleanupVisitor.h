#pragma once
// Deletes, in the save folder, the documents of every object it meets and the
// documents and payload files of every payload member, unless the keep tree still
// holds the object or the member. Started by the containers' saves at a removed
// element or a replaced pointee.
//
// Files are deleted by name in the save folder only: the folder an object was
// loaded from may be another project, which a save must not change. With a keep
// tree given by the caller, an object keeps its files when another object of the
// tree has its identifier, and a payload member when its identifier occurs more
// than once there. Without one, the tree being saved serves, and any object or
// member found in it keeps its files: an object that was removed and added again,
// or moved, is still saved under its own name.
#include <string>

#include "Obrentis/objects/ObrentisObjectVisitor.h"

namespace obrentis {

class ObrentisFileCleanupVisitor : public ObrentisObjectVisitor {
 public:
  // How the keep tree is read: the caller's keep tree (other objects only) or the
  // tree being saved (any occurrence).
  enum class KeepRule { OtherObjects, AnyOccurrence };

  ObrentisFileCleanupVisitor(ObrentisObject* keepTree, bool deleteFiles, std::string saveFolder,
                             KeepRule rule = KeepRule::OtherObjects)
      : mKeepTree(keepTree), mDeleteFiles(deleteFiles), mSaveFolder(std::move(saveFolder)),
        mRule(rule) {}

  void VisitObject(ObrentisObject&, ObjectPath&) override {}
  void VisitUniqueObject(ObrentisUniqueObject& object, ObjectPath& path) override;
  void VisitExternalSerializer(ExternalSerializer& member, ObjectPath& path) override;
  void VisitBinary(BinarySerializer& member, ObjectPath& path) override;
  void VisitExternalFile(ExternalFile& member, ObjectPath& path) override;
  bool IsDone() const override { return false; }

 private:
  // Whether the keep tree still holds a payload member with the identifier.
  bool PayloadKept(const std::string& id) const;
  // Deletes the payload's document and its payload file (by the file's name).
  void DeletePayload(const std::string& documentId, const std::string& payloadPath) const;
  void DeleteInSaveFolder(const std::string& name) const;

  ObrentisObject* mKeepTree = nullptr;
  bool mDeleteFiles = false;
  std::string mSaveFolder;
  KeepRule mRule = KeepRule::OtherObjects;
};

// Walks the object with a cleanup visitor: the caller's keep tree when given (the
// rules of a given keep tree), else the tree being saved.
void CleanUpFiles(ObrentisObject& object, ObrentisObject* keepTree, ObrentisObject* saveRoot,
                  bool deleteFiles, const std::string& saveFolder);

}  // namespace obrentis
