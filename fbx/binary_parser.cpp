// Binary FBX: node records with absolute end offsets. Records the filter does not
// want are skipped by their end offset; every length and offset is checked against
// the enclosing record and the file before it is used.
#include <algorithm>
#include <bit>
#include <cstring>

#include "document.h"
#include "error.h"

namespace fbx::detail {
namespace {

// Load copies file bytes straight into host integers and floats, which gives the file's
// little-endian values only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "the reader assumes a little-endian host");

template <class T>
T Load(const unsigned char* at) {
  // memcpy reads a value at any byte offset, whatever its alignment.
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The fixed fields that come before a record's name. From version 7500 each of the first three
// fields is 8 bytes, before that 4 bytes, and the name length is one byte at the end, so a header
// is 25 or 13 bytes in all.
struct RecordHeader {
  std::uint64_t endOffset;
  std::uint64_t propertyCount;
  std::uint64_t propertyBytes;
  std::uint8_t nameLength;
};

class BinaryParser {
 public:
  BinaryParser(const unsigned char* data, std::size_t size, std::uint32_t version,
               ElementFilter filter, Document& document)
      : data_(data),
        size_(size),
        wide_(version >= 7500),
        filter_(filter),
        document_(document),
        builder_(document) {}

  void parse(bool headerOnly);

 private:
  std::size_t headerSize() const { return wide_ ? 25 : 13; }
  RecordHeader readHeader(std::uint64_t pos, std::uint64_t end) const;
  std::uint64_t endOfProperties(std::uint64_t pos, const RecordHeader& header,
                                std::uint64_t end) const;
  void readRecord(std::uint64_t pos, const RecordHeader& header);
  void readProperties(std::uint64_t pos, std::uint64_t end, std::uint64_t count);
  std::uint64_t readProperty(std::uint64_t pos, std::uint64_t end);
  std::uint64_t readArray(char type, std::uint64_t pos, std::uint64_t end, Value& value);

  const unsigned char* data_;
  std::uint64_t size_;
  bool wide_;
  ElementFilter filter_;
  Document& document_;
  DocumentBuilder builder_;
  struct OpenRecord {
    std::uint64_t end;
    // Skipped records were never added to the builder, so closeRecord calls builder_.close only
    // for records that were kept.
    bool skipped;  // not wanted: its subtree is walked for its structure only
  };
  void openRecord(std::uint64_t end, bool skipped, std::uint64_t pos) {
    // This stack holds every open record, skipped ones included, so the depth limit also bounds
    // subtrees that the filter skips.
    Require(ends_.size() < kMaxElementDepth, "node records nest deeper than ", kMaxElementDepth,
            " levels at byte ", pos);
    ends_.push_back({end, skipped});
  }
  void closeRecord() {
    if (!ends_.back().skipped) builder_.close();
    ends_.pop_back();
  }
  // An explicit stack of parent end offsets; it replaces recursion, so nesting depth costs no call
  // stack.
  std::vector<OpenRecord> ends_;  // the records whose children are being read
  // Reading starts at byte 27; the bytes before it are not read here.
  std::uint64_t pos_ = 27;
  bool sawHeaderExtension_ = false;
};

RecordHeader BinaryParser::readHeader(std::uint64_t pos, std::uint64_t end) const {
  Require(pos <= end && end - pos >= headerSize(), "node record at byte ", pos, " is cut off (",
          end - pos, " bytes left of its ", headerSize(), "-byte header)");
  const unsigned char* at = data_ + pos;
  RecordHeader header;
  if (wide_) {
    header = {Load<std::uint64_t>(at), Load<std::uint64_t>(at + 8), Load<std::uint64_t>(at + 16),
              at[24]};
  } else {
    header = {Load<std::uint32_t>(at), Load<std::uint32_t>(at + 4), Load<std::uint32_t>(at + 8),
              at[12]};
  }
  return header;
}

void BinaryParser::parse(bool headerOnly) {
  for (;;) {
    // With headerOnly, parsing stops once it is back at the top level after a top-level
    // FBXHeaderExtension has been read.
    if (ends_.empty() && headerOnly && sawHeaderExtension_) return;
    // A record is bounded by its parent's end offset, or by the file size at the top level.
    std::uint64_t end = ends_.empty() ? size_ : ends_.back().end;
    if (!ends_.empty() && pos_ == end) {  // children without a closing null record
      closeRecord();
      continue;
    }
    // At the top level, reaching the end of the file without a null record fails. Inside a record,
    // pos_ == end was already handled above, and readHeader rejects any other shortfall.
    Require(pos_ < end || !ends_.empty(), "the file ends at byte ", pos_,
            " before the null record that closes its top-level records");
    RecordHeader header = readHeader(pos_, end);
    if (header.endOffset == 0 && header.nameLength != 0) {
      // A named record with end offset 0 is given the end of its name and properties as its end.
      header.endOffset = endOfProperties(pos_, header, end);
    } else if (header.endOffset == 0) {
      Require(header.propertyCount == 0 && header.propertyBytes == 0, "null record at byte ", pos_,
              " holds non-zero fields");
      if (ends_.empty()) return;  // the footer that may follow holds nothing we need
      // A nested null record must end exactly where its parent ends. Example: with 25-byte headers
      // and a parent ending at byte 1000, the null record must start at byte 975.
      Require(pos_ + headerSize() == end, "null record at byte ", pos_,
              " does not end its parent record, which ends at byte ", end);
      pos_ = end;
      closeRecord();
      continue;
    }
    // A record holds at least its own header; an end offset inside it would make every
    // length measured against the end wrap around.
    Require(header.endOffset >= pos_ + headerSize(), "node record at byte ", pos_,
            " has end offset ", header.endOffset, ", which does not lie after its header");
    // Together with the check above, this keeps endOffset inside [pos_ + header, end], so all
    // later subtractions from it stay non-negative.
    Require(header.endOffset <= end, "node record at byte ", pos_, " ends at byte ",
            header.endOffset, ", past the end of ", ends_.empty() ? "the file" : "its parent",
            " at byte ", end);
    readRecord(pos_, header);
  }
}

// Where a named record whose end offset is 0 ends: the 2019-era SDK writes such records
// (Creator after FBXHeaderExtension) with no nested list, so they end with their properties.
std::uint64_t BinaryParser::endOfProperties(std::uint64_t pos, const RecordHeader& header,
                                            std::uint64_t end) const {
  std::uint64_t left = end - (pos + headerSize());  // readHeader saw the header fit
  // nameLength is checked against `left` first, so `left - nameLength` cannot wrap.
  Require(header.nameLength <= left && header.propertyBytes <= left - header.nameLength,
          "node record at byte ", pos, " has end offset 0 and properties that run past the end of ",
          ends_.empty() ? "the file" : "its parent", " at byte ", end);
  // Example: a wide header at byte 100 with a 7-byte name and 20 property bytes ends at 100 + 25 +
  // 7 + 20 = 152.
  return pos + headerSize() + header.nameLength + header.propertyBytes;
}

void BinaryParser::readRecord(std::uint64_t pos, const RecordHeader& header) {
  std::uint64_t nameStart = pos + headerSize();
  // nameStart never exceeds endOffset because parse checked endOffset >= pos + headerSize.
  Require(header.endOffset - nameStart >= header.nameLength, "name of the node record at byte ",
          pos, " runs past the record's end");
  std::string_view name(reinterpret_cast<const char*>(data_ + nameStart), header.nameLength);
  std::uint64_t propertyStart = nameStart + header.nameLength;
  Require(header.propertyBytes <= header.endOffset - propertyStart, "properties of '", name,
          "' at byte ", pos, " run past the record's end");
  // A child of a skipped record is skipped without asking the filter. Otherwise the filter sees
  // the name of the innermost kept open element together with this name.
  bool skipped = (!ends_.empty() && ends_.back().skipped) || !filter_(builder_.openName(), name);
  if (skipped) {
    // Properties are not read; children are walked so that the whole file's structure
    // (end offsets, nesting depth) is checked without recursion.
    pos_ = propertyStart + header.propertyBytes;
    // Only a record with bytes after its properties has children; pushing it as skipped lets the
    // main loop walk them and check their offsets.
    if (pos_ < header.endOffset) openRecord(header.endOffset, true, pos);
    return;
  }
  // Only a top-level FBXHeaderExtension counts for headerOnly.
  if (builder_.depth() == 0 && name == "FBXHeaderExtension") sawHeaderExtension_ = true;
  std::int32_t element = builder_.add(name, pos);
  std::uint64_t propertyEnd = propertyStart + header.propertyBytes;
  readProperties(propertyStart, propertyEnd, header.propertyCount);
  // valueCount is the number of values readProperties appended after add.
  document_.elements[element].valueCount =
      static_cast<std::uint32_t>(document_.values.size() - document_.elements[element].firstValue);
  pos_ = propertyEnd;
  // A record whose properties reach its end offset has no children, so nothing is opened and the
  // next record starts at pos_.
  if (pos_ < header.endOffset) {
    openRecord(header.endOffset, false, pos);
    builder_.open(element);
  }
}

void BinaryParser::readProperties(std::uint64_t pos, std::uint64_t end, std::uint64_t count) {
  // Every property needs at least its one-byte type code, so a count larger than the byte span
  // cannot fit; this rejects huge counts before the loop.
  Require(count <= end - pos, "node record at byte ", pos, " claims ", count, " properties in ",
          end - pos, " bytes");
  for (std::uint64_t i = 0; i < count; ++i) pos = readProperty(pos, end);
  // The properties must fill their declared byte span exactly; leftover or overrun bytes make the
  // file invalid.
  Require(pos == end, "properties at byte ", pos, " do not fill their list, which ends at byte ",
          end);
}

std::uint64_t BinaryParser::readProperty(std::uint64_t pos, std::uint64_t end) {
  Require(pos < end, "property list ends before all its properties at byte ", pos);
  char type = static_cast<char>(data_[pos]);
  Value value;
  value.offset = pos;
  std::uint64_t at = pos + 1;
  auto need = [&](std::uint64_t bytes) {
    // `at` never passes `end`, because each step checks its size first, so `end - at` cannot wrap.
    Require(end - at >= bytes, "property '", type, "' at byte ", pos,
            " runs past the end of its property list at byte ", end);
  };
  switch (type) {
    case 'Y':
      need(2);
      value.integer = Load<std::int16_t>(data_ + at);
      at += 2;
      break;
    case 'C':  // a flag, or a letter such as 'T'
    case 'Z':  // an unsigned byte: Maya writes them in "UByte" properties
    case 'B':
      need(1);
      value.integer = data_[at];
      at += 1;
      break;
    case 'I':
      need(4);
      value.integer = Load<std::int32_t>(data_ + at);
      at += 4;
      break;
    case 'L':
      need(8);
      value.integer = Load<std::int64_t>(data_ + at);
      at += 8;
      break;
    case 'F':
      need(4);
      value.kind = ValueKind::kNumber;
      // A float is widened to double.
      value.number = Load<float>(data_ + at);
      at += 4;
      break;
    case 'D':
      need(8);
      value.kind = ValueKind::kNumber;
      value.number = Load<double>(data_ + at);
      at += 8;
      break;
    case 'S':
    case 'R': {
      need(4);
      std::uint32_t length = Load<std::uint32_t>(data_ + at);
      at += 4;
      need(length);
      value.kind = type == 'S' ? ValueKind::kString : ValueKind::kRaw;
      // The string points into the file's bytes without a copy, so `data` must outlive any use of
      // the Document's values.
      value.text = reinterpret_cast<const char*>(data_ + at);
      value.size = length;
      at += length;
      break;
    }
    case 'f':
    case 'd':
    case 'l':
    case 'i':
    case 'b':
    case 'c':
      at = readArray(type, at, end, value);
      break;
    default:
      // Any other type code stops parsing, since the size of an unknown property cannot be known.
      Require(false, "unknown property type code ", int(static_cast<unsigned char>(type)),
              " at byte ", pos);
  }
  document_.values.push_back(value);
  return at;
}

std::uint64_t BinaryParser::readArray(char type, std::uint64_t at, std::uint64_t end,
                                      Value& value) {
  // `pos` is the byte of the type code, used in the messages.
  std::uint64_t pos = at - 1;
  Require(end - at >= 12, "array header at byte ", pos, " runs past its property list");
  // The array header is three 4-byte fields: element count, encoding and stored byte length.
  std::uint64_t count = Load<std::uint32_t>(data_ + at);
  std::uint32_t encoding = Load<std::uint32_t>(data_ + at + 4);
  std::uint64_t length = Load<std::uint32_t>(data_ + at + 8);
  at += 12;
  Require(length <= end - at, "array at byte ", pos, " claims ", length,
          " bytes, past the end of its property list at byte ", end);
  Require(count <= kMaxArrayElements, "array at byte ", pos, " claims ", count,
          " elements, more than 2^31 - 1");
  std::uint64_t elementSize = (type == 'd' || type == 'l')   ? 8
                              : (type == 'f' || type == 'i') ? 4
                                                             : 1;
  // count is at most 2^31 - 1 and elementSize at most 8, so `bytes` cannot overflow 64 bits.
  std::uint64_t bytes = count * elementSize;
  if (encoding == 0) {
    // Example: a raw 'd' array of 3 elements must store exactly 24 bytes.
    Require(length == bytes, "raw array at byte ", pos, " holds ", length, " bytes for ", count,
            " elements of ", elementSize, " bytes");
  } else if (encoding == 1) {
    // The decoded size claimed by a compressed array must fit what `length` compressed bytes can
    // inflate to under these limits.
    Require(bytes <= length * kMaxInflateRatio + kZlibOverhead, "compressed array at byte ", pos,
            " claims ", bytes, " bytes, more than its ", length, " compressed bytes can hold");
  }
  // Other encodings are kept: only an array that is read must be decodable.
  value.kind = ValueKind::kArray;
  value.arrayType = type;
  value.encoding =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(encoding, Value::kEncodingCap));
  value.count = static_cast<std::uint32_t>(count);
  value.text = reinterpret_cast<const char*>(data_ + at);
  value.size = length;
  // The next property starts right after the stored bytes, whatever the encoding.
  return at + length;
}

}  // namespace

void ParseBinary(const unsigned char* data, std::size_t size, std::uint32_t recordVersion,
                 ElementFilter filter, bool headerOnly, Document& document) {
  document.ascii = false;
  BinaryParser(data, size, recordVersion, filter, document).parse(headerOnly);
}

}  // namespace fbx::detail
