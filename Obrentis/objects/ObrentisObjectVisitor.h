#pragma once
// The walk over an object tree: VisitObjectTree calls the visitor for every object
// (and first, for unique objects, VisitUniqueObject), then descends unless the
// visitor is done; payload members get their own calls. The path holds the objects
// from the start of the walk down to the owner of the member being visited.
// The interface names the object classes only by reference, so the object base
// can include it without the visitor depending on the objects.
#include <deque>

namespace obrentis {

class ObrentisObject;
class ObrentisUniqueObject;
class ExternalSerializer;
class BinarySerializer;
class ExternalFile;

// The objects from the start of a walk down to the current one.
using ObjectPath = std::deque<ObrentisObject*>;

class ObrentisObjectVisitor {
 public:
  virtual ~ObrentisObjectVisitor() = default;
  virtual void VisitObject(ObrentisObject& object, ObjectPath& path) = 0;
  virtual void VisitUniqueObject(ObrentisUniqueObject& object, ObjectPath& path) = 0;
  virtual void VisitExternalSerializer(ExternalSerializer& member, ObjectPath& path) = 0;
  virtual void VisitBinary(BinarySerializer& member, ObjectPath& path) = 0;
  virtual void VisitExternalFile(ExternalFile& member, ObjectPath& path) = 0;
  // Asked after each object's visit; true stops the descent into that object.
  virtual bool IsDone() const = 0;
};

}  // namespace obrentis
