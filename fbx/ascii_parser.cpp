// ASCII FBX: "Name: value, value, ... { children }", ';' comments (wherever whitespace
// may stand, between array values too), quoted strings, "*N { a: ... }" arrays (7.x) and
// comma-continued value lists (6.x). The parser keeps its open blocks on an explicit
// stack; skipped blocks are scanned with a counter.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "ascii_number.h"
#include "document.h"
#include "error.h"

namespace fbx::detail {
namespace {

bool IsDelimiter(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case ',':
    case ':':
    case '{':
    case '}':
    case '"':
    case ';':
      return true;
    default:
      return false;
  }
}

class AsciiParser {
 public:
  AsciiParser(const char* text, std::size_t size, ElementFilter filter, Document& document)
      : p_(text), end_(text + size), filter_(filter), document_(document), builder_(document) {}

  void parse(bool headerOnly);

 private:
  [[noreturn]] void fail(const std::string& what) const {
    Fail(FbxStatus::eInvalidFile, Text("File is corrupted: line ", line_, ": ", what));
  }
  void skipSpace();
  void advanceTo(const char* to);  // moves to `to`, counting line breaks on the way
  std::string_view readName();
  bool readValue(bool keep);
  void readValues(bool keep);
  bool AllNumeric(std::size_t firstValue) const;
  void keepNumberList(const char* start, std::uint64_t startLine, std::size_t firstValue);
  static constexpr std::size_t kLongNumberList = 16;
  void readString(Value& value, bool keep);
  void readTextArray(Value& value, bool keep);
  const char* findArrayEnd() const;
  std::string_view withoutComments(std::string_view text);
  void skipBlock();

  const char* p_;
  const char* end_;
  ElementFilter filter_;
  Document& document_;
  DocumentBuilder builder_;
  std::uint64_t line_ = 1;
};

void AsciiParser::skipSpace() {
  while (p_ < end_) {
    char c = *p_;
    if (c == '\n') {
      ++line_;
      ++p_;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++p_;
    } else if (c == ';') {
      const void* lineEnd = std::memchr(p_, '\n', end_ - p_);
      p_ = lineEnd ? static_cast<const char*>(lineEnd) : end_;
    } else {
      return;
    }
  }
}

void AsciiParser::advanceTo(const char* to) {
  line_ += std::count(p_, to, '\n');
  p_ = to;
}

void AsciiParser::parse(bool headerOnly) {
  for (;;) {
    skipSpace();
    if (p_ == end_) {
      if (builder_.depth() != 0)
        fail(Text("the file ends inside the block of '", builder_.openName(), "'"));
      return;
    }
    if (*p_ == '}') {
      if (builder_.depth() == 0) fail("'}' closes no block");
      ++p_;
      bool closedHeader = builder_.depth() == 1 && builder_.openName() == "FBXHeaderExtension";
      builder_.close();
      if (headerOnly && closedHeader) return;
      continue;
    }
    std::uint64_t line = line_;
    std::string_view name = readName();
    if (!filter_(builder_.openName(), name)) {
      readValues(false);
      skipSpace();
      if (p_ < end_ && *p_ == '{') skipBlock();
      continue;
    }
    std::int32_t element = builder_.add(name, line);
    readValues(true);
    document_.elements[element].valueCount = static_cast<std::uint32_t>(
        document_.values.size() - document_.elements[element].firstValue);
    skipSpace();
    if (p_ < end_ && *p_ == '{') {
      ++p_;
      builder_.open(element);
    } else if (headerOnly && builder_.depth() == 0 && name == "FBXHeaderExtension") {
      return;
    }
  }
}

std::string_view AsciiParser::readName() {
  std::string_view name;
  if (*p_ == '"') {
    const void* close = std::memchr(p_ + 1, '"', end_ - p_ - 1);
    if (!close) fail("unterminated string");
    name = std::string_view(p_ + 1, static_cast<const char*>(close) - p_ - 1);
    advanceTo(static_cast<const char*>(close) + 1);
  } else {
    const char* start = p_;
    while (p_ < end_ && !IsDelimiter(*p_)) ++p_;
    name = std::string_view(start, p_ - start);
  }
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
  if (name.empty() || p_ == end_ || *p_ != ':') {
    fail(Text("expected an element name followed by ':', found '",
              std::string_view(p_ < end_ ? p_ : end_, std::min<std::size_t>(end_ - p_, 20)), "'"));
  }
  ++p_;
  return name;
}

// Reads the comma-separated values after a name. An element with no values may be
// followed at once by the next element's name.
void AsciiParser::readValues(bool keep) {
  skipSpace();
  if (p_ == end_ || *p_ == '{' || *p_ == '}') return;
  const char* start = p_;
  std::uint64_t startLine = line_;
  std::size_t firstValue = document_.values.size();
  while (readValue(keep)) {
    skipSpace();
    if (p_ == end_ || *p_ != ',') return;
    ++p_;
    skipSpace();
    if (keep && document_.values.size() - firstValue == kLongNumberList && AllNumeric(firstValue)) {
      keepNumberList(start, startLine, firstValue);
      return;
    }
  }
}

bool AsciiParser::AllNumeric(std::size_t firstValue) const {
  return std::all_of(document_.values.begin() + firstValue, document_.values.end(),
                     [](const Value& value) { return value.isNumeric(); });
}

// A long 6.x list of numbers ("Vertices: 1,2,3,..." continued over many lines) is kept
// as its text, like a 7.x array, and its numbers are parsed only if it is read.
void AsciiParser::keepNumberList(const char* start, std::uint64_t startLine,
                                 std::size_t firstValue) {
  std::uint64_t count = document_.values.size() - firstValue;
  document_.values.resize(firstValue);
  for (;;) {
    const char* token = p_;
    while (p_ < end_ && !IsDelimiter(*p_)) ++p_;
    if (p_ == token) fail("a list of numbers continues with something that is not a number");
    ++count;
    const char* afterToken = p_;
    skipSpace();
    if (p_ == end_ || *p_ != ',') {
      if (count > kMaxArrayElements)
        fail(Text("list of ", count, " numbers is longer than 2^31 - 1"));
      std::string_view text = withoutComments(std::string_view(start, afterToken - start));
      Value list;
      list.kind = ValueKind::kTextArray;
      list.count = static_cast<std::uint32_t>(count);
      list.offset = startLine;
      list.text = text.data();
      list.size = text.size();
      document_.values.push_back(list);
      return;
    }
    ++p_;
    skipSpace();
  }
}

// Reads one value; false when what follows is the next element's name instead.
bool AsciiParser::readValue(bool keep) {
  if (p_ == end_) fail("the file ends where a value was expected");
  Value value;
  value.offset = line_;
  if (*p_ == '"') {
    readString(value, keep);
  } else if (*p_ == '*') {
    readTextArray(value, keep);
  } else {
    const char* start = p_;
    while (p_ < end_ && !IsDelimiter(*p_)) ++p_;
    std::string_view token(start, p_ - start);
    const char* after = p_;
    while (after < end_ && (*after == ' ' || *after == '\t')) ++after;
    if (after < end_ && *after == ':') {  // the next element's name
      p_ = start;
      return false;
    }
    if (token.empty() && p_ < end_ && *p_ == ',') {
      // An empty value, as in the SDK's "Content: ," before embedded media.
      value.kind = ValueKind::kWord;
      value.text = p_;
    } else if (token.empty()) {
      fail(Text("unexpected '", std::string_view(p_, p_ < end_ ? 1 : 0),
                "' where a value was expected"));
    }
    if (keep && !token.empty() && !ParseAsciiNumber(token, value)) {
      value.kind = ValueKind::kWord;
      value.text = token.data();
      value.size = token.size();
    }
  }
  if (keep) document_.values.push_back(value);
  return true;
}

void AsciiParser::readString(Value& value, bool keep) {
  const void* close = std::memchr(p_ + 1, '"', end_ - p_ - 1);
  if (!close) fail("unterminated string");
  std::string_view raw(p_ + 1, static_cast<const char*>(close) - p_ - 1);
  advanceTo(static_cast<const char*>(close) + 1);
  value.kind = ValueKind::kString;
  if (keep && raw.find('&') != std::string_view::npos)
    raw = document_.ownedText.emplace_back(DecodeAsciiEscapes(raw));
  value.text = raw.data();
  value.size = raw.size();
}

// "*N { a: v,v,... }": keeps the text of the values; they are parsed only if read.
void AsciiParser::readTextArray(Value& value, bool keep) {
  const char* start = ++p_;
  while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  std::uint64_t count = 0;
  auto [next, error] = std::from_chars(start, p_, count);
  if (error != std::errc() || next == start) fail("'*' is not followed by an array length");
  if (count > kMaxArrayElements)
    fail(Text("array claims ", count, " elements, more than 2^31 - 1"));
  skipSpace();
  if (p_ == end_ || *p_ != '{') fail("array length is not followed by '{'");
  ++p_;
  skipSpace();
  if (p_ < end_ && *p_ == 'a') {
    ++p_;
    skipSpace();
    if (p_ == end_ || *p_ != ':') fail("array contents do not start with 'a:'");
    ++p_;
  }
  value.offset = line_;
  const char* close = findArrayEnd();
  if (!close) fail("unterminated array");
  std::string_view text(p_, close - p_);
  if (keep) text = withoutComments(text);
  value.kind = ValueKind::kTextArray;
  value.count = static_cast<std::uint32_t>(count);
  value.text = text.data();
  value.size = text.size();
  advanceTo(close + 1);
}

// The '}' that closes the array whose values start at p_, passing over comments (which
// may hold a '}'); null when there is none.
const char* AsciiParser::findArrayEnd() const {
  const char* from = p_;
  for (;;) {
    const char* close = static_cast<const char*>(std::memchr(from, '}', end_ - from));
    if (!close) return nullptr;
    const char* comment = static_cast<const char*>(std::memchr(from, ';', close - from));
    if (!comment) return close;
    const void* lineEnd = std::memchr(comment, '\n', end_ - comment);
    if (!lineEnd) return nullptr;
    from = static_cast<const char*>(lineEnd);
  }
}

// The values of an array as the number decoder reads them: `text` itself, or, when
// comments stand between the values, a copy with each comment blanked out (line breaks
// stay, so that line numbers in status texts stay right).
std::string_view AsciiParser::withoutComments(std::string_view text) {
  if (text.find(';') == std::string_view::npos) return text;
  std::string& copy = document_.ownedText.emplace_back(text);
  for (std::size_t at = copy.find(';'); at != std::string::npos; at = copy.find(';', at)) {
    for (; at < copy.size() && copy[at] != '\n'; ++at) copy[at] = ' ';
  }
  return copy;
}

// Skips a block the filter does not want, from its '{' to the matching '}'.
void AsciiParser::skipBlock() {
  std::size_t depth = 0;
  while (p_ < end_) {
    char c = *p_;
    if (c == '{') {
      ++depth;
      if (builder_.depth() + depth > kMaxElementDepth) {
        fail(Text("elements nest deeper than ", kMaxElementDepth, " levels"));
      }
      ++p_;
    } else if (c == '}') {
      ++p_;
      if (--depth == 0) return;
    } else if (c == '"') {
      const void* close = std::memchr(p_ + 1, '"', end_ - p_ - 1);
      if (!close) fail("unterminated string");
      advanceTo(static_cast<const char*>(close) + 1);
    } else if (c == ';') {
      const void* lineEnd = std::memchr(p_, '\n', end_ - p_);
      p_ = lineEnd ? static_cast<const char*>(lineEnd) : end_;
    } else {
      if (c == '\n') ++line_;
      ++p_;
    }
  }
  fail("the file ends inside a block");
}

}  // namespace

void ParseAscii(const char* text, std::size_t size, ElementFilter filter, bool headerOnly,
                Document& document) {
  document.ascii = true;
  AsciiParser(text, size, filter, document).parse(headerOnly);
}

}  // namespace fbx::detail
