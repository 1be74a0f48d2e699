#include "tetmesh/records/ScratchStore.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "platform/Memory.h"

namespace tetmesher {

namespace {

constexpr std::align_val_t kAlign{64};
// The helper maps a part this large at a time and looks at its stop flag
// in between, so that giving a block back waits for one step at most.
constexpr std::size_t kPrefaultStep = std::size_t{2} << 20;

}  // namespace

struct ScratchStore::Prefault {
  char* block;
  std::atomic<bool> stop{false};
  std::thread helper;
};

void ScratchStore::StartPrefault(char* block, std::size_t from, std::size_t to) {
  if (to < from + kPrefaultBytes) return;
  auto prefault = std::unique_ptr<Prefault>(new (std::nothrow) Prefault);
  if (prefault == nullptr) return;
  prefault->block = block;
  char* const base = block + kHeader;
  Prefault* const p = prefault.get();
  try {
    prefaults_.reserve(prefaults_.size() + 1);
    p->helper = std::thread([p, base, from, to] {
      for (std::size_t end = to; end > from && !p->stop.load(std::memory_order_relaxed);) {
        const std::size_t start = end - std::min(kPrefaultStep, end - from);
        if (!platform::PrefaultPages(base + start, end - start)) break;
        end = start;
      }
    });
  } catch (const std::exception&) {
    return;  // the pages come in as they are written
  }
  prefaults_.push_back(std::move(prefault));
}

void ScratchStore::StopPrefault(char* block) {
  for (auto it = prefaults_.begin(); it != prefaults_.end(); ++it) {
    if ((*it)->block != block) continue;
    (*it)->stop.store(true, std::memory_order_relaxed);
    (*it)->helper.join();
    prefaults_.erase(it);
    return;
  }
}

ScratchStore::ScratchStore() = default;

ScratchStore::~ScratchStore() {
  for (const auto& p : prefaults_) {
    p->stop.store(true, std::memory_order_relaxed);
    p->helper.join();
  }
  for (const auto& [capacity, kept] : kept_) ::operator delete(kept.block, kAlign);
}

void* ScratchStore::Take(std::size_t bytes) {
  if (bytes < kMinBytes) return ::operator new(bytes == 0 ? 1 : bytes, kAlign);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A block much larger than asked for is left for a larger array.
    const auto it = kept_.lower_bound(bytes);
    if (it != kept_.end() && it->first / 2 <= bytes) {
      char* block = it->second.block;
      Header* header = reinterpret_cast<Header*>(block);
      keptBytes_ -= header->touched;
      const std::size_t touched = header->touched;
      header->touched = std::max(header->touched, bytes);
      kept_.erase(it);
      StartPrefault(block, touched, bytes);
      return block + kHeader;
    }
  }
  // Room for a quarter more: the mesh grows between passes, and the same
  // array of the next pass then finds this block. Pages past the part in
  // use are never touched and cost nothing.
  const std::size_t capacity = bytes + bytes / 4;
  char* block = static_cast<char*>(::operator new(capacity + kHeader, kAlign));
  *reinterpret_cast<Header*>(block) = Header{capacity, bytes};
  std::lock_guard<std::mutex> lock(mutex_);
  StartPrefault(block, 0, bytes);
  return block + kHeader;
}

void ScratchStore::Give(void* p, std::size_t bytes) {
  if (p == nullptr) return;
  if (bytes < kMinBytes) {
    ::operator delete(p, kAlign);
    return;
  }
  char* block = static_cast<char*>(p) - kHeader;
  const Header* header = reinterpret_cast<const Header*>(block);
  std::lock_guard<std::mutex> lock(mutex_);
  StopPrefault(block);
  kept_.emplace(header->capacity, Kept{block, ++gives_});
  keptBytes_ += header->touched;
  while (keptBytes_ > kMaxKept) {
    auto oldest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->second.given < oldest->second.given) oldest = it;
    keptBytes_ -= reinterpret_cast<const Header*>(oldest->second.block)->touched;
    ::operator delete(oldest->second.block, kAlign);
    kept_.erase(oldest);
  }
}

std::size_t ScratchStore::KeptBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keptBytes_;
}

}  // namespace tetmesher
