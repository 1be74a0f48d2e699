/*
 * Looks for an identifier during a tree walk. With a target, unique objects are compared with the
 * target by address and identifier; without one, matches are counted against mId. The payload
 * visits count against mId in both cases.
 */
#include "Obrentis/containers/ObrentisCheckConsistencyVisitor.h"

#include "Obrentis/containers/BinarySerializer.h"
#include "Obrentis/containers/ExternalFile.h"
#include "Obrentis/containers/ExternalSerializer.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace obrentis {

void ObrentisCheckConsistencyVisitor::VisitUniqueObject(ObrentisUniqueObject& object, ObjectPath&) {
  if (mTarget) {
    if (&object != mTarget && object.GetId() == mTarget->GetId()) mDuplicate = &object;
  } else if (object.GetId() == mId) {
    ++mCount;
  }
}

void ObrentisCheckConsistencyVisitor::VisitExternalSerializer(ExternalSerializer& member,
                                                              ObjectPath&) {
  if (member.GetId() == mId) ++mCount;
}

// A binary member is matched by its owner's identifier, where the other payload kinds use their
// own.
void ObrentisCheckConsistencyVisitor::VisitBinary(BinarySerializer& member, ObjectPath&) {
  if (member.GetOwnerId() == mId) ++mCount;
}

void ObrentisCheckConsistencyVisitor::VisitExternalFile(ExternalFile& member, ObjectPath&) {
  if (member.GetId() == mId) ++mCount;
}

}  // namespace obrentis
