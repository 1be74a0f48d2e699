/*
 * Independent byte-wise helpers that test a suffix, lower ASCII letters and split a text at its
 * dots.
 */
#include "Obrentis/base/ObrentisTextHelpers.h"

#include <sstream>

namespace obrentis {

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size test must come before the subtraction below, which is unsigned and would wrap for a
  // suffix longer than the text.
  if (suffix.empty() || suffix.size() > text.size()) return false;
  return text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The explicit std::string selects the other overload; passing the pointer on would make this
// function call itself.
std::string ToLower(const char* text) { return text ? ToLower(std::string(text)) : std::string(); }

std::string ToLower(const std::string& text) {
  // Only ASCII letters: names are compared byte-wise, whatever the locale.
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::vector<std::string> SplitAtDot(const std::string& text) {
  std::vector<std::string> pieces;
  std::istringstream stream(text);
  std::string piece;
  while (std::getline(stream, piece, '.')) pieces.push_back(piece);
  return pieces;
}

}  // namespace obrentis
