#include "Obrentis/base/ObrentisUniqueId.h"

#include <cstdint>
#include <map>

#include "platform/Uuid.h"

namespace obrentis {
namespace {

constexpr std::size_t kIdLength = 36;

// Every deterministic identifier is a front part of this text followed by its tail.
const std::string& ZeroIdText() {
  static const std::string text("00000000-0000-0000-0000-000000000000");
  return text;
}

bool gDeterministicIds = false;

// Per-type counters of the deterministic mode; they live until the process ends
// and only grow, so two runs that create the same objects in the same order make
// the same identifiers.
std::map<std::string, std::int32_t>& TypeCounters() {
  static std::map<std::string, std::int32_t> counters;
  return counters;
}

bool IsIdCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-';
}

}  // namespace

ObrentisUniqueId::ObrentisUniqueId() : std::string(NewObjectId()) {}

ObrentisUniqueId NewRandomId() { return ObrentisUniqueId(platform::NewUuid()); }

ObrentisUniqueId NewDeterministicId(const std::string& typeName) {
  if (!IsValidId(typeName, false)) return NewRandomId();

  std::int32_t& counter = TypeCounters()[typeName];
  const std::int32_t n = counter;
  // Wraps like the 32-bit counter it is, without signed overflow.
  counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(n) + 1u);

  return DeterministicIdText(typeName, n);
}

ObrentisUniqueId DeterministicIdText(const std::string& typeName, std::int32_t number) {
  const std::string digits = std::to_string(number);
  std::string tail = typeName + digits;
  constexpr std::size_t kMaxTail = kIdLength - 2;  // at least two zeros stay in front
  if (tail.size() > kMaxTail) tail = typeName.substr(0, kMaxTail - digits.size()) + digits;
  return ObrentisUniqueId(ZeroIdText().substr(0, kIdLength - tail.size()) + tail);
}

ObrentisUniqueId NewObjectIdForType(const std::string& typeName) {
  return gDeterministicIds ? NewDeterministicId(typeName) : NewRandomId();
}

ObrentisUniqueId NewObjectId() { return NewObjectIdForType("ObrentisUniqueId"); }

void SetDeterministicIds(bool on) { gDeterministicIds = on; }

bool IsValidId(const std::string& id, bool strict) {
  if (id.empty()) return true;
  if (strict && id.size() > kIdLength) return false;
  for (const char c : id) {
    if (!IsIdCharacter(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool SetId(ObrentisUniqueId& target, const std::string& id) {
  if (!IsValidId(id, true)) return false;
  if (static_cast<const std::string*>(&target) != &id) target.assign(id);
  return true;
}

const ObrentisUniqueId& EmptyId() {
  static const ObrentisUniqueId empty{std::string()};
  return empty;
}

}  // namespace obrentis
