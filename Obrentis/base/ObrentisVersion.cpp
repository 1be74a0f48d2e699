/*
 * Makes, compares and parses three-part version numbers. The constructors derive the text from the
 * numbers, while Parse changes the numbers alone, after SplitAtDot has cut the text and ReadNumber
 * has converted each piece.
 */
#include "Obrentis/base/ObrentisVersion.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <vector>

#include "Obrentis/base/ObrentisTextHelpers.h"

namespace obrentis {
namespace {

std::string VersionText(std::int32_t major, std::int32_t minor, std::int32_t patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Decimal number at the start of a piece, as a stream reads it: leading white space
// and one sign allowed, stops at the first non-digit; must fit 32 bits.
bool ReadNumber(const std::string& piece, std::int32_t& value) {
  const char* begin = piece.c_str();
  char* end = nullptr;
  // strtol reports overflow through errno and does not reset it on success, so an older ERANGE
  // would otherwise look like a failure of this call.
  errno = 0;
  const long number = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  // Where long has 64 bits, 3000000000 gets through strtol and is refused only here.
  if (number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(number);
  return true;
}

}  // namespace

ObrentisVersion::ObrentisVersion() : ObrentisVersion(0, 0, 0) {}

ObrentisVersion::ObrentisVersion(std::int32_t major, std::int32_t minor, std::int32_t patch)
    : mMajor(major), mMinor(minor), mPatch(patch), mText(VersionText(major, minor, patch)) {}

bool ObrentisVersion::operator==(const ObrentisVersion& other) const {
  return mMajor == other.mMajor && mMinor == other.mMinor && mPatch == other.mPatch;
}

bool ObrentisVersion::IsNewerThan(const ObrentisVersion& other) const {
  // The tuples compare from the left: 14.12.0 is newer than 14.9.5 because 12 > 9 decides before
  // the patch is looked at.
  return std::tie(mMajor, mMinor, mPatch) > std::tie(other.mMajor, other.mMinor, other.mPatch);
}

bool ObrentisVersion::Parse(const std::string& text) {
  const std::vector<std::string> pieces = SplitAtDot(text);
  if (pieces.size() == 3 && ReadNumber(pieces[0], mMajor) && ReadNumber(pieces[1], mMinor) &&
      ReadNumber(pieces[2], mPatch))
    return true;
  // ReadNumber writes straight into the members, so "14.x.0" has already set mMajor to 14 when the
  // second piece fails; the reset keeps such a half-read version from remaining.
  mMajor = mMinor = mPatch = -1;
  return false;
}

ObrentisVersion GetLibraryVersion() { return ObrentisVersion(14, 12, 0); }

}  // namespace obrentis
