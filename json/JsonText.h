#pragma once
// Text-level pieces of the JSON node library: preparing a document text for
// the parser, escaping and unescaping string contents, the number test and
// number formatting, and the scanners that split container texts.
//
// A prepared text has no white space outside string literals, every escaped
// quotation mark inside a literal replaced by a placeholder byte (so that a
// scanner can jump from one quotation mark to the next), and every comment
// turned into a run: '#', the comment's bytes, '#'.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Byte that stands for an escaped quotation mark (the backslash stays in
// front of it) inside the literals of a prepared text.
constexpr char kJsonQuotePlaceholder = '\x01';
// Byte that stands for a '#' inside a comment run, so that a run always ends
// at the next '#'.
constexpr char kJsonHashPlaceholder = '\x02';

// Deepest nesting of arrays and objects that a document may have, the root
// being level 1. Every document of the system stays far below it; a deeper
// text is refused as unreadable instead of being decoded.
constexpr int kJsonMaxDepth = 1000;

// Process-wide constant texts, made once on first use.
const std::string& JsonTrueText();
const std::string& JsonFalseText();
const std::string& JsonNullText();
const std::string& JsonEmptyString();
const std::string& JsonNewlineText();
const std::string& JsonLineCommentText();
// Tabs for one indentation level; -1 and 0 give the empty text.
std::string JsonIndentText(int level);

// True once any prepared text has held an escaped quotation mark; never reset.
bool JsonQuotePlaceholderSeen();

// Prepares a document text for JsonParseDocument. A leading UTF-8 byte-order
// mark is skipped; preparation ends silently at the first byte it does not
// accept outside string literals and comments. A control byte (below space)
// inside a string literal is not JSON: preparation ends there too, inside
// the literal, and the parser refuses the text.
// controlInString (may be null) tells whether it ended at a control byte
// inside a literal.
std::string JsonStripText(std::string_view text, bool* controlInString = nullptr);
// The same into a newly allocated, zero-terminated buffer that the caller
// frees with JsonFreeBuffer; its length goes to preparedLength.
char* JsonStripText(const char* text, std::size_t length, std::size_t* preparedLength);
// Frees a buffer from JsonStripText and sets the pointer to null.
void JsonFreeBuffer(char** buffer);

// Decodes the escapes of a string's content. sawBackslash (may be null)
// tells whether any backslash was met. \uXXXX escapes (with surrogate pairs)
// become UTF-8; \xHH and three-digit octal escapes give one byte.
std::string JsonUnescape(std::string_view text, bool* sawBackslash);
// Appends text to out, escaped when escape is set. Control bytes and DEL
// become \b \t \n \f \r or \u00XX; '"', '/' and '\' get a backslash; bytes
// from 128 on (UTF-8) are written as they are.
void JsonEscapeString(std::string_view text, bool escape, std::string& out);

// Whether a whole value text is a number for this library (decimal, octal
// 0NNN, hexadecimal 0xNN and a few lenient forms such as "5." or ".").
bool JsonIsNumeric(std::string_view text);
// The value of a number text (octal-looking texts read as decimal); 0 when
// nothing can be read.
double JsonNumberValue(std::string_view text);
// Shortest text of a real at 15 significant digits ("%.15g" without trailing
// fractional zeros). Values that are not finite give "null", which keeps a
// written document valid.
std::string JsonNumberToText(double value);

// Position of the first top-level ',' (JsonFindElementEnd) or ':'
// (JsonFindNameEnd) in a prepared container text from pos on, skipping string
// literals, comment runs and bracketed runs; -1 when a top-level ']' or '}',
// the end of the text, or a zero byte inside a literal or bracket run comes
// first. With the bracket pairs known (spans, see JsonPairBrackets, indexed
// like text) a bracketed run is passed in one step, so splitting a whole
// document level by level takes time linear in its size.
std::ptrdiff_t JsonFindElementEnd(std::string_view text, std::size_t pos, const std::uint32_t* spans = nullptr);
std::ptrdiff_t JsonFindNameEnd(std::string_view text, std::size_t pos, const std::uint32_t* spans = nullptr);

// What one pass over a prepared text finds.
enum class JsonStructure {
  Readable,
  TooDeep,          // more than kJsonMaxDepth nested brackets
  UnclosedString,   // a literal without its closing quotation mark
  ControlByte,      // a control byte in a literal or outside any token
};

// Pairs the brackets of a prepared text in one pass: spans[i] becomes, for a
// '[' or '{' at i outside literals and comment runs, the distance to the
// bracket that closes it, counting only brackets of its own kind as the
// scanners do, and 0 when none closes it; spans holds one entry per byte of
// the text, and the entries of other bytes are left as they were (the
// scanners never read them). With spans null the pass only checks. Nesting
// is the number of brackets open at once; maxDepth (may be null) gets the
// deepest. holdsRuns (may be null) tells whether the text holds a comment
// run.
JsonStructure JsonPairBrackets(std::string_view text, std::uint32_t* spans, bool* holdsRuns = nullptr,
                               std::size_t* maxDepth = nullptr);
