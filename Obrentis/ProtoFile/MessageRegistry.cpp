/*
 * Maps message names to handler lists and numeric type indices to the same entries. Add numbers
 * new names in order of arrival, which Names reports back, while BindFileNames replaces that
 * numbering with a file's own, after which EntryAt resolves the indices found in its records.
 */
#include "Obrentis/ProtoFile/MessageRegistry.h"

namespace hlvn::ProtoFile {

void MessageRegistry::Add(const std::string& name, RecordHandler handler) {
  auto found = mEntries.find(name);
  if (found == mEntries.end()) {
    found = mEntries.emplace(name, Entry()).first;
    found->second.mTypeIndex = static_cast<std::int32_t>(mIndexTable.size());
    // Map nodes do not move when others are inserted, so this pointer stays valid.
    mIndexTable.push_back(&found->second);
  }
  found->second.mHandlers.push_back(std::move(handler));
}

const MessageRegistry::Entry* MessageRegistry::Find(const std::string& name) const {
  const auto found = mEntries.find(name);
  return found == mEntries.end() ? nullptr : &found->second;
}

std::vector<std::string> MessageRegistry::Names() const {
  std::vector<std::string> names(mIndexTable.size());
  for (const auto& [name, entry] : mEntries) {
    if (entry.mTypeIndex >= 0 && static_cast<std::size_t>(entry.mTypeIndex) < names.size())
      names[entry.mTypeIndex] = name;
  }
  return names;
}

void MessageRegistry::BindFileNames(const std::vector<std::string>& names) {
  for (auto& [name, entry] : mEntries) entry.mTypeIndex = -1;
  mIndexTable.assign(names.size(), nullptr);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto found = mEntries.find(names[i]);
    if (found == mEntries.end()) continue;
    mIndexTable[i] = &found->second;
    // For a name listed twice, both positions reach the entry, but mTypeIndex keeps the later one.
    found->second.mTypeIndex = static_cast<std::int32_t>(i);
  }
}

const MessageRegistry::Entry* MessageRegistry::EntryAt(std::uint32_t index) const {
  return index < mIndexTable.size() ? mIndexTable[index] : nullptr;
}

}  // namespace hlvn::ProtoFile
