// The element tree that both parsers produce: what the file says, with no meaning
// attached yet. Elements and values live in flat arrays and refer to each other by
// index; strings and arrays point into the file's bytes, so nothing big is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace fbx::detail {

enum class ValueKind : std::uint8_t {
  kInteger,    // Y C I L, or an ASCII integer
  kNumber,     // F D, or an ASCII number with a fraction or exponent
  kString,     // S, or a quoted ASCII string
  kWord,       // an unquoted ASCII word such as T or Y
  kRaw,        // R
  kArray,      // binary typed array: see arrayType, count, encoding
  kTextArray,  // ASCII "*N { a: ... }": `text` holds what follows "a:"
};

struct Value {
  ValueKind kind = ValueKind::kInteger;
  char arrayType = 0;          // f d l i b c for kArray
  std::uint32_t encoding = 0;  // kArray: 0 raw, 1 zlib
  std::uint32_t count = 0;     // kArray, kTextArray: element count the file claims
  std::int64_t integer = 0;
  double number = 0;
  const char* text = nullptr;  // string, word, raw or array bytes
  std::size_t size = 0;        // bytes at `text`
  std::uint64_t offset = 0;    // binary: file offset of the value; ASCII: its line

  bool isNumeric() const { return kind == ValueKind::kInteger || kind == ValueKind::kNumber; }
  double asDouble() const { return kind == ValueKind::kNumber ? number : double(integer); }
  std::string_view string() const { return {text, size}; }
};

constexpr std::int32_t kNoElement = -1;

struct Element {
  std::string_view name;
  std::uint32_t firstValue = 0;
  std::uint32_t valueCount = 0;
  std::int32_t firstChild = kNoElement;
  std::int32_t nextSibling = kNoElement;
  std::uint64_t offset = 0;  // binary: file offset of the record; ASCII: its line
};

// Which elements a parse keeps. Everything else is skipped without being decoded.
// `parent` is empty for top-level elements.
using ElementFilter = bool (*)(std::string_view parent, std::string_view name);

struct Document {
  bool ascii = false;
  std::vector<Element> elements;
  std::vector<Value> values;
  std::int32_t firstTopLevel = kNoElement;
  std::deque<std::string> ownedText;  // ASCII strings whose escapes were decoded

  // Where an element or value sits, for status texts: "at byte N" or "on line N".
  std::string where(std::uint64_t offset) const;

  const Value* valuesOf(const Element& element) const { return values.data() + element.firstValue; }
  // The first child of `parent` (or top-level element when null) named `name`.
  const Element* child(const Element* parent, std::string_view name) const;
  const Element* next(const Element& element) const {
    return element.nextSibling == kNoElement ? nullptr : &elements[element.nextSibling];
  }
  const Element* first(const Element* parent) const {
    std::int32_t index = parent ? parent->firstChild : firstTopLevel;
    return index == kNoElement ? nullptr : &elements[index];
  }
};

// Builds the tree from the element links as elements arrive in file order.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(Document& document) : document_(document) {}
  // Adds an element under the currently open one and returns its index.
  std::int32_t add(std::string_view name, std::uint64_t offset);
  void open(std::int32_t element);  // later elements become its children
  void close();
  std::size_t depth() const { return open_.size(); }
  std::string_view openName() const {
    return open_.empty() ? std::string_view() : document_.elements[open_.back().element].name;
  }

 private:
  struct Open {
    std::int32_t element;
    std::int32_t lastChild;
  };
  Document& document_;
  std::vector<Open> open_;
  std::int32_t lastTopLevel_ = kNoElement;
};

// Binary FBX from byte 27 on. `recordVersion` chooses 32- or 64-bit record headers.
// With `headerOnly`, stops after the top-level FBXHeaderExtension record.
void ParseBinary(const unsigned char* data, std::size_t size, std::uint32_t recordVersion,
                 ElementFilter filter, bool headerOnly, Document& document);

// ASCII FBX. With `headerOnly`, stops after the top-level FBXHeaderExtension element.
void ParseAscii(const char* text, std::size_t size, ElementFilter filter, bool headerOnly,
                Document& document);

}  // namespace fbx::detail
