#pragma once
// The entry points through which the rest of the system reads and writes a
// project: loading an object tree by identifier from a project folder (separated
// documents or one "project.json"), saving a tree into a folder in either layout,
// and the check of a project's "Version" against the library version.
#include <json/value.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Obrentis/base/ObrentisMessage.h"

namespace obrentis {

class ObrentisObject;

// Loads the object with the identifier, and through it the objects it refers to,
// into root. The path is a project folder or a document path; a folder is searched
// (its listing sorted by bytes) for "<id>.json" and else for a "project.json".
// The root takes the caller's board (or keeps its own when the caller's is empty)
// and that board is cleared first. 0 loaded, a positive warning number when
// loaded with a warning, else an error code with its messages on the board.
std::int32_t LoadFromFolderById(ObrentisObject& root, const char* path, const std::string& id,
                                const BoardPtr& board);

// The load proper: makes the cache of the path, finds the identifier (the path's
// stem, or the one object of the root's type when none is given), checks the
// version and loads the root. Messages go only to the given board.
std::int32_t LoadProject(ObrentisObject& root, const char* path, const std::string& id,
                         const BoardPtr& board);

// Saves the tree into the folder: format 0 separated files, 1 one "project.json".
// keepTree names the tree whose objects keep their files when containers clean up;
// null keeps what the saved tree holds. A failed save writes no "project.json",
// and a "project.json" that cannot be replaced stays as it was. Messages go to the
// root's own board.
std::int32_t SaveToFolder(ObrentisObject& root, const char* folder, ObrentisObject* keepTree,
                          std::int32_t format);

// Checks the "Version" of an object document (descending into "attributes")
// against the library version 14.12.0: a higher major version is refused, a
// higher minor one loads with info 200.
std::int32_t CheckProjectVersion(const Json::Value& document, bool isProject,
                                 const BoardPtr& board);

// The identifiers of the object and of every object and payload member below
// it: the names of the documents and payload files a save writes for them.
std::set<std::string> CollectObjectIds(ObrentisObject& object);

// Removes from the folder (separated layout) the files of the identified
// objects that no other document of the folder still names: "<id>.json",
// "<id>.relationships.json", the payload files "<id>.file.<extension>" and the
// temporary files of unfinished writes of those names whose writer is gone.
// A document names an identifier when its text holds it anywhere (a
// relationship, an attribute such as a designation's "GeometryId"); the
// documents of an identified object name others only when that object is kept
// itself. Files that cannot be documents (no regular file, over the document
// limit) name nothing. Links are removed, never followed; folders stay. The
// names of the removed files, in folder order.
std::vector<std::string> RemoveUnnamedDocuments(const std::string& folder, const std::set<std::string>& ids);

}  // namespace obrentis
