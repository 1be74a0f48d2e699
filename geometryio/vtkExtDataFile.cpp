#include "geometryio/vtkExtDataFile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <minizip/zip.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLImageDataWriter.h>
#include <vtkXMLPolyDataWriter.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include "appbase/PathUtils.h"
#include "geometryio/TaskPool.h"
#include "geometryio/vtkExtDataObject.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace {

// Mutex, condition and pending count: every finishing task decrements the
// count under the mutex and signals once; the waiter re-checks after waking.
struct Completion {
  explicit Completion(int pending) : count(pending) {}
  void Done() {
    std::lock_guard<std::mutex> lock(mutex);
    --count;
    signal.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    signal.wait(lock, [this] { return count <= 0; });
  }
  std::mutex mutex;
  std::condition_variable signal;
  int count;
};

// Decrements the completion when the scope ends, also on an exception.
struct DoneOnExit {
  Completion& completion;
  ~DoneOnExit() { completion.Done(); }
};

// State shared by the tasks of one save.
struct SaveState {
  std::mutex queueMutex;
  std::deque<std::pair<std::string, std::string>> queue;  // {entry name, temporary path}
  std::atomic<bool> dispatching{true};
  std::atomic<bool> failed{false};
  std::mutex writtenMutex;
  std::vector<std::string> written;  // every temporary file a member writer made
};

template <class Writer, class Data>
bool WriteXml(Data* data, const std::string& path) {
  vtkNew<Writer> writer;
  writer->SetInputData(data);
  writer->SetFileName(path.c_str());
  return writer->Write() == 1;
}

// Writes the member's file; the entry name, or "" for a class without a file
// form or an empty byte object. Sets failed when a file could not be written.
std::string WriteMember(const std::string& folder, const std::string& name, vtkObject* object, SaveState& state,
                        std::string& path) {
  std::string fileName;
  if (auto* grid = vtkUnstructuredGrid::SafeDownCast(object)) {
    fileName = name + ".vtu";
    path = JoinPath(folder, fileName);
    if (!WriteXml<vtkXMLUnstructuredGridWriter>(grid, path)) state.failed = true;
  } else if (auto* poly = vtkPolyData::SafeDownCast(object)) {
    fileName = name + ".vtp";
    path = JoinPath(folder, fileName);
    if (!WriteXml<vtkXMLPolyDataWriter>(poly, path)) state.failed = true;
  } else if (auto* image = vtkImageData::SafeDownCast(object)) {
    fileName = name + ".vti";
    path = JoinPath(folder, fileName);
    if (!WriteXml<vtkXMLImageDataWriter>(image, path)) state.failed = true;
  } else if (auto* bytes = vtkExtDataObject::SafeDownCast(object)) {
    if (bytes->GetData().empty()) return std::string();
    fileName = name + ".data";
    path = JoinPath(folder, fileName);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(bytes->GetData().data(), static_cast<std::streamsize>(bytes->GetData().size()));
    if (!file) state.failed = true;
  } else {
    return std::string();
  }
  {
    std::lock_guard<std::mutex> lock(state.writtenMutex);
    state.written.push_back(path);
  }
  return fileName;
}

bool ReadWhole(const std::string& path, std::vector<char>& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

// Adds the bytes as a deflate entry (level 1) with zero dates and attributes.
bool AddEntry(zipFile zip, const std::string& name, const std::vector<char>& bytes) {
  zip_fileinfo info = {};
  if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1,
                            bytes.size() >= 0xffffffffu ? 1 : 0) != ZIP_OK) {
    return false;
  }
  const bool written = zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
  const bool closed = zipCloseFileInZip(zip) == ZIP_OK;
  return written && closed;
}

// Dispatcher: one writer task per member, in name order; returns when every
// writer has finished and the zipper may stop once the queue is empty.
void DispatchWriters(task::base_pool& pool, const std::shared_ptr<SaveState>& state, const std::string& folder,
                     const std::map<std::string, vtkSmartPointer<vtkObject>>& members, IDataFileProgress* progress) {
  Completion writers(static_cast<int>(members.size()));
  int submitted = 0;
  try {
    for (const auto& [name, object] : members) {
      vtkSmartPointer<vtkObject> held = object;
      pool.Submit([state, &writers, folder, name = name, held, progress]() {
        DoneOnExit writerExit{writers};
        std::string path;
        std::string fileName;
        try {
          fileName = WriteMember(folder, name, held, *state, path);
        } catch (...) {
          // The pool drops what a task throws: a member that could not be
          // written fails the save here, or the archive would lack it unnoticed.
          state->failed = true;
          fileName.clear();
        }
        if (progress) progress->Advance();
        std::lock_guard<std::mutex> lock(state->queueMutex);
        state->queue.emplace_back(fileName, fileName.empty() ? std::string() : path);
      });
      ++submitted;
    }
  } catch (...) {
    state->failed = true;
  }
  // Members never submitted count as done.
  for (int i = submitted; i < static_cast<int>(members.size()); ++i) writers.Done();
  writers.Wait();
  std::lock_guard<std::mutex> lock(state->queueMutex);
  state->dispatching = false;
}

// Zipper: packs the newest finished file first while writers still run, and
// deletes each file once it is in the archive.
void PackFinishedFiles(SaveState& state, const std::string& outputPath, IDataFileProgress* progress) {
  zipFile zip = zipOpen64(outputPath.c_str(), APPEND_STATUS_CREATE);
  if (!zip) {
    state.failed = true;
    return;
  }
  try {
    bool loop = true;
    while (loop) {
      std::pair<std::string, std::string> item;
      {
        std::lock_guard<std::mutex> lock(state.queueMutex);
        if (!state.queue.empty()) {
          item = std::move(state.queue.back());
          state.queue.pop_back();
        }
        loop = state.dispatching || !state.queue.empty();
      }
      if (!item.first.empty() && !item.second.empty()) {
        std::vector<char> bytes;
        if (ReadWhole(item.second, bytes) && !bytes.empty() && AddEntry(zip, item.first, bytes)) {
          DeleteFileAt(item.second);
        } else {
          state.failed = true;
        }
        if (progress) progress->Advance();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  } catch (...) {
    state.failed = true;
  }
  if (zipClose(zip, nullptr) != ZIP_OK) state.failed = true;
}

// Files that did not reach the archive are removed, and the staging folder with
// them once it is empty.
void RemoveLeftovers(SaveState& state, const std::string& folder) {
  std::lock_guard<std::mutex> lock(state.writtenMutex);
  // Tidying of the save's own staging files; the save's result does not turn on it.
  for (const std::string& path : state.written) static_cast<void>(platform::RemoveFileOrEmptyFolder(path));
  static_cast<void>(platform::RemoveFileOrEmptyFolder(folder));  // removes only an empty folder
}

}  // namespace

bool vtkExtDataFile::AddDataObject(const std::string& name, vtkObject* object) {
  if (!object) return false;
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos) {
    return false;
  }
  mMembers[name] = object;
  return true;
}

vtkObject* vtkExtDataFile::GetMember(const std::string& name) const {
  const auto it = mMembers.find(name);
  return it == mMembers.end() ? nullptr : it->second.Get();
}

std::string vtkExtDataFile::StagingFolderPrefix() {
  return GetTempFolder() + "/tovrane-" + std::to_string(static_cast<long long>(platform::ProcessId())) + "-";
}

bool vtkExtDataFile::Save(const std::string& outputPath) {
  // The archive is packed into a temporary file beside the path, so a link
  // planted at the path is replaced and never written through.
  return platform::ReplaceFile(outputPath, [this](const std::string& temporary) { return SaveTo(temporary); });
}

bool vtkExtDataFile::SaveTo(const std::string& outputPath) {
  // A folder of this save's own: a name in a shared temporary folder that
  // someone else made (or linked elsewhere) is never written into.
  const std::string folder = platform::CreateUniqueFolder(StagingFolderPrefix());
  if (folder.empty()) return false;
  auto state = std::make_shared<SaveState>();
  std::unique_ptr<task::dynamic_pool> ownPool;
  task::base_pool* pool = mPool;
  if (!pool) {
    ownPool = std::make_unique<task::dynamic_pool>(0);
    pool = ownPool.get();
  }
  Completion done(2);
  if (mProgress) {
    mProgress->Reset();
    mProgress->SetTotal(2 * static_cast<std::int64_t>(mMembers.size()));
  }
  IDataFileProgress* progress = mProgress;
  state->dispatching = true;

  auto members = mMembers;
  pool->Submit([state, &done, pool, folder, members, progress]() {
    DoneOnExit exit{done};
    DispatchWriters(*pool, state, folder, members, progress);
  });
  pool->Submit([state, &done, outputPath, progress]() {
    DoneOnExit exit{done};
    PackFinishedFiles(*state, outputPath, progress);
  });
  done.Wait();
  ownPool.reset();

  RemoveLeftovers(*state, folder);
  std::ifstream check(outputPath, std::ios::binary);
  return static_cast<bool>(check) && !state->failed;
}
