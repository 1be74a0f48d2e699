#pragma once
// The version of the data-model library and of the projects and classes it stores.
#include <cstdint>
#include <string>

namespace obrentis {

// A version "major.minor.patch" with the text it was last made from or parsed from.
// A failed Parse leaves the numbers at -1, -1, -1 and the text as it was.
class ObrentisVersion {
 public:
  // 0.0.0 with the text "0.0.0".
  ObrentisVersion();
  // The given numbers with the text made from them, e.g. "14.12.0".
  ObrentisVersion(std::int32_t major, std::int32_t minor, std::int32_t patch);

  // Equal major, minor and patch; the texts are not compared.
  bool operator==(const ObrentisVersion& other) const;
  bool operator!=(const ObrentisVersion& other) const { return !(*this == other); }

  // True when this version is strictly greater: major first, then minor, then patch.
  bool IsNewerThan(const ObrentisVersion& other) const;

  // Reads exactly three '.'-separated decimal numbers into major, minor and patch
  // (leading white space and a sign allowed, reading stops at the first non-digit).
  // The text member is not touched; callers copy the text in on success.
  [[nodiscard]] bool Parse(const std::string& text);

  std::int32_t mMajor;
  std::int32_t mMinor;
  std::int32_t mPatch;
  std::string mText;
};

// The version of this data-model library: 14.12.0.
ObrentisVersion GetLibraryVersion();

}  // namespace obrentis
