#include "tetmesh/core/ScratchStore.h"

#include <algorithm>

namespace tetmesher {

namespace {

constexpr std::align_val_t kAlign{64};

}  // namespace

ScratchStore::~ScratchStore() {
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
      header->touched = std::max(header->touched, bytes);
      kept_.erase(it);
      return block + kHeader;
    }
  }
  // Room for a quarter more: the mesh grows between passes, and the same
  // array of the next pass then finds this block. Pages past the part in
  // use are never touched and cost nothing.
  const std::size_t capacity = bytes + bytes / 4;
  char* block = static_cast<char*>(::operator new(capacity + kHeader, kAlign));
  *reinterpret_cast<Header*>(block) = Header{capacity, bytes};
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
