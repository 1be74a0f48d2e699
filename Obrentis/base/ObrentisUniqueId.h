#pragma once
// Identifiers of data-model objects: making them (random, or reproducible in the
// deterministic mode) and checking them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace obrentis {

// The identifier of a data-model object, held as a byte string. A valid identifier
// is empty (no object) or made of A-Z, a-z, 0-9 and '-', at most 36 characters.
//
// A default-made identifier is a new one (NewObjectId), so in the deterministic mode
// every default-made value advances the counter of "ObrentisUniqueId". Copies and
// moves never draw a new identifier. Texts become identifiers only explicitly; use
// SetId to take a text that has not been checked yet.
class ObrentisUniqueId : public std::string {
 public:
  ObrentisUniqueId();
  explicit ObrentisUniqueId(const std::string& text) : std::string(text) {}
  explicit ObrentisUniqueId(std::string&& text) : std::string(std::move(text)) {}
  explicit ObrentisUniqueId(const char* text) : std::string(text ? text : "") {}
};

// A new random identifier: the operating system's UUID in its canonical
// 8-4-4-4-12 form, lower case, 36 characters.
ObrentisUniqueId NewRandomId();

// The next reproducible identifier for a type name: the front of
// "00000000-0000-0000-0000-000000000000" followed by the type name and the
// type name's counter, 36 characters in all. A type name that is not
// identifier-like (lax check) gets a random identifier and counts nothing.
ObrentisUniqueId NewDeterministicId(const std::string& typeName);

// The reproducible identifier of a type name with a given counter value, as
// NewDeterministicId makes it; counts nothing.
ObrentisUniqueId DeterministicIdText(const std::string& typeName, std::int32_t number);

// NewDeterministicId of the type name in the deterministic mode, else NewRandomId.
ObrentisUniqueId NewObjectIdForType(const std::string& typeName);

// NewObjectIdForType with the type name "ObrentisUniqueId": the identifier that a
// default-made ObrentisUniqueId receives.
ObrentisUniqueId NewObjectId();

// Switches the process-wide deterministic mode on or off (off at start).
void SetDeterministicIds(bool on);

// True for the empty identifier and for texts of A-Z, a-z, 0-9 and '-'; the strict
// check also refuses more than 36 characters.
bool IsValidId(const std::string& id, bool strict = true);

// Copies the identifier into the target when it passes the strict check and returns
// true; otherwise returns false and leaves the target unchanged.
bool SetId(ObrentisUniqueId& target, const std::string& id);

// The process-wide empty identifier.
const ObrentisUniqueId& EmptyId();

}  // namespace obrentis

namespace std {
template <>
struct hash<obrentis::ObrentisUniqueId> {
  size_t operator()(const obrentis::ObrentisUniqueId& id) const noexcept {
    return hash<string>()(id);
  }
};
}  // namespace std
