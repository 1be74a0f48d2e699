#pragma once
// Raw numbers of a data-model object (the values of a mesh field), held in memory
// and written as a headerless little-endian file "<owner id>.file.obr" in the
// save folder. The owner refers to the file by name in an ordinary attribute.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Obrentis/objects/ObrentisObject.h"
#include "Obrentis/objects/ObrentisObjectVisitor.h"

namespace obrentis {

class BinarySerializer : public ObrentisObject {
 public:
  static constexpr PropertyKind kPropertyKind = PropertyKind::Binary;
  static constexpr const char* kTypeName = "BinarySerializer";
  static constexpr const char* kPayloadSuffix = ".file.obr";

  // Empty values; the owner identifier is a new identifier for "BinarySerializer".
  BinarySerializer();
  BinarySerializer(const BinarySerializer& other) = default;
  BinarySerializer& operator=(const BinarySerializer& other) = default;
  ~BinarySerializer() override = default;

  // Writes the doubles, else the integers, else carries the previous payload file
  // over; the member becomes Saved once the payload is in place. A failed write
  // gives 0x8800000d "Cannot write " + path, a failed copy 0x88000015; either
  // leaves the payload path and the state as they were.
  // The walk's visitor call for this payload kind.
  void AcceptPayload(ObrentisObjectVisitor& visitor, ObjectPath& path) override {
    visitor.VisitBinary(*this, path);
  }
  std::int32_t Save(const PropertyInfo& entry, IObrentisSerializer& serializer, int level,
                    std::int32_t flags, const std::string* ownerPath,
                    ObrentisObject* keepTree) override;
  // Takes the payload file named by the attribute text in the cache's folder; the
  // values are not read. A name that is not a bare name gives 0x88000006 (the
  // caller posts the message); a missing file gives warning 2 and the load goes on.
  std::int32_t LoadFromJson(ObrentisCache& cache, const Json::Value& value,
                            const BoardPtr& board) override;

  // Named after the owner (its identifier, "" for an owner without one) and saved;
  // the owner then records the attribute that names the payload file ("" when
  // there is none).
  std::int32_t SavePayload(ObrentisObject& owner, const PropertyInfo& entry,
                           IObrentisSerializer& serializer, int level, std::int32_t flags,
                           const std::string* ownerPath, ObrentisObject* keepTree) override;
  // Loads from the owner's attribute of the entry's name; incorrect syntax is
  // posted with the owner's document path.
  std::int32_t LoadPayload(ObrentisObject& owner, ObrentisCache& cache,
                           const Json::Value& attributes, const PropertyInfo& entry,
                           const std::string& ownerPath, const BoardPtr& board) override;
  // Names the payload after its owner; the previous owner is remembered unless
  // the member is New.
  void SetOwnerId(const std::string& id);

  std::vector<double>& GetDoubles() { return mDoubles; }
  const std::vector<double>& GetDoubles() const { return mDoubles; }
  std::vector<std::int32_t>& GetIntegers() { return mIntegers; }
  const std::vector<std::int32_t>& GetIntegers() const { return mIntegers; }
  const std::string& GetOwnerId() const { return mOwnerId; }
  const std::string& GetPreviousOwnerId() const { return mPreviousOwnerId; }
  const std::string& GetPayloadPath() const { return mPayloadPath; }

 private:
  std::vector<double> mDoubles;
  std::vector<std::int32_t> mIntegers;
  std::string mOwnerId;
  std::string mPreviousOwnerId;
  std::string mPayloadPath;
};

// Write the values as they lie in memory (little-endian on this system), through
// the document write helper. 0x8800000b for an empty vector, 0x8800000d when the
// file cannot be written.
std::int32_t WriteFloat64Payload(const std::vector<double>& values, const std::string& path);
std::int32_t WriteInt32Payload(const std::vector<std::int32_t>& values, const std::string& path);

}  // namespace obrentis
