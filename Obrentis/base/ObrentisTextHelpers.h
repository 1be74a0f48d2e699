#pragma once
// Small text helpers of the data-model framework.
#include <string>
#include <vector>

namespace obrentis {

// True when the text ends with the suffix byte for byte; false for an empty suffix
// and for a suffix longer than the text.
bool EndsWith(const std::string& text, const std::string& suffix);

// A copy in which A-Z become a-z; every other byte stays. A null pointer gives "".
std::string ToLower(const char* text);
std::string ToLower(const std::string& text);

// The pieces between the dots, read the way a stream is read up to each '.':
// "a..b" gives a, "" and b; a final dot adds no empty piece; "" gives no piece.
std::vector<std::string> SplitAtDot(const std::string& text);

}  // namespace obrentis
