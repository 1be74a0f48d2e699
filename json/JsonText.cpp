#include "json/JsonText.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace {

std::atomic<bool> gQuotePlaceholderSeen{false};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Digits of an escape are not validated; anything that is not a hexadecimal
// digit counts as zero.
unsigned HexValue(char c) {
  if (IsDigit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

unsigned HexQuad(std::string_view text, std::size_t at) {
  return (HexValue(text[at]) << 12) | (HexValue(text[at + 1]) << 8) |
         (HexValue(text[at + 2]) << 4) | HexValue(text[at + 3]);
}

void AppendUtf8(unsigned codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// Copies a comment's bytes into a run, keeping '#' from ending the run early.
void AppendCommentBytes(std::string_view bytes, std::string& out) {
  for (char c : bytes) out.push_back(c == '#' ? kJsonHashPlaceholder : c);
}

// Index of the quotation mark that closes the literal opened at `open`, or -1
// when the text ends or a zero byte comes first.
std::ptrdiff_t SkipLiteral(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '"') return static_cast<std::ptrdiff_t>(i);
    if (text[i] == '\0') return -1;
  }
  return -1;
}

// Index of the '#' that closes the comment run opened at `open`, or -1.
std::ptrdiff_t SkipRun(std::string_view text, std::size_t open) {
  const std::size_t close = text.find('#', open + 1);
  return close == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(close);
}

// Index of the bracket that matches the one at `open`, counting only brackets
// of its own kind; literals and comment runs inside are skipped.
std::ptrdiff_t SkipBracket(std::string_view text, std::size_t open) {
  const char opening = text[open];
  const char closing = opening == '[' ? ']' : '}';
  long depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return -1;
    if (c == '"' || c == '#') {
      const std::ptrdiff_t end = c == '"' ? SkipLiteral(text, i) : SkipRun(text, i);
      if (end < 0) return -1;
      i = static_cast<std::size_t>(end);
    } else if (c == opening) {
      ++depth;
    } else if (c == closing && --depth == 0) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

// The bracket closing the one at `open`, from the pair table when there is
// one; -1 when none closes it inside the text.
std::ptrdiff_t SkipBracket(std::string_view text, std::size_t open, const std::uint32_t* spans) {
  if (!spans) return SkipBracket(text, open);
  const std::size_t span = spans[open];
  if (span == 0 || open + span >= text.size()) return -1;
  return static_cast<std::ptrdiff_t>(open + span);
}

std::ptrdiff_t FindTopLevel(std::string_view text, std::size_t pos, char stop, const std::uint32_t* spans) {
  for (std::size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (c == stop) return static_cast<std::ptrdiff_t>(i);
    std::ptrdiff_t end = 0;
    switch (c) {
      case '"': end = SkipLiteral(text, i); break;
      case '#': end = SkipRun(text, i); break;
      case '[':
      case '{': end = SkipBracket(text, i, spans); break;
      case ']':
      case '}': return -1;
      default: continue;
    }
    if (end < 0) return -1;
    i = static_cast<std::size_t>(end);
  }
  return -1;
}

}  // namespace

const std::string& JsonTrueText() {
  static const std::string text("true");
  return text;
}
const std::string& JsonFalseText() {
  static const std::string text("false");
  return text;
}
const std::string& JsonNullText() {
  static const std::string text("null");
  return text;
}
const std::string& JsonEmptyString() {
  static const std::string text;
  return text;
}
const std::string& JsonNewlineText() {
  static const std::string text("\n");
  return text;
}
const std::string& JsonLineCommentText() {
  static const std::string text("//");
  return text;
}

std::string JsonIndentText(int level) {
  // Runs up to 15 levels are cut from one cached text.
  static const std::string runs(15, '\t');
  if (level <= 0) return std::string();
  if (level <= 15) return runs.substr(0, static_cast<std::size_t>(level));
  return std::string(static_cast<std::size_t>(level), '\t');
}

bool JsonQuotePlaceholderSeen() { return gQuotePlaceholderSeen.load(std::memory_order_relaxed); }

std::string JsonStripText(std::string_view text, bool* controlInString) {
  if (controlInString) *controlInString = false;
  std::string out;
  out.reserve(text.size() + 1);
  const std::size_t n = text.size();
  std::size_t i = 0;
  if (n >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;  // UTF-8 byte-order mark

  while (i < n) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '"') {
      // A string literal is copied whole; an escaped quotation mark becomes
      // the placeholder so that scanners can skip literals by their quotes.
      out.push_back('"');
      ++i;
      for (;;) {
        if (i >= n) return out;  // the input ended inside the literal
        const char b = text[i];
        // A raw control byte is not JSON, and a raw byte 1 would pass for
        // the placeholder of an escaped quotation mark: the text ends here.
        const bool control = static_cast<unsigned char>(b) < 0x20 ||
                             (b == '\\' && i + 1 < n && static_cast<unsigned char>(text[i + 1]) < 0x20);
        if (control) {
          if (controlInString) *controlInString = true;
          return out;
        }
        if (b == '\\') {
          if (i + 1 >= n) {
            out.push_back('\\');
            return out;
          }
          out.push_back('\\');
          if (text[i + 1] == '"') {
            out.push_back(kJsonQuotePlaceholder);
            gQuotePlaceholderSeen.store(true, std::memory_order_relaxed);
          } else {
            out.push_back(text[i + 1]);
          }
          i += 2;
          continue;
        }
        out.push_back(b);
        ++i;
        if (b == '"') break;
      }
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      const std::size_t stop = close == std::string_view::npos ? n : close;
      out.push_back('#');
      AppendCommentBytes(text.substr(i + 2, stop - (i + 2)), out);
      out.push_back('#');
      i = close == std::string_view::npos ? n : close + 2;
      continue;
    }
    if (c == '#' || (c == '/' && i + 1 < n && text[i + 1] == '/')) {
      const std::size_t start = i + (c == '#' ? 1 : 2);
      const std::size_t lineEnd = text.find('\n', start);
      std::size_t stop = lineEnd == std::string_view::npos ? n : lineEnd;
      if (stop > start && text[stop - 1] == '\r') --stop;  // CR of a CR LF line end
      out.push_back('#');
      AppendCommentBytes(text.substr(start, stop - start), out);
      out.push_back('#');
      i = lineEnd == std::string_view::npos ? n : lineEnd + 1;
      continue;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u > 0x7E) return out;
    out.push_back(c);
    ++i;
  }
  return out;
}

char* JsonStripText(const char* text, std::size_t length, std::size_t* preparedLength) {
  const std::string prepared = JsonStripText(std::string_view(text ? text : "", text ? length : 0));
  // A '#' comment cut off by the end of the input gains its closing mark, so
  // the prepared text can be one byte longer than the input.
  char* buffer = new char[prepared.size() + 1];
  std::memcpy(buffer, prepared.data(), prepared.size());
  buffer[prepared.size()] = '\0';
  if (preparedLength) *preparedLength = prepared.size();
  return buffer;
}

void JsonFreeBuffer(char** buffer) {
  if (!buffer) return;
  delete[] *buffer;
  *buffer = nullptr;
}

std::string JsonUnescape(std::string_view text, bool* sawBackslash) {
  std::string out;
  out.reserve(text.size());
  bool met = false;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    met = true;
    if (i + 1 >= n) break;  // a backslash at the very end is dropped
    const char e = text[i + 1];
    // Number of characters an escape with digits needs after its letter.
    std::size_t digits = 0;
    if (IsOctalDigit(e)) digits = 2;  // the letter is the first of three octal digits
    else if (e == 'x') digits = 2;
    else if (e == 'u') digits = 4;
    if (digits && i + 2 + digits > n) {
      // Cut short by the end of the text: a zero byte, then the rest as it is.
      out.push_back('\0');
      out.append(text.substr(i + 2));
      break;
    }
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case kJsonQuotePlaceholder: out.push_back('"'); break;
      case 'x':
        out.push_back(static_cast<char>((HexValue(text[i + 2]) << 4) | HexValue(text[i + 3])));
        break;
      case 'u': {
        unsigned unit = HexQuad(text, i + 2);
        std::size_t used = 6;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 12 <= n && text[i + 6] == '\\' &&
            text[i + 7] == 'u') {
          const unsigned low = HexQuad(text, i + 8);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            used = 12;
          }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;  // unpaired surrogate
        AppendUtf8(unit, out);
        i += used;
        continue;
      }
      default:
        if (IsOctalDigit(e)) {
          const unsigned value = (static_cast<unsigned>(e - '0') << 6) +
                                 (static_cast<unsigned>(text[i + 2] - '0') << 3) +
                                 static_cast<unsigned>(text[i + 3] - '0');
          out.push_back(static_cast<char>(value & 0xFF));
          i += 4;
          continue;
        }
        out.push_back(e);  // '/', '\\', '"' and any other character stand for themselves
        break;
    }
    i += e == 'x' ? 4 : 2;
  }
  if (sawBackslash) *sawBackslash = met;
  return out;
}

void JsonEscapeString(std::string_view text, bool escape, std::string& out) {
  if (!escape) {
    out.append(text);
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '/': out += "\\/"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xF]);
        } else {
          out.push_back(c);  // printable ASCII and the bytes of UTF-8 sequences
        }
    }
  }
}

bool JsonIsNumeric(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return false;
  std::size_t i = 1;
  bool point = false;
  bool exponent = false;
  const char first = text[0];
  if (first == '+' || first == '-') {
    if (n == 1 || text[1] == '.' || text[1] == 'e' || text[1] == 'E') return false;
  } else if (first >= '1' && first <= '9') {
  } else if (first == '.') {
    point = true;
  } else if (first == '0') {
    if (n == 1) return true;
    const char second = text[1];
    if (second == '.') {
      point = true;
      i = 2;
    } else if (second >= '1' && second <= '7') {
      for (std::size_t k = 1; k < n; ++k)
        if (!IsOctalDigit(text[k])) return false;
      return true;
    } else if (second == 'e' || second == 'E') {
      if (n == 2 || !(text[2] == '+' || text[2] == '-' || IsDigit(text[2]))) return false;
      exponent = true;
      i = 3;
    } else if (second == 'x') {
      for (std::size_t k = 2; k < n; ++k)
        if (!IsHexDigit(text[k])) return false;
      return true;
    } else {
      return false;
    }
  } else {
    return false;
  }

  for (; i < n; ++i) {
    const char c = text[i];
    if (IsDigit(c)) continue;
    if (c == '.') {
      if (point || exponent) return false;
      point = true;
    } else if (c == 'e' || c == 'E') {
      if (exponent || i + 1 >= n) return false;
      exponent = true;
      if (text[i + 1] == '+' || text[i + 1] == '-') {
        if (i + 2 >= n || !IsDigit(text[i + 2])) return false;
        ++i;
      } else if (!IsDigit(text[i + 1])) {
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

double JsonNumberValue(std::string_view text) {
  std::size_t start = 0;
  if (!text.empty() && text[0] == '+') start = 1;
  std::string_view body = text.substr(start);
  double value = 0.0;
  if (body.size() >= 2 && body[0] == '0' && body[1] == 'x') {
    unsigned long long bits = 0;
    const auto hex = body.substr(2);
    // Hexadecimal integers; values too large for 64 bits go through the
    // floating-point reader.
    auto r = std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
    if (r.ec == std::errc()) return static_cast<double>(bits);
    if (std::from_chars(hex.data(), hex.data() + hex.size(), value, std::chars_format::hex).ec ==
        std::errc())
      return value;
    return 0.0;
  }
  const auto r = std::from_chars(body.data(), body.data() + body.size(), value);
  // Magnitudes beyond the range of a double read as the C reader gives them
  // (infinity, or zero for the tiniest).
  if (r.ec == std::errc::result_out_of_range) return std::strtod(std::string(body).c_str(), nullptr);
  return r.ec == std::errc() ? value : 0.0;
}

std::string JsonNumberToText(double value) {
  if (!std::isfinite(value)) return JsonNullText();
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  std::string text(buffer, r.ptr);
  // Trailing zeros of the fraction go, and a point left without digits.
  const std::size_t point = text.find('.');
  if (point != std::string::npos) {
    const std::size_t exponent = text.find_first_of("eE", point);
    const std::size_t fractionEnd = exponent == std::string::npos ? text.size() : exponent;
    std::size_t keep = fractionEnd;
    while (keep > point + 1 && text[keep - 1] == '0') --keep;
    if (keep == point + 1) keep = point;
    text.erase(keep, fractionEnd - keep);
  }
  return text;
}

std::ptrdiff_t JsonFindElementEnd(std::string_view text, std::size_t pos, const std::uint32_t* spans) {
  return FindTopLevel(text, pos, ',', spans);
}

std::ptrdiff_t JsonFindNameEnd(std::string_view text, std::size_t pos, const std::uint32_t* spans) {
  return FindTopLevel(text, pos, ':', spans);
}

JsonStructure JsonPairBrackets(std::string_view text, std::uint32_t* spans, bool* holdsRuns,
                               std::size_t* maxDepth) {
  if (holdsRuns) *holdsRuns = false;
  if (maxDepth) *maxDepth = 0;
  // One stack per kind: a bracket is closed by the next unmatched closing
  // bracket of its own kind, which is where the counting scanners stop too.
  std::vector<std::uint32_t> squares;
  std::vector<std::uint32_t> curlies;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    switch (c) {
      case '"': {
        std::size_t k = i + 1;
        while (k < n && text[k] != '"') {
          // Only the placeholder of an escaped quotation mark may stand
          // below space, right after its backslash.
          const unsigned char u = static_cast<unsigned char>(text[k]);
          if (u < 0x20 && !(text[k] == kJsonQuotePlaceholder && text[k - 1] == '\\')) {
            return JsonStructure::ControlByte;
          }
          ++k;
        }
        if (k >= n) return JsonStructure::UnclosedString;
        i = k;
        break;
      }
      case '#': {
        if (holdsRuns) *holdsRuns = true;
        const std::size_t close = text.find('#', i + 1);
        if (close == std::string_view::npos) return JsonStructure::Readable;  // the rest is one comment
        i = close;
        break;
      }
      case '[':
      case '{': {
        if (spans) spans[i] = 0;  // until a bracket closes it
        (c == '[' ? squares : curlies).push_back(static_cast<std::uint32_t>(i));
        const std::size_t depth = squares.size() + curlies.size();
        if (depth > static_cast<std::size_t>(kJsonMaxDepth)) return JsonStructure::TooDeep;
        if (maxDepth && depth > *maxDepth) *maxDepth = depth;
        break;
      }
      case ']':
      case '}': {
        std::vector<std::uint32_t>& open = c == ']' ? squares : curlies;
        if (!open.empty()) {
          if (spans) spans[open.back()] = static_cast<std::uint32_t>(i - open.back());
          open.pop_back();
        }
        break;
      }
      default:
        if (static_cast<unsigned char>(c) < 0x20) return JsonStructure::ControlByte;
        break;
    }
  }
  return JsonStructure::Readable;
}
