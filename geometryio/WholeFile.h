#pragma once
// Writing a file in one piece: the bytes go to a file next to the final name,
// which is renamed over it once they are all written, so a failed write never
// leaves a partial file under the final name.
#include <functional>
#include <ostream>
#include <string>

// Calls write on a stream to a new file beside path, then renames that file
// to path. False, with the new file removed and an earlier file at path left
// as it was, when the file cannot be opened, a write fails or the rename fails.
[[nodiscard]] bool WriteWholeFile(const std::string& path, const std::function<void(std::ostream&)>& write);
