/*
 * Decides for each visited object and payload member whether its files may go, then removes them
 * from the save folder. CleanUpFiles picks the tree to search and the keep rule, then walks the
 * object with one visitor. A visit searches that tree for the identifier, so every decision costs
 * a full walk of it. The containers start this after their new list or entry is stored, so no
 * stored entry is left naming a deleted file.
 */
#include "Obrentis/containers/ObrentisFileCleanupVisitor.h"

#include "Obrentis/containers/BinarySerializer.h"
#include "Obrentis/containers/ExternalFile.h"
#include "Obrentis/containers/ExternalSerializer.h"
#include "Obrentis/containers/ObrentisCheckConsistencyVisitor.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace obrentis {

void ObrentisFileCleanupVisitor::VisitUniqueObject(ObrentisUniqueObject& object, ObjectPath&) {
  if (mKeepTree) {
    if (mRule == KeepRule::OtherObjects) {
      // Passing the object itself lets the check tell it apart from another object with the same
      // identifier.
      ObrentisCheckConsistencyVisitor check(object.GetId(), &object);
      mKeepTree->Traverse(check);
      if (check.GetDuplicate()) return;
    } else {
      // With no object to exclude, finding the visited object itself is enough to keep its files.
      ObrentisCheckConsistencyVisitor check(object.GetId(), nullptr);
      mKeepTree->Traverse(check);
      if (check.GetCount() >= 1) return;
    }
  }
  // Without a keep tree nothing is held back, and this flag alone decides.
  if (!mDeleteFiles) return;
  DeleteInSaveFolder(object.GetFileName(0));
  DeleteInSaveFolder(object.GetFileName(1));
}

bool ObrentisFileCleanupVisitor::PayloadKept(const std::string& id) const {
  if (!mKeepTree) return false;
  ObrentisCheckConsistencyVisitor check(id, nullptr);
  mKeepTree->Traverse(check);
  // An identifier found once is kept under AnyOccurrence but not under OtherObjects, where that
  // one may be the visited member itself.
  return mRule == KeepRule::OtherObjects ? check.GetCount() > 1 : check.GetCount() >= 1;
}

void ObrentisFileCleanupVisitor::DeleteInSaveFolder(const std::string& name) const {
  if (name.empty() || mSaveFolder.empty()) return;
  const std::string path = JoinFolderAndName(mSaveFolder, name);
  // A failed deletion is not reported; the save goes on.
  if (PathExists(path) && !IsDirectory(path)) static_cast<void>(RemoveFile(path));
}

void ObrentisFileCleanupVisitor::DeletePayload(const std::string& documentId,
                                               const std::string& payloadPath) const {
  // An empty identifier would otherwise name a file called ".json".
  if (!documentId.empty()) DeleteInSaveFolder(documentId + ".json");
  if (!payloadPath.empty()) {
    // The payload's own folder is dropped: "a/b/mesh.bin" deletes only "mesh.bin" in the save
    // folder.
    const PathParts parts = SplitPath(payloadPath);
    DeleteInSaveFolder(parts.mStem + parts.mExtension);
  }
}

void ObrentisFileCleanupVisitor::VisitExternalSerializer(ExternalSerializer& member, ObjectPath&) {
  if (PayloadKept(member.GetId()) || !mDeleteFiles) return;
  DeletePayload(member.GetId(), member.GetPayloadPath());
}

void ObrentisFileCleanupVisitor::VisitExternalFile(ExternalFile& member, ObjectPath&) {
  if (PayloadKept(member.GetId()) || !mDeleteFiles) return;
  DeletePayload(member.GetId(), member.GetPayloadPath());
}

void ObrentisFileCleanupVisitor::VisitBinary(BinarySerializer& member, ObjectPath&) {
  // Looked up by the owner's identifier, so the payload stays as long as its owner is kept.
  if (PayloadKept(member.GetOwnerId()) || !mDeleteFiles) return;
  // A binary payload has no document of its own.
  DeletePayload(std::string(), member.GetPayloadPath());
}

void CleanUpFiles(ObrentisObject& object, ObrentisObject* keepTree, ObrentisObject* saveRoot,
                  bool deleteFiles, const std::string& saveFolder) {
  if (keepTree) {
    ObrentisFileCleanupVisitor visitor(keepTree, deleteFiles, saveFolder);
    object.Traverse(visitor);
  } else {
    // A null save root keeps nothing.
    ObrentisFileCleanupVisitor visitor(saveRoot, deleteFiles, saveFolder,
                                       ObrentisFileCleanupVisitor::KeepRule::AnyOccurrence);
    object.Traverse(visitor);
  }
}

}  // namespace obrentis
