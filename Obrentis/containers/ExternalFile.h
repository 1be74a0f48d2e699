#pragma once
// A copy of an outside file taken into the project as "<id>.file" followed by the
// source's extension. After a successful copy, and after a load, the source is
// the payload itself, so later saves copy from the project.
#include <cstdint>
#include <memory>
#include <string>

#include "Obrentis/containers/ExternalBase.h"
#include "Obrentis/objects/ObrentisObjectVisitor.h"

namespace obrentis {

class ExternalFile : public ExternalBase {
 public:
  static constexpr PropertyKind kPropertyKind = PropertyKind::ExternalFile;
  static constexpr const char* kTypeName = "ExternalFile";
  static constexpr const char* kRelationshipName = "externalfiles";

  ExternalFile() : ExternalBase(kTypeName) {}
  ExternalFile(const ExternalFile& other) = default;
  ExternalFile& operator=(const ExternalFile& other) = default;
  ~ExternalFile() override = default;

  // The payload test, and the same source path.
  bool Equals(const ObrentisObject& other) const override;
  std::shared_ptr<ObrentisObject> Clone() const override {
    return std::make_shared<ExternalFile>(*this);
  }
  // Due when New, Modified or saving everything: copies the source to the payload
  // path. A missing source writes nothing and leaves the member Saved; a failed
  // copy gives 0x88000015 and leaves the state and source as they were.
  // The walk's visitor call for this payload kind.
  void AcceptPayload(ObrentisObjectVisitor& visitor, ObjectPath& path) override {
    visitor.VisitExternalFile(*this, path);
  }
  std::int32_t Save(const PropertyInfo& entry, IObrentisSerializer& serializer, int level,
                    std::int32_t flags, const std::string* ownerPath,
                    ObrentisObject* keepTree) override;

  // "<id>.file" followed by the source's extension with its dot.
  std::string GetPayloadFileName() const override;
  const char* GetRelationshipName() const override { return kRelationshipName; }
  void SetSourcePath(const std::string& path) override { mSourcePath = path; }
  const std::string& GetSourcePath() const { return mSourcePath; }
  // The source's extension, with its dot or without it.
  std::string GetSourceExtension(bool keepDot) const;

 private:
  std::string mSourcePath;
};

}  // namespace obrentis
