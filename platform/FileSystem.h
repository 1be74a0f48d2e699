#pragma once
// File-system calls the helpers need beyond the C++ library.
#include <functional>
#include <string>

namespace platform {

// Deletes a file; true on success. A folder is not deleted.
bool DeleteFile(const std::string& path);

// Value of an environment variable; empty when unset.
std::string GetEnvironment(const char* name);

// Writes a file in one piece. write fills a new file at the temporary name it
// is given (beside path, unique to this call) and returns whether every write
// and the close succeeded; only then is that file renamed over path. Any
// failure removes the temporary file, leaves an earlier file at path exactly as
// it was and returns false.
bool ReplaceFile(const std::string& path, const std::function<bool(const std::string& temporary)>& write);

}  // namespace platform
