#pragma once
// Answers whether an identifier occurs in a tree: with a target, whether another
// object than the target carries the target's identifier (the duplicate); without
// one, how often objects and payload members carry the identifier looked for.
#include <cstdint>
#include <string>

#include "Obrentis/objects/ObrentisObjectVisitor.h"

namespace obrentis {

class ObrentisCheckConsistencyVisitor : public ObrentisObjectVisitor {
 public:
  ObrentisCheckConsistencyVisitor(std::string id, ObrentisUniqueObject* target)
      : mId(std::move(id)), mTarget(target) {}

  void VisitObject(ObrentisObject&, ObjectPath&) override {}
  void VisitUniqueObject(ObrentisUniqueObject& object, ObjectPath& path) override;
  void VisitExternalSerializer(ExternalSerializer& member, ObjectPath& path) override;
  void VisitBinary(BinarySerializer& member, ObjectPath& path) override;
  void VisitExternalFile(ExternalFile& member, ObjectPath& path) override;
  // A duplicate was found, or the count passed 1.
  bool IsDone() const override { return mDuplicate != nullptr || mCount > 1; }

  ObrentisUniqueObject* GetDuplicate() const { return mDuplicate; }
  std::int32_t GetCount() const { return mCount; }

 private:
  std::string mId;
  ObrentisUniqueObject* mTarget = nullptr;
  ObrentisUniqueObject* mDuplicate = nullptr;
  std::int32_t mCount = 0;
};

}  // namespace obrentis
