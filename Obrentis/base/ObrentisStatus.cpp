/*
 * Keeps one table that pairs each error code with a fixed meaning, and looks a code up by scanning
 * that table from the front.
 */
#include "Obrentis/base/ObrentisStatus.h"

namespace obrentis {

const std::vector<StatusCodeRow>& StatusCodeTable() {
  // The static table is built on the first call and lives until the process ends, so callers may
  // hold on to the returned reference. The lookup does not depend on the order of the rows, but
  // the header promises ascending codes, so a new row belongs at its sorted place.
  static const std::vector<StatusCodeRow> table = {
      {status::kCannotCreateInlineElement,
       "an element of an inline array could not be created by its type name"},
      {status::kUnknownPropertyKind, "a property-table entry has a kind outside 1 to 22"},
      {status::kEmptyFolderName, "save with an empty folder name"},
      {status::kBadPropertyMode, "a String, UniqueId or Version entry has a mode other than 0"},
      {status::kCannotLoad, "a file or document could not be read or parsed"},
      {status::kIncorrectSyntax, "a document has not the expected structure"},
      {status::kNotFound, "a file, folder or object was not found, or a path is empty"},
      {status::kCannotCreateFolder, "the save folder could not be created"},
      {status::kHigherMajorVersion, "the project was saved by a library with a higher major version"},
      {status::kIncorrectVersionFormat, "the project's version text is not major.minor.patch"},
      {status::kNothingFound, "nothing was found or there is nothing to write"},
      {status::kWriteFailed, "writing the saved documents failed"},
      {status::kTypeMismatch, "a related object does not fit, or forward data could not be kept"},
      {status::kCannotRemove,
       "a relationships document left without relationships could not be deleted"},
      {status::kCannotCopyPayload, "a payload file could not be copied into the save folder"},
      {status::kInvalidId, "an identifier is empty, invalid or unknown"},
  };
  return table;
}

// Success (0) and the positive message numbers have no row, so kWarningPayloadMissing (2), for
// example, gives "" just like an unknown code.
std::string StatusCodeMeaning(std::int32_t code) {
  for (const StatusCodeRow& row : StatusCodeTable()) {
    if (row.mCode == code) return row.mMeaning;
  }
  return std::string();
}

}  // namespace obrentis
