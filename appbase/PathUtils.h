#pragma once
// Path, file and temporary-folder helpers on narrow path strings.
//
// Both '/' and '\' are accepted as separators on input; the separator the
// helpers write is the native one, '/'. None of them throws for an ordinary
// failure: each answers with false, an empty text or the input unchanged.
#include <string>

// The separator the helpers write.
const std::string& SlashText();
// The foreign separator accepted on input.
const std::string& BackslashText();

// True when the path names an existing entry that is not a folder
// (platform::FileExists) and that can be opened for reading.
bool FileExists(const std::string& path);
// Deletes a file; non-zero on success, 0 on failure.
int DeleteFileAt(const std::string& path);
std::string ToUpperCopy(const std::string& text);
// Copy with every separator replaced by the native one. (Named after the
// separator of the platform the helpers first ran on.)
std::string ToBackslashes(const std::string& path);
std::string ToBackslashPath(const std::string& path, bool collapse);
// Resolves ".." components: "a/../b" gives "b", "a/b/.." gives "a/"; a
// leading ".." that cannot be resolved is kept. "." components are dropped
// first ("a/./../b" gives "b", "./.." gives "../"). A path without ".."
// comes back unchanged.
std::string CollapseDotDot(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);
std::string ParentFolder(const std::string& path, bool collapse);
// True when the last component's text from its last '.' begins with the
// extension (case-insensitive; a missing leading '.' is added).
bool HasExtension(const std::string& path, const std::string& extension);
// The path without the extension of its last component.
std::string StripExtension(const std::string& path);
// Creates the folder with all missing parents and tells whether it exists.
bool IsFolder(const std::string& path);
std::string AbsolutePath(const std::string& path);
// TEMP, TMP, TMPDIR, then "/tmp" when present, then ".".
std::string GetTempFolder();
