#pragma once
// A zip bundle of named VTK data objects: every member is written to a
// temporary file in its VTK XML form (raw bytes for a vtkExtDataObject) by its
// own task, while a zipper task packs the finished files into the archive.
#include <cstdint>
#include <map>
#include <string>

#include <vtkSmartPointer.h>

class vtkObject;

namespace task {
class base_pool;
}

// Progress of a save: reset, total = twice the member count, one step per
// written member and one per packed file.
class IDataFileProgress {
 public:
  virtual ~IDataFileProgress() = default;
  virtual void Reset() = 0;
  virtual void SetTotal(std::int64_t total) = 0;
  virtual void Advance() = 0;
};

class vtkExtDataFile {
 public:
  vtkExtDataFile() = default;
  virtual ~vtkExtDataFile() = default;
  vtkExtDataFile(const vtkExtDataFile&) = delete;
  vtkExtDataFile& operator=(const vtkExtDataFile&) = delete;

  // Stores the object under the name, releasing an earlier one of that name.
  // A null object is ignored; a name holding a path separator or ".." is
  // refused (the name becomes a file name in the temporary folder). Returns
  // whether the object was stored.
  bool AddDataObject(const std::string& name, vtkObject* object);
  // Writes the archive anew at the path (beside it, then renamed over it). True when every member of a known
  // class reached the archive (an empty byte object has no entry and is no
  // failure) and the archive can be opened for reading afterwards.
  [[nodiscard]] bool Save(const std::string& outputPath);

  void SetPool(task::base_pool* pool) { mPool = pool; }
  void SetProgress(IDataFileProgress* progress) { mProgress = progress; }
  std::size_t GetMemberCount() const { return mMembers.size(); }
  vtkObject* GetMember(const std::string& name) const;

  // Beginning of the staging folders' names: GetTempFolder() + "/tovrane-" +
  // process id + "-". Each save stages its member files in a folder of its
  // own, made exclusively with mode 0700 (six random characters follow the
  // prefix), and removes it at the end.
  static std::string StagingFolderPrefix();

 private:
  // Save's work: the archive written at a path of its own.
  [[nodiscard]] bool SaveTo(const std::string& outputPath);

  IDataFileProgress* mProgress = nullptr;
  task::base_pool* mPool = nullptr;
  std::map<std::string, vtkSmartPointer<vtkObject>> mMembers;
};
