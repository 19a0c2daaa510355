// The element tree that both parsers produce: what the file says, with no meaning
// attached yet. Elements and values live in flat arrays and refer to each other by
// index; strings and arrays point into the file's bytes, so nothing big is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// One per property, and files hold millions of them: kept to 32 bytes. A number has no
// text, and text has no number, so they share their eight bytes.
struct Value {
  const char* text = nullptr;  // string, word, raw or array bytes; null for numbers
  union {
    std::int64_t integer = 0;  // kInteger
    double number;             // kNumber
    std::uint64_t size;        // the others: bytes at `text`
  };
  std::uint64_t offset = 0;  // binary: file offset of the value; ASCII: its line
  std::uint32_t count = 0;   // kArray, kTextArray: element count the file claims
  ValueKind kind = ValueKind::kInteger;
  char arrayType = 0;  // f d l i b c for kArray
  // kArray: 0 raw, 1 zlib; any other is unknown, and those from kEncodingCap up read
  // as kEncodingCap.
  std::uint16_t encoding = 0;
  static constexpr std::uint16_t kEncodingCap = 0xFFFF;

  bool isNumeric() const { return kind == ValueKind::kInteger || kind == ValueKind::kNumber; }
  double asDouble() const { return kind == ValueKind::kNumber ? number : double(integer); }
  std::string_view string() const {
    return text ? std::string_view(text, size) : std::string_view();
  }
};
static_assert(sizeof(Value) <= 32);

constexpr std::int32_t kNoElement = -1;

// Also one per kept record, kept to 32 bytes: the name's length shares a word with the
// offset. Only names the filter wants are kept, and those are all short.
struct Element {
  static constexpr std::size_t kMaxNameLength = 0xFF;
  static constexpr std::uint64_t kMaxOffset = (std::uint64_t(1) << 56) - 1;

  Element() = default;
  Element(std::string_view name, std::uint64_t offset)
      : nameText_(name.data()), offset_(offset), nameLength_(name.size()) {}

  std::string_view name() const { return std::string_view(nameText_, nameLength_); }
  std::uint64_t offset() const { return offset_; }  // binary: file offset; ASCII: its line

  std::uint32_t firstValue = 0;
  std::uint32_t valueCount = 0;
  std::int32_t firstChild = kNoElement;
  std::int32_t nextSibling = kNoElement;

 private:
  const char* nameText_ = nullptr;
  std::uint64_t offset_ : 56 = 0;
  std::uint64_t nameLength_ : 8 = 0;
};
static_assert(sizeof(Element) <= 32);

// A growing array of plain records that grows with realloc: a large block then grows
// in place (by remapping its pages) instead of being copied, so a document of millions of
// records never holds the old and the new array at once.
template <class T>
class RecordArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  RecordArray() = default;
  RecordArray(RecordArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  RecordArray& operator=(RecordArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~RecordArray() { std::free(data_); }

  std::size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  void resize(std::size_t size) { size_ = size; }  // only ever to shrink
  void push_back(const T& record) {
    if (size_ == capacity_) {
      std::size_t capacity = capacity_ < 64 ? 64 : capacity_ + capacity_ / 2;
      void* grown = std::realloc(data_, capacity * sizeof(T));
      if (!grown) throw std::bad_alloc();
      data_ = static_cast<T*>(grown);
      capacity_ = capacity;
    }
    data_[size_++] = record;
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Which elements a parse keeps. Everything else is skipped without being decoded.
// `parent` is empty for top-level elements.
using ElementFilter = bool (*)(std::string_view parent, std::string_view name);

struct Document {
  bool ascii = false;
  RecordArray<Element> elements;
  RecordArray<Value> values;
  std::int32_t firstTopLevel = kNoElement;
  // ASCII strings whose escapes were decoded, and arrays whose comments were blanked out
  std::deque<std::string> ownedText;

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
    return open_.empty() ? std::string_view() : document_.elements[open_.back().element].name();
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
