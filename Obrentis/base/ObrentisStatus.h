#pragma once
// Status codes of the data-model framework. Every operation that can fail returns
// one of these as a signed 32-bit value: 0 success, the negative error codes below,
// or a positive warning number. Failures are never thrown.
#include <cstdint>
#include <string>
#include <vector>

namespace obrentis {

namespace status {

constexpr std::int32_t Code(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kCannotCreateInlineElement = Code(0x88000001u);
constexpr std::int32_t kUnknownPropertyKind = Code(0x88000002u);
constexpr std::int32_t kEmptyFolderName = Code(0x88000003u);
constexpr std::int32_t kBadPropertyMode = Code(0x88000004u);
constexpr std::int32_t kCannotLoad = Code(0x88000005u);
constexpr std::int32_t kIncorrectSyntax = Code(0x88000006u);
constexpr std::int32_t kNotFound = Code(0x88000007u);
constexpr std::int32_t kCannotCreateFolder = Code(0x88000008u);
constexpr std::int32_t kHigherMajorVersion = Code(0x88000009u);
constexpr std::int32_t kIncorrectVersionFormat = Code(0x8800000au);
constexpr std::int32_t kNothingFound = Code(0x8800000bu);
constexpr std::int32_t kWriteFailed = Code(0x8800000du);
constexpr std::int32_t kTypeMismatch = Code(0x8800000eu);
constexpr std::int32_t kCannotRemove = Code(0x88000012u);
constexpr std::int32_t kCannotCopyPayload = Code(0x88000015u);
constexpr std::int32_t kInvalidId = Code(0x88000017u);

// Message numbers of warnings and infos (positive, so SeverityOfCode reads them as
// warnings when a loader passes one on).
constexpr std::int32_t kWarningUnknownTypeSkipped = 1;
constexpr std::int32_t kWarningPayloadMissing = 2;
constexpr std::int32_t kInfoHigherMinorVersion = 200;
constexpr std::int32_t kInfoUnknownData = 201;

}  // namespace status

// The fixed message texts of the framework, or their leading parts where the
// message goes on with a name, a path or an identifier.
namespace text {

constexpr const char* kCannotLoadJson = "Cannot load json.";
constexpr const char* kUnknownPropertyType = "Unknown property type of ";
constexpr const char* kIn = " in ";
constexpr const char* kFolderNameEmpty = "Folder name cannot be empty.";
constexpr const char* kModeForString = "Mode for string ";
constexpr const char* kModeForUniqueId = "Mode for ObrentisUniqueId ";
constexpr const char* kModeForVersion = "Mode for ObrentisVersion ";
constexpr const char* kCannotLoad = "Cannot load ";
constexpr const char* kIncorrectSyntax = "Incorrect syntax in file ";
constexpr const char* kCannotWrite = "Cannot write ";
constexpr const char* kCannotRemove = "Cannot remove ";
constexpr const char* kInvalidObjectId = "Invalid ObjectId: ";
constexpr const char* kCannotGetObject = "Cannot get object: ";
// After the identifier of a payload (or its owner): the payload file is missing.
constexpr const char* kCannotFindPayload = ": Cannot find ";
constexpr const char* kForwardCheckFailed = "Forward members check failed for ";
constexpr const char* kForwardInternalError =
    "Internal error related to Forward Compatibility. Object file: ";
constexpr const char* kLibraryVersionIs = " that is unknown for ObrentisDataModel library version ";
constexpr const char* kPropertiesUnknown =
    "properties that are unknown for ObrentisDataModel library version ";
constexpr const char* kUnknownDataNotAccessible =
    ". Object has been loaded but unknown data will be not accessible.";
constexpr const char* kUnknownEnumNotAccessible =
    ". Object has been loaded, but unknown data will not be accessible.";

}  // namespace text

// One row of the code table: the code and what it means.
struct StatusCodeRow {
  std::int32_t mCode;
  const char* mMeaning;
};

// The framework's error codes in ascending order of their bits, each with its
// meaning; no other code of the range 0x88000001 to 0x88000017 is used.
const std::vector<StatusCodeRow>& StatusCodeTable();

// The meaning of a code of the table; "" for any other value.
std::string StatusCodeMeaning(std::int32_t code);

}  // namespace obrentis
