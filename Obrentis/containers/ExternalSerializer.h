#pragma once
// A payload written by a writer function that the owner's producer installs (the
// outcome export writes a geometry's shape this way). Without a writer, the
// payload file found at the last load or save is carried into the save folder.
// The payload file is "<id>.file.<extension>": the extension is the one given
// with the writer, or the one that the loaded payload document names, and the
// saved document names it in turn, so a reload finds the file that was written.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Obrentis/containers/ExternalBase.h"
#include "Obrentis/objects/ObrentisObjectVisitor.h"

namespace obrentis {

// Writes the payload at the given path; 0 for success.
using PayloadWriter = std::function<std::int32_t(const char* path)>;

class ExternalSerializer : public ExternalBase {
 public:
  static constexpr PropertyKind kPropertyKind = PropertyKind::ExternalSerializer;
  static constexpr const char* kTypeName = "ExternalSerializer";
  static constexpr const char* kRelationshipName = "files";
  // The extension of a payload that no writer or document named otherwise.
  static constexpr const char* kExtension = "obrentis";

  ExternalSerializer() : ExternalBase(kTypeName) {}
  ExternalSerializer(const ExternalSerializer& other) = default;
  ExternalSerializer& operator=(const ExternalSerializer& other) = default;
  ~ExternalSerializer() override = default;

  std::shared_ptr<ObrentisObject> Clone() const override {
    return std::make_shared<ExternalSerializer>(*this);
  }
  // Due when New, Modified or saving everything: runs the writer with the new
  // payload path, or copies the previous payload file there. The member becomes
  // Saved once its payload is in place (or when there is nothing to write), so a
  // failed writer or copy is tried again by the next save.
  // The walk's visitor call for this payload kind.
  void AcceptPayload(ObrentisObjectVisitor& visitor, ObjectPath& path) override {
    visitor.VisitExternalSerializer(*this, path);
  }
  std::int32_t Save(const PropertyInfo& entry, IObrentisSerializer& serializer, int level,
                    std::int32_t flags, const std::string* ownerPath,
                    ObrentisObject* keepTree) override;

  // "<id>.file.<extension>".
  std::string GetPayloadFileName() const override;
  const char* GetRelationshipName() const override { return kRelationshipName; }
  void SetSourcePath(const std::string&) override {}

  // Marks the member modified, then installs the writer and the extension of
  // the file it writes (a bare name without dot).
  void SetWriter(PayloadWriter writer, const std::string& extension = kExtension);
  bool HasWriter() const { return static_cast<bool>(mWriter); }
  const std::string& GetExtension() const { return mExtension; }

 protected:
  void SetLoadedExtension(const std::string& extension) override { mExtension = extension; }

 private:
  PayloadWriter mWriter;
  std::string mExtension = kExtension;
};

}  // namespace obrentis
