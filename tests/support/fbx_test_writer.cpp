/*
 * Builds FBX files in memory for tests. SceneBuilder flattens a SceneDescription, a tree of nodes
 * plus a list of meshes, and lays it out as a tree of generic Elements with typed Props, in the
 * 6.x or the 7.x layout. BinaryWriter or AsciiWriter then serialises that tree; WriteScene chains
 * the two steps. The options and the per-record and per-property overrides let a test set header
 * fields, lengths, encodings, null records and number spellings, so files that are unusual or
 * inconsistent can be made on purpose. GridScene makes deterministic scenes of any size from a
 * seed, and WriteFile stores the bytes.
 */
#include "tests/support/fbx_test_writer.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <type_traits>

namespace fbxtest {

// ---------------------------------------------------------------------------------------------
// Props

namespace {

// Appends the lowest `bytes` bytes of v, least significant first; higher bits are dropped, so a
// value too big for the field is silently truncated.
void putLE(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Overwrites bytes already in `out` at offset `at`; it is used to fill record header fields once
// the record's length is known, so the field must have been reserved before.
void patchLE(std::string& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The reading counterpart of putLE: assembles `bytes` little-endian bytes into an unsigned value,
// with no sign extension, so callers cast to signed types themselves.
uint64_t getLE(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

// Arrays of the big benchmark scenes run to hundreds of MB: copy in one go where we can.
template <typename T>
std::string elementBytes(const T* data, size_t n) {
  std::string out;
  if constexpr (std::endian::native == std::endian::little) {
    out.resize(n * sizeof(T));
    // An empty vector may hand over a null data pointer, and memcpy must not be given one even for
    // zero bytes.
    if (n != 0) std::memcpy(out.data(), data, n * sizeof(T));
  } else {
    out.reserve(n * sizeof(T));
    for (size_t i = 0; i < n; ++i) {
      uint64_t bits = 0;
      std::memcpy(&bits, &data[i], sizeof(T));
      putLE(out, bits, sizeof(T));
    }
  }
  return out;
}

Prop arrayProp(char type, std::string bytes, std::optional<bool> compress) {
  Prop p;
  p.type = type;
  p.bytes = std::move(bytes);
  p.compress = compress;
  return p;
}

Prop scalar(char type, int64_t integer, double real) {
  Prop p;
  p.type = type;
  p.integer = integer;
  p.real = real;
  return p;
}

}  // namespace

// Returns 0 for every code that is not an array; isArray and arraySize depend on that.
size_t ArrayElementSize(char code) {
  switch (code) {
    case 'i':
    case 'f':
      return 4;
    case 'l':
    case 'd':
      return 8;
    case 'b':
    case 'c':
      return 1;
    default:
      return 0;
  }
}

bool Prop::isArray() const { return ArrayElementSize(type) != 0; }

// Counts whole elements only, so a byte string whose length is not a multiple of the element size
// loses the trailing partial element here.
size_t Prop::arraySize() const { return isArray() ? bytes.size() / ArrayElementSize(type) : 0; }

// Scalars keep integers in `integer` and floating values in `real`; the writers pick the field by
// type code.
Prop Prop::Short(int16_t v) { return scalar('Y', v, 0); }
Prop Prop::Byte(uint8_t v) { return scalar('C', v, 0); }
Prop Prop::UnsignedByte(uint8_t v, char code) { return scalar(code, v, 0); }
Prop Prop::Int(int32_t v) { return scalar('I', v, 0); }
Prop Prop::Long(int64_t v) { return scalar('L', v, 0); }
Prop Prop::Float(float v) { return scalar('F', 0, v); }
Prop Prop::Double(double v) { return scalar('D', 0, v); }

Prop Prop::String(std::string v) {
  Prop p;
  p.type = 'S';
  p.bytes = std::move(v);
  return p;
}

// 'R' carries bytes exactly as 'S' does; the writers differ only in that the ASCII form
// base64-encodes it.
Prop Prop::Raw(std::string v) {
  Prop p = String(std::move(v));
  p.type = 'R';
  return p;
}

Prop Prop::Ints(const std::vector<int32_t>& v, std::optional<bool> compress) {
  return arrayProp('i', elementBytes(v.data(), v.size()), compress);
}
Prop Prop::Longs(const std::vector<int64_t>& v, std::optional<bool> compress) {
  return arrayProp('l', elementBytes(v.data(), v.size()), compress);
}
Prop Prop::Floats(const std::vector<float>& v, std::optional<bool> compress) {
  return arrayProp('f', elementBytes(v.data(), v.size()), compress);
}
Prop Prop::Doubles(const std::vector<double>& v, std::optional<bool> compress) {
  return arrayProp('d', elementBytes(v.data(), v.size()), compress);
}
// vector<bool> has no contiguous storage, so each flag is written as one byte, 1 or 0.
Prop Prop::Bools(const std::vector<bool>& v, std::optional<bool> compress) {
  std::string bytes;
  for (bool b : v) bytes.push_back(b ? 1 : 0);
  return arrayProp('b', std::move(bytes), compress);
}
Prop Prop::Bytes(const std::vector<uint8_t>& v, std::optional<bool> compress) {
  return arrayProp('c', std::string(v.begin(), v.end()), compress);
}

// The same object in its two spellings: ("Tri", "Model") becomes "Tri", the bytes 0 and 1, then
// "Model" in binary, and "Model::Tri" in ASCII.
std::string ObjectName(const std::string& name, const std::string& cls, bool binary) {
  if (binary) return name + std::string("\0\1", 2) + cls;
  return cls + "::" + name;
}

// ---------------------------------------------------------------------------------------------
// Binary

namespace {

// compressBound gives the worst-case output size, so the buffer is large enough; it is then cut
// down to the length compress2 reports. A failure throws instead of producing a bad array.
std::string zlibCompress(const std::string& in) {
  uLongf len = compressBound(static_cast<uLong>(in.size()));
  std::string out(len, '\0');
  // Level 1 like Blender: fast, and gives the common 78 01 stream header.
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &len,
                     reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(in.size()), 1);
  if (rc != Z_OK) throw std::runtime_error("zlib compress2 failed");
  out.resize(len);
  return out;
}

// Fixed bytes Blender writes (its FileId, and the first footer field), so our files carry the
// same values as the fixtures.
constexpr char kBlenderFooterId[] =
    "\xfa\xbc\xab\x09\xd0\xc8\xd4\x66\xb1\x76\xfb\x83\x1c\xf7\x26\x7e";
constexpr char kFooterMagic[] = "\xf8\x5a\x8c\x6a\xde\xf5\xd9\x7e\xec\xe9\x0c\xe3\x75\x8f\x29\x0b";

// Only a capacity hint for reserve. 25 bytes stand for the widest record header and again for a
// possible null record, and 13 per property for its code and fields; an error in it changes no
// output byte.
size_t estimateSize(const std::vector<Element>& elements) {
  size_t size = 0;
  for (const Element& e : elements) {
    size += 25 + e.name.size() + 25;
    for (const Prop& p : e.props) size += 13 + p.bytes.size();
    size += estimateSize(e.children);
  }
  return size;
}

class BinaryWriter {
 public:
  // Files of version 7500 and later use 8-byte record header fields, older ones 4-byte fields.
  BinaryWriter(int version, const BinaryOptions& options)
      : options_(options), wide_(version >= 7500) {}

  // The header version may be overridden while record widths keep following `version`, so a test
  // can make a header that disagrees with the layout. The top level ends with a null record of
  // zeros, and the footer is optional.
  std::string run(const std::vector<Element>& topLevel, int version) {
    out_.reserve(estimateSize(topLevel) + 256);
    writeHeader(options_.headerVersion.value_or(static_cast<uint32_t>(version)));
    writeList(topLevel);
    out_.append(nullRecordSize(), '\0');
    if (options_.footer) writeFooter(options_.headerVersion.value_or(version));
    return std::move(out_);
  }

 private:
  int fieldSize() const { return wide_ ? 8 : 4; }
  // Three offset fields plus the name-length byte, all zero: 13 bytes with narrow fields and 25
  // with wide ones.
  size_t nullRecordSize() const { return 3 * fieldSize() + 1; }

  // Writes the 20-character magic text, NUL, 0x1A, a flag byte and the 4-byte version: 27 bytes
  // before the first record.
  void writeHeader(uint32_t version) {
    out_.append("Kaydara FBX Binary  ");
    out_.push_back('\0');
    out_.push_back('\x1a');
    out_.push_back(options_.byteOrderBigEndianFlag ? 1 : 0);
    putLE(out_, version, 4);
  }

  void writeFooter(uint32_t version) {
    out_.append(kBlenderFooterId, 16);
    out_.append(4, '\0');
    // Pads to the next multiple of 16; when the size is already aligned the remainder is 0 and a
    // full 16 zero bytes are added.
    size_t pad = 16 - out_.size() % 16;  // a full 16 when already aligned, like Blender
    out_.append(pad, '\0');
    putLE(out_, version, 4);
    out_.append(120, '\0');
    out_.append(kFooterMagic, 16);
  }

  void writeList(const std::vector<Element>& elements) {
    // Each record is told whether it is the last of its list, which one null-record policy needs.
    for (size_t i = 0; i < elements.size(); ++i) writeRecord(elements[i], i + 1 == elements.size());
  }

  // An element with children always ends with a null record. For a childless one the policy
  // decides: the first adds it only when the element has no properties and is not last in its
  // list, ChildrenOnly never adds it and Always always does.
  bool wantsNullRecord(const Element& e, bool isLast) const {
    if (!e.children.empty()) return true;
    switch (options_.nullRecords) {
      case NullRecords::Blender:
        return e.props.empty() && !isLast;
      case NullRecords::ChildrenOnly:
        return false;
      case NullRecords::Always:
        return true;
    }
    return false;
  }

  // Reserves the three header fields and fills them in after the whole record, children included,
  // has been written. A name over 255 bytes has its length byte truncated while all of its bytes
  // are still written.
  void writeRecord(const Element& e, bool isLast) {
    size_t start = out_.size();
    out_.append(3 * fieldSize(), '\0');
    out_.push_back(static_cast<char>(e.name.size() & 0xFF));
    out_.append(e.name);
    size_t propsStart = out_.size();
    for (const Prop& p : e.props) writeProp(p);
    size_t propsLen = out_.size() - propsStart;
    writeList(e.children);
    // Because wantsNullRecord is true for any element with children, this is true only for a
    // childless element that the policy leaves without a null record.
    bool endsWithProperties = e.children.empty() && !wantsNullRecord(e, isLast);
    if (!endsWithProperties) out_.append(nullRecordSize(), '\0');

    const RecordOverride& r = e.record;
    // The end offset is absolute, the file position just past the record. Example: a 7.4 "Count"
    // record with one Int at position 100 takes 13 + 5 + 5 bytes and stores 123. zeroEndOffsets
    // writes 0 instead, for records that end with their properties.
    uint64_t end = options_.zeroEndOffsets && endsWithProperties ? 0 : out_.size();
    patchLE(out_, start, r.endOffset.value_or(end), fieldSize());
    // Each header field can be overridden one by one, so counts or lengths can be made to disagree
    // with what follows.
    patchLE(out_, start + fieldSize(), r.numProperties.value_or(e.props.size()), fieldSize());
    patchLE(out_, start + 2 * fieldSize(), r.propertyListLen.value_or(propsLen), fieldSize());
  }

  // Every property is its type code followed by a payload whose size depends on the code; 'Z' and
  // 'B' are written as one byte, like 'C'.
  void writeProp(const Prop& p) {
    out_.push_back(p.type);
    switch (p.type) {
      case 'Y':
        return putLE(out_, static_cast<uint64_t>(p.integer), 2);
      case 'C':
      case 'Z':
      case 'B':
        return putLE(out_, static_cast<uint64_t>(p.integer), 1);
      case 'I':
        return putLE(out_, static_cast<uint64_t>(p.integer), 4);
      case 'L':
        return putLE(out_, static_cast<uint64_t>(p.integer), 8);
      case 'F':
        return putLE(out_, std::bit_cast<uint32_t>(static_cast<float>(p.real)), 4);
      case 'D':
        return putLE(out_, std::bit_cast<uint64_t>(p.real), 8);
      case 'S':
      case 'R':
        // Strings take a 4-byte length, which byteLength can override, then the bytes with no
        // terminator.
        putLE(out_, p.byteLength.value_or(static_cast<uint32_t>(p.bytes.size())), 4);
        out_.append(p.bytes);
        return;
      default:
        if (p.isArray()) return writeArray(p);
        // An unknown type code: write the code and its bytes as they are.
        out_.append(p.payload.value_or(p.bytes));
    }
  }

  void writeArray(const Prop& p) {
    // An explicit per-property choice wins. Otherwise arrays compress only when a threshold is set
    // and their byte size is strictly above it, so an array exactly at the threshold stays raw.
    bool compress = p.compress.value_or(options_.compressAbove != BinaryOptions::kNeverCompress &&
                                        p.bytes.size() > options_.compressAbove);
    std::string packed;
    const std::string* payload = &p.bytes;
    // A payload override is written as given and never compressed, but the encoding field still
    // follows `compress`, so the two can disagree.
    if (p.payload) {
      payload = &*p.payload;
    } else if (compress) {
      packed = zlibCompress(p.bytes);
      payload = &packed;
    }
    // The array header is element count, encoding (1 for zlib, 0 raw) and stored byte length, then
    // the payload. The count comes from the raw bytes, the length from what is actually stored.
    putLE(out_, p.count.value_or(static_cast<uint32_t>(p.arraySize())), 4);
    putLE(out_, p.encoding.value_or(compress ? 1 : 0), 4);
    putLE(out_, p.byteLength.value_or(static_cast<uint32_t>(payload->size())), 4);
    out_.append(*payload);
  }

  // Held by reference: the options must outlive the writer, as they do for the temporary made in
  // WriteBinary.
  const BinaryOptions& options_;
  bool wide_;
  std::string out_;
};

}  // namespace

std::string WriteBinary(const std::vector<Element>& topLevel, int version,
                        const BinaryOptions& options) {
  return BinaryWriter(version, options).run(topLevel, version);
}

// ---------------------------------------------------------------------------------------------
// ASCII

namespace {

// Standard base64: each group of up to three bytes gives n + 1 digits, padded with '=' to four.
// One byte "M" gives two digits and then "==".
std::string base64(const std::string& in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t chunk = 0;
    size_t n = std::min<size_t>(3, in.size() - i);
    for (size_t k = 0; k < n; ++k)
      chunk |= uint32_t(static_cast<uint8_t>(in[i + k])) << (16 - 8 * k);
    for (size_t k = 0; k < 4; ++k)
      out.push_back(k <= n ? kDigits[(chunk >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}

template <typename T>
std::string shortest(T v, std::chars_format fmt = std::chars_format::general) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, fmt);
  return std::string(buf, res.ptr);
}

// "1.000000e+00": printf's %e with the fewest digits (at least six) that keep the value.
template <typename T>
std::string longExponent(T v) {
  char buf[64];
  // Tries 6 to 17 digits after the point and keeps the first spelling that parses back to the same
  // value. 0.1f stops at six digits as "1.000000e-01"; a NaN stops at the first try because it
  // never compares equal.
  for (int digits = 6; digits < 18; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*e", digits, static_cast<double>(v));
    T back;
    if constexpr (sizeof(T) == 4) {
      back = std::strtof(buf, nullptr);
    } else {
      back = std::strtod(buf, nullptr);
    }
    if (back == v || std::isnan(v)) break;
  }
  return buf;
}

// "1e0", "5e-1": the shortest scientific spelling with a bare exponent.
template <typename T>
std::string shortExponent(T v) {
  // to_chars writes "1e+00" and "5e-01"; the exponent is reparsed with atoi and printed bare,
  // giving "1e0" and "5e-1".
  std::string s = shortest(v, std::chars_format::scientific);
  size_t e = s.find('e');
  if (e == std::string::npos) return s;  // inf, nan
  return s.substr(0, e + 1) + std::to_string(std::atoi(s.c_str() + e + 1));
}

template <typename T>
std::string withPoint(T v) {
  // The shortest spelling with a decimal point forced in: 2 becomes "2.0" and 1e+20 becomes
  // "1.0e+20". Anything with 'n' or 'i' is inf or nan and is left alone.
  std::string s = shortest(v);
  if (s.find_first_of(".ni") != std::string::npos) return s;  // has a point, or inf / nan
  size_t e = s.find('e');
  if (e == std::string::npos) return s + ".0";
  return s.insert(e, ".0");
}

// Names of letters, digits, '_' and '-' are written bare; anything else, the empty name included,
// goes through quoted.
bool isIdentifier(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Only the double quote is escaped, as &quot;; every other byte, newlines and backslashes
// included, is copied unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"')
      out += "&quot;";
    else
      out.push_back(c);
  }
  out.push_back('"');
  return out;
}

class AsciiWriter {
 public:
  // From 7000 on, arrays are written as a "*N" count with an "a:" line in a block; older files
  // list each element inline.
  AsciiWriter(int version, const AsciiOptions& options)
      : options_(options), version_(version), typedArrays_(version >= 7000) {}

  std::string run(const std::vector<Element>& topLevel) {
    // For 7400 this prints "; FBX 7.4.0 project file": the thousands, then the hundreds, then the
    // tens digit.
    if (options_.versionComment) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "; FBX %d.%d.%d project file", version_ / 1000,
                    version_ % 1000 / 100, version_ % 100 / 10);
      out_ += buf;
      newline();
    }
    // The comment text holds quotes and braces, so a reader that does not skip comments properly
    // will trip on it.
    if (options_.comments) comment(0, "written by korvex's test writer; \"quotes\" {braces}");
    for (const Element& e : topLevel) writeNode(e, 0);
    return std::move(out_);
  }

 private:
  void newline() { out_ += options_.crlf ? "\r\n" : "\n"; }
  void indent(int depth) { out_.append(depth, '\t'); }

  void lineComment() {
    if (options_.arrayComments) out_ += " ; end of a line: \"x\", {y}";
  }

  void comment(int depth, const std::string& text) {
    indent(depth);
    out_ += "; " + text;
    newline();
  }

  template <typename T>
  std::string number(T v) {
    const std::vector<std::string>& nans = options_.nanSpellings;
    // The NaN spellings are used round-robin across every NaN this writer prints, not restarted
    // for each property.
    if (std::isnan(v) && !nans.empty()) return nans[nanCount_++ % nans.size()];
    NumberStyle style = options_.numbers;
    // Mixed casts a running count modulo 4 to NumberStyle, so successive numbers cycle through the
    // styles numbered 0 to 3; any style not matched below prints the shortest form.
    if (style == NumberStyle::Mixed) style = static_cast<NumberStyle>(mixed_++ % 4);
    switch (style) {
      case NumberStyle::Point:
        return withPoint(v);
      case NumberStyle::Exponent:
        return shortExponent(v);
      case NumberStyle::Long:
        return longExponent(v);
      default:
        return shortest(v);
    }
  }

  std::string scalarToken(const Prop& p) {
    // An asciiText override replaces the whole token, which lets a test write any spelling.
    if (p.asciiText) return *p.asciiText;
    switch (p.type) {
      case 'C':
        // SDK files spell flags as bare letters (Shading: Y); others are numbers.
        if ((p.integer >= 'A' && p.integer <= 'Z') || (p.integer >= 'a' && p.integer <= 'z'))
          return std::string(1, static_cast<char>(p.integer));
        return std::to_string(p.integer);
      case 'F':
        return number(static_cast<float>(p.real));
      case 'D':
        return number(p.real);
      case 'S':
        return quoted(p.bytes);
      case 'R':
        return quoted(base64(p.bytes));
      default:
        return std::to_string(p.integer);
    }
  }

  std::string elementToken(const Prop& p, size_t i) {
    size_t size = ArrayElementSize(p.type);
    // Reads element i straight from the little-endian bytes; 'b' and 'c' fall through to the
    // default and print as unsigned numbers.
    uint64_t bits = getLE(p.bytes.data() + i * size, static_cast<int>(size));
    switch (p.type) {
      case 'i':
        return std::to_string(static_cast<int32_t>(bits));
      case 'l':
        return std::to_string(static_cast<int64_t>(bits));
      case 'f':
        return number(std::bit_cast<float>(static_cast<uint32_t>(bits)));
      case 'd':
        return number(std::bit_cast<double>(bits));
      default:
        return std::to_string(bits);
    }
  }

  // Writes one value of a list, wrapping long lists the way their version does.
  void listValue(const std::string& token, size_t index, int depth, bool arrayLine) {
    // With valuesPerLine 3, indexes 3, 6 and so on start a new line. Array lines end the broken
    // line with the comma, property lists begin the continuation line with it, and the optional
    // line comment goes just before each break. A value of 0 never wraps.
    size_t perLine = options_.valuesPerLine;
    bool wrap = index > 0 && perLine != 0 && index % perLine == 0;
    if (index > 0) {
      if (wrap && arrayLine) {
        out_ += ",";
        lineComment();
        newline();
        indent(depth);
      } else if (wrap) {
        lineComment();
        newline();
        indent(depth);
        out_ += ",";
      } else {
        out_ += arrayLine ? "," : ", ";
      }
    }
    out_ += token;
  }

  void writeValues(const Element& e, int depth) {
    // The index runs across all properties, so wrapping counts every value of the record, not each
    // property separately.
    size_t index = 0;
    for (const Prop& p : e.props) {
      if (p.isArray() && typedArrays_) {
        // Typed arrays show only their element count here; the elements follow as "a:" lines in
        // the block.
        listValue(std::string("*").append(std::to_string(p.arraySize())), index++, depth, false);
      } else if (p.isArray()) {
        for (size_t i = 0; i < p.arraySize(); ++i)
          listValue(elementToken(p, i), index++, depth, false);
      } else {
        listValue(scalarToken(p), index++, depth, false);
      }
    }
  }

  void writeArrayLines(const Element& e, int depth) {
    for (const Prop& p : e.props) {
      if (!p.isArray()) continue;
      indent(depth);
      out_ += "a: ";
      for (size_t i = 0; i < p.arraySize(); ++i) listValue(elementToken(p, i), i, depth, true);
      lineComment();
      newline();
    }
  }

  void writeNode(const Element& e, int depth) {
    // Comment lines go only above top-level records and their direct children.
    if (options_.comments && depth <= 1) comment(depth, "node " + e.name + " \"x\" { ; }");
    indent(depth);
    out_ += isIdentifier(e.name) ? e.name : quoted(e.name);
    out_ += ": ";
    writeValues(e, depth);
    bool hasArrays = false;
    for (const Prop& p : e.props) hasArrays = hasArrays || (p.isArray() && typedArrays_);
    // A block is opened for typed arrays, for children, and for an element with no properties at
    // all, so an empty element is written as an empty pair of braces.
    bool block = hasArrays || !e.children.empty() || e.props.empty();
    if (block) {
      out_ += e.props.empty() ? " {" : " {";
      newline();
      writeArrayLines(e, depth + 1);
      for (const Element& child : e.children) writeNode(child, depth + 1);
      indent(depth);
      out_ += "}";
    } else {
      lineComment();
    }
    newline();
  }

  const AsciiOptions& options_;
  int version_;
  bool typedArrays_;
  size_t mixed_ = 0;
  size_t nanCount_ = 0;
  std::string out_;
};

}  // namespace

std::string WriteAscii(const std::vector<Element>& topLevel, int version,
                       const AsciiOptions& options) {
  return AsciiWriter(version, options).run(topLevel);
}

// ---------------------------------------------------------------------------------------------
// Scenes

bool IsBinary(Format format) {
  // Every binary format is listed here; every other value, the ASCII ones included, counts as
  // ASCII.
  switch (format) {
    case Format::Binary6100:
    case Format::Binary7400:
    case Format::Binary7500:
    case Format::Binary7700:
      return true;
    default:
      return false;
  }
}

int FormatVersion(Format format) {
  switch (format) {
    case Format::Binary6100:
    case Format::Ascii6100:
      return 6100;
    case Format::Binary7400:
    case Format::Ascii7400:
      return 7400;
    case Format::Binary7500:
    case Format::Ascii7500:
      return 7500;
    case Format::Binary7700:
    case Format::Ascii7700:
      return 7700;
  }
  // Only reached for a value outside the listed formats; 7400 is used then.
  return 7400;
}

// The last index of each polygon is stored as its bitwise complement, -i - 1, which marks the
// polygon's end: {{0, 1, 2}} becomes {0, 1, -3}. An empty polygon adds nothing.
std::vector<int32_t> PolygonVertexIndex(const std::vector<std::vector<int32_t>>& polygons) {
  std::vector<int32_t> out;
  for (const std::vector<int32_t>& polygon : polygons) {
    out.insert(out.end(), polygon.begin(), polygon.end());
    if (!polygon.empty()) out.back() = ~out.back();
  }
  return out;
}

namespace {

using Vec3 = std::array<double, 3>;

Element leaf(std::string name, Prop value) { return Element{std::move(name), {std::move(value)}}; }

// A mesh's layers that the reader skips: cheap stand-ins of the right sizes and kinds.
struct MeshLayers {
  std::vector<int32_t> edges;    // corner index of each edge's start, one per edge
  std::vector<double> normals;   // per corner
  std::vector<double> uvs;       // per control point
  std::vector<int32_t> uvIndex;  // per corner
};

// For each corner, the edge runs to the next corner of its polygon, and from the last corner back
// to the polygon's first. Only edges with from < to are kept, so the triangle 0, 1, 2 records the
// corners of 0-1 and 1-2 but not of 2-0. A trailing corner that is not complemented has no next
// corner and records no edge.
MeshLayers makeLayers(const MeshDescription& mesh) {
  MeshLayers layers;
  const std::vector<int32_t>& pvi = mesh.polygonVertexIndex;
  layers.normals.reserve(pvi.size() * 3);
  layers.uvIndex.reserve(pvi.size());
  size_t polygonStart = 0;
  for (size_t i = 0; i < pvi.size(); ++i) {
    int32_t from = pvi[i] < 0 ? ~pvi[i] : pvi[i];
    size_t next = pvi[i] < 0 ? polygonStart : i + 1;
    int32_t to = next < pvi.size() ? (pvi[next] < 0 ? ~pvi[next] : pvi[next]) : from;
    // Each edge shared by two polygons runs once each way; keeping one direction counts it
    // once without a hash set, which matters for the big benchmark scenes.
    if (from < to) layers.edges.push_back(static_cast<int32_t>(i));
    if (pvi[i] < 0) polygonStart = i + 1;
    // Every corner gets the normal (0, 0, 1) and a UV index equal to its control point.
    layers.normals.insert(layers.normals.end(), {0.0, 0.0, 1.0});
    layers.uvIndex.push_back(from);
  }
  const std::vector<double>& cp = mesh.controlPoints;
  layers.uvs.reserve(cp.size() / 3 * 2);
  // The UVs are the x and y of each control point; a trailing partial triple is skipped.
  for (size_t i = 0; i + 2 < cp.size(); i += 3)
    layers.uvs.insert(layers.uvs.end(), {cp[i], cp[i + 1]});
  return layers;
}

// One node of the spec in depth-first order, with its parent and ids.
struct FlatNode {
  const NodeDescription* spec;
  // Nodes are flattened in pre-order, so a parent's index is always smaller than its children's.
  int parent;  // index into the flat list, -1 = scene root
  int64_t modelId = 0;
  int64_t attributeId = 0;  // 0 = no NodeAttribute
};

// Meshes are tied to a Geometry object instead, and None nodes have no attribute at all.
bool hasAttributeObject(Kind kind) { return kind != Kind::None && kind != Kind::Mesh; }

const char* attributeSubType(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "Null";
    case Kind::Skeleton:
      return "LimbNode";
    case Kind::Camera:
      return "Camera";
    case Kind::Light:
      return "Light";
    case Kind::Marker:
      return "Marker";
    case Kind::Mesh:
      return "Mesh";
    case Kind::None:
      break;
  }
  return "";
}

// Skeletons are the one kind whose TypeFlags differ from their subtype: the subtype is "LimbNode"
// and the flags are "Skeleton".
const char* typeFlags(Kind kind) {
  return kind == Kind::Skeleton ? "Skeleton" : attributeSubType(kind);
}

class SceneBuilder {
 public:
  // The scene and options are held by reference and nodes_ points into the scene's node tree, so
  // the description must outlive the builder and stay unchanged while it builds.
  SceneBuilder(const SceneDescription& scene, Format format, const SceneOptions& options)
      : scene_(scene),
        options_(options),
        binary_(IsBinary(format)),
        version_(options.version.value_or(FormatVersion(format))) {
    for (const NodeDescription& root : scene.roots) flatten(root, -1);
  }

  // The options' version, if set, takes the place of the format's version, and below 7000 the 6.x
  // layout is built.
  std::vector<Element> build() { return version_ < 7000 ? build6() : build7(); }

 private:
  void flatten(const NodeDescription& node, int parent) {
    nodes_.push_back({&node, parent});
    int self = static_cast<int>(nodes_.size()) - 1;
    for (const NodeDescription& child : node.children) flatten(child, self);
  }

  std::string objName(const std::string& name, const std::string& cls) const {
    return ObjectName(name, cls, binary_);
  }

  // A property entry: `P: name, type, label, flags, values` in 7.x, `Property: name, type,
  // flags, values` in 6.x.
  Element property(const char* name, const char* type, const char* label, const char* flags,
                   std::vector<Prop> values) const {
    // The 6.x entry drops the label string, so its values follow one field earlier than in 7.x.
    Element e{version_ < 7000 ? "Property" : "P"};
    e.props.push_back(Prop::String(name));
    e.props.push_back(Prop::String(type));
    if (version_ >= 7000) e.props.push_back(Prop::String(label));
    e.props.push_back(Prop::String(flags));
    for (Prop& v : values) e.props.push_back(std::move(v));
    return e;
  }

  Element vectorProperty(const char* name, const char* type, const char* label, const char* flags,
                         const Vec3& v) const {
    return property(name, type, label, flags,
                    {Prop::Double(v[0]), Prop::Double(v[1]), Prop::Double(v[2])});
  }

  Element intProperty(const char* name, const char* type, const char* label, int32_t v) const {
    return property(name, type, label, "", {Prop::Int(v)});
  }

  Element doubleProperty(const char* name, double v) const {
    return property(name, "double", "Number", "", {Prop::Double(v)});
  }

  // Binary 6.x has no typed arrays: one scalar property per value.
  template <typename T>
  Element arrayElement(std::string name, const std::vector<T>& values) const {
    Element e{std::move(name)};
    // Binary 6.x gets one scalar property per value: Double for floating types, Int for the rest.
    // ASCII 6.x still gets a single array property, which its writer spells inline.
    if (binary_ && version_ < 7000) {
      e.props.reserve(values.size());
      for (T v : values) {
        if constexpr (std::is_floating_point_v<T>) {
          e.props.push_back(Prop::Double(v));
        } else {
          e.props.push_back(Prop::Int(v));
        }
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      e.props.push_back(Prop::Doubles(values));
    } else {
      e.props.push_back(Prop::Ints(values));
    }
    return e;
  }

  // ---- shared pieces

  Element creationTimeStamp() const {
    // Fixed values, so equal descriptions always give byte-identical files.
    return Element{"CreationTimeStamp",
                   {},
                   {leaf("Version", Prop::Int(1000)), leaf("Year", Prop::Int(2024)),
                    leaf("Month", Prop::Int(1)), leaf("Day", Prop::Int(2)),
                    leaf("Hour", Prop::Int(3)), leaf("Minute", Prop::Int(4)),
                    leaf("Second", Prop::Int(5)), leaf("Millisecond", Prop::Int(6))}};
  }

  static constexpr const char* kCreator = "korvex fbx_test_writer";

  Element headerExtension() const {
    Element e{"FBXHeaderExtension",
              {},
              {leaf("FBXHeaderVersion", Prop::Int(1003)), leaf("FBXVersion", Prop::Int(version_)),
               leaf("EncryptionType", Prop::Int(0)), creationTimeStamp(),
               leaf("Creator", Prop::String(kCreator))}};
    if (version_ >= 7000) {
      Element info{"SceneInfo",
                   {Prop::String(objName("GlobalInfo", "SceneInfo")), Prop::String("UserData")}};
      info.children.push_back(leaf("Type", Prop::String("UserData")));
      info.children.push_back(leaf("Version", Prop::Int(100)));
      info.children.push_back(Element{
          "Properties70",
          {},
          {property("DocumentUrl", "KString", "Url", "", {Prop::String("/test.fbx")}),
           property("Original", "Compound", "", "", {}),
           property("Original|ApplicationName", "KString", "", "", {Prop::String(kCreator)})}});
      e.children.push_back(std::move(info));
    } else {
      e.children.push_back(Element{"OtherFlags", {}, {leaf("FlagPLE", Prop::Int(0))}});
    }
    return e;
  }

  // Top-level records only binary files carry. FileId and CreationTime are Blender's fixed values.
  void binaryIdentity(std::vector<Element>& top) const {
    // ASCII files carry none of these records, and 6.x binary files have no FileId.
    if (!binary_) return;
    if (version_ >= 7000)
      top.push_back(leaf("FileId", Prop::Raw("\x28\xb3\x2a\xeb\xb6\x24\xcc\xc2\xbf\xc8\xb0\x2a"
                                             "\xa9\x2b\xfc\xf1")));
    top.push_back(leaf("CreationTime", Prop::String("1970-01-01 10:00:00:000")));
    top.push_back(leaf("Creator", Prop::String(kCreator)));
  }

  Element globalSettings() const {
    const char* props = version_ < 7000 ? "Properties60" : "Properties70";
    return Element{
        "GlobalSettings",
        {},
        {leaf("Version", Prop::Int(1000)),
         Element{props,
                 {},
                 {intProperty("UpAxis", "int", "Integer", 2),
                  intProperty("UpAxisSign", "int", "Integer", 1),
                  intProperty("FrontAxis", "int", "Integer", 1),
                  intProperty("FrontAxisSign", "int", "Integer", -1),
                  intProperty("CoordAxis", "int", "Integer", 0),
                  intProperty("CoordAxisSign", "int", "Integer", 1),
                  doubleProperty("UnitScaleFactor", 1.0),
                  property("TimeSpanStop", "KTime", "Time", "", {Prop::Long(46186158000)})}}}};
  }

  Element takes() const {
    // Without extra layers there is no Take, and Current is an empty string.
    Element e{"Takes", {}, {leaf("Current", Prop::String(options_.extraLayers ? "Take 001" : ""))}};
    if (options_.extraLayers) {
      e.children.push_back(
          Element{"Take",
                  {Prop::String("Take 001")},
                  {leaf("FileName", Prop::String("Take_001.tak")),
                   Element{"LocalTime", {Prop::Long(0), Prop::Long(46186158000)}},
                   Element{"ReferenceTime", {Prop::Long(0), Prop::Long(46186158000)}}}});
    }
    return e;
  }

  // Vertices, PolygonVertexIndex and, with extra layers, what Blender writes besides.
  void meshData(Element& e, const MeshDescription& mesh) const {
    // Only Vertices and PolygonVertexIndex carry data the conversion reads; the layers added below
    // only give the file the usual shape.
    e.children.push_back(arrayElement("Vertices", mesh.controlPoints));
    e.children.push_back(arrayElement("PolygonVertexIndex", mesh.polygonVertexIndex));
    if (!options_.extraLayers) return;
    MeshLayers layers = makeLayers(mesh);
    e.children.push_back(arrayElement("Edges", layers.edges));
    e.children.push_back(layerElement("LayerElementNormal", "", "ByPolygonVertex", "Direct",
                                      arrayElement("Normals", layers.normals)));
    Element uv = layerElement("LayerElementUV", "UVMap", "ByPolygonVertex", "IndexToDirect",
                              arrayElement("UV", layers.uvs));
    uv.children.push_back(arrayElement("UVIndex", layers.uvIndex));
    e.children.push_back(std::move(uv));
    e.children.push_back(layerElement("LayerElementMaterial", "", "AllSame", "IndexToDirect",
                                      arrayElement("Materials", std::vector<int32_t>{0})));
    Element layer{"Layer", {Prop::Int(0)}, {leaf("Version", Prop::Int(100))}};
    for (const char* type : {"LayerElementNormal", "LayerElementUV", "LayerElementMaterial"}) {
      layer.children.push_back(
          Element{"LayerElement",
                  {},
                  {leaf("Type", Prop::String(type)), leaf("TypedIndex", Prop::Int(0))}});
    }
    e.children.push_back(std::move(layer));
  }

  static Element layerElement(const char* name, const char* layerName, const char* mapping,
                              const char* reference, Element data) {
    return Element{name,
                   {Prop::Int(0)},
                   {leaf("Version", Prop::Int(101)), leaf("Name", Prop::String(layerName)),
                    leaf("MappingInformationType", Prop::String(mapping)),
                    leaf("ReferenceInformationType", Prop::String(reference)), std::move(data)}};
  }

  // The node's own transform properties: only those the spec sets.
  void transformProperties(Element& props, const NodeDescription& node) const {
    const char* flags = "A";
    // RotationActive is written as 1 alongside PreRotation, while the Model template sets it to 0.
    if (node.preRotation) {
      props.children.push_back(intProperty("RotationActive", "bool", "", 1));
      props.children.push_back(
          vectorProperty("PreRotation", "Vector3D", "Vector", "", *node.preRotation));
    }
    if (node.translation)
      props.children.push_back(
          vectorProperty("Lcl Translation", "Lcl Translation", "", flags, *node.translation));
    if (node.rotation)
      props.children.push_back(
          vectorProperty("Lcl Rotation", "Lcl Rotation", "", flags, *node.rotation));
    if (node.scaling)
      props.children.push_back(
          vectorProperty("Lcl Scaling", "Lcl Scaling", "", flags, *node.scaling));
  }

  std::string modelSubType(const NodeDescription& node) const {
    // An explicit subtype wins; a node of no kind is "Null" in 7.x and an empty string in 6.x.
    if (node.modelSubType) return *node.modelSubType;
    if (node.kind == Kind::None) return version_ < 7000 ? "" : "Null";
    return attributeSubType(node.kind);
  }

  // Shading is a 'C': Blender writes 1 in binary, the SDK's ASCII files the letter Y.
  Prop shading() const { return Prop::Byte(binary_ ? 1 : 'Y'); }

  // Without a name of its own, a mesh takes the name of the first node in pre-order that uses it
  // plus "_mesh"; a mesh no node uses becomes "Mesh" and its index, as in "Mesh2".
  std::string meshName(int index) const {
    const MeshDescription& mesh = scene_.meshes[index];
    if (!mesh.name.empty()) return mesh.name;
    for (const FlatNode& n : nodes_)
      if (n.spec->mesh == index) return n.spec->name + "_mesh";
    return "Mesh" + std::to_string(index);
  }

  // A mesh node whose index is out of range is still written as a mesh model, but without
  // geometry, a material link or a default attribute index.
  bool validMesh(int index) const {
    return index >= 0 && static_cast<size_t>(index) < scene_.meshes.size();
  }

  bool hasMaterial() const { return options_.extraLayers && !scene_.meshes.empty(); }

  // ---- 7.x

  std::vector<Element> build7() {
    assignIds();
    std::vector<Element> top;
    top.push_back(headerExtension());
    binaryIdentity(top);
    top.push_back(globalSettings());
    top.push_back(documents());
    top.push_back(Element{"References"});
    top.push_back(definitions());
    top.push_back(objects7());
    top.push_back(connections7());
    top.push_back(takes());
    return top;
  }

  // Ids are handed out in sequence from firstId. With firstId 100, a Null root, a mesh child and
  // one mesh: document 100, Null model 101, its attribute 102, mesh model 103, geometry 104,
  // material 105. The material id is taken even when no material is written.
  void assignIds() {
    int64_t next = options_.firstId;
    documentId_ = next++;
    for (FlatNode& n : nodes_) {
      n.modelId = next++;
      if (hasAttributeObject(n.spec->kind)) n.attributeId = next++;
    }
    for (size_t i = 0; i < scene_.meshes.size(); ++i) geometryIds_.push_back(next++);
    materialId_ = next++;
    if (options_.byteProperties) audioId_ = next++;
  }

  Element documents() const {
    Element doc{"Document",
                {Prop::Long(documentId_), Prop::String("Scene"), Prop::String("Scene")},
                {Element{"Properties70",
                         {},
                         {property("SourceObject", "object", "", "", {}),
                          property("ActiveAnimStackName", "KString", "", "", {Prop::String("")})}},
                 leaf("RootNode", Prop::Long(0))}};
    return Element{"Documents", {}, {leaf("Count", Prop::Int(1)), std::move(doc)}};
  }

  // Defaults that every Model inherits; the scene's template values replace four of them, so a
  // test can move a transform into the template.
  Element nodeTemplate() const {
    Vec3 zero{0, 0, 0};
    Vec3 one{1, 1, 1};
    return Element{
        "Properties70",
        {},
        {intProperty("QuaternionInterpolate", "enum", "", 0),
         vectorProperty("RotationOffset", "Vector3D", "Vector", "", zero),
         vectorProperty("RotationPivot", "Vector3D", "Vector", "", zero),
         intProperty("RotationOrder", "enum", "", 0),
         vectorProperty("PreRotation", "Vector3D", "Vector", "",
                        scene_.templatePreRotation.value_or(zero)),
         vectorProperty("PostRotation", "Vector3D", "Vector", "", zero),
         intProperty("RotationActive", "bool", "", 0), intProperty("InheritType", "enum", "", 0),
         vectorProperty("GeometricScaling", "Vector3D", "Vector", "", one),
         intProperty("DefaultAttributeIndex", "int", "Integer", -1),
         vectorProperty("Lcl Translation", "Lcl Translation", "", "A",
                        scene_.templateTranslation.value_or(zero)),
         vectorProperty("Lcl Rotation", "Lcl Rotation", "", "A",
                        scene_.templateRotation.value_or(zero)),
         vectorProperty("Lcl Scaling", "Lcl Scaling", "", "A",
                        scene_.templateScaling.value_or(one)),
         property("Visibility", "Visibility", "", "A", {Prop::Double(1)})}};
  }

  Element attributeTemplate(Kind kind) const {
    // Indexed by the numeric value of Kind, so this list must follow the order of that enum.
    static constexpr const char* kClasses[] = {"",          "FbxNull",  "FbxSkeleton", "FbxMesh",
                                               "FbxCamera", "FbxLight", "FbxMarker"};
    Element props{
        "Properties70", {}, {vectorProperty("Color", "ColorRGB", "Color", "", {0.8, 0.8, 0.8})}};
    if (kind == Kind::Null || kind == Kind::Skeleton)
      props.children.push_back(doubleProperty("Size", 100));
    if (kind == Kind::Camera) props.children.push_back(doubleProperty("FieldOfView", 25));
    if (kind == Kind::Light) props.children.push_back(doubleProperty("Intensity", 100));
    if (kind == Kind::Mesh) props.children.push_back(intProperty("Casts Shadows", "bool", "", 1));
    return Element{
        "PropertyTemplate", {Prop::String(kClasses[static_cast<int>(kind)])}, {std::move(props)}};
  }

  Element objectType(const char* type, int count, std::vector<Element> templates) const {
    Element e{"ObjectType", {Prop::String(type)}, {leaf("Count", Prop::Int(count))}};
    // The counts are always written; the templates only when the scene asks for them.
    if (scene_.templates)
      for (Element& t : templates) e.children.push_back(std::move(t));
    return e;
  }

  Element definitions() const {
    std::vector<Kind> kinds;  // attribute kinds in first-use order
    int attributes = 0;
    for (const FlatNode& n : nodes_) {
      if (!n.attributeId) continue;
      ++attributes;
      if (std::find(kinds.begin(), kinds.end(), n.spec->kind) == kinds.end())
        kinds.push_back(n.spec->kind);
    }
    std::vector<Element> attributeTemplates;
    for (Kind k : kinds) attributeTemplates.push_back(attributeTemplate(k));

    Element e{"Definitions", {}, {leaf("Version", Prop::Int(100))}};
    // Starts at 1 for GlobalSettings. The total is known only after every type is added, so it is
    // inserted afterwards, right after Version.
    int total = 1;
    e.children.push_back(objectType("GlobalSettings", 1, {}));
    if (attributes) {
      e.children.push_back(objectType("NodeAttribute", attributes, std::move(attributeTemplates)));
      total += attributes;
    }
    if (!scene_.meshes.empty()) {
      int count = static_cast<int>(scene_.meshes.size());
      e.children.push_back(objectType("Geometry", count, {attributeTemplate(Kind::Mesh)}));
      total += count;
    }
    if (hasMaterial()) {
      e.children.push_back(objectType("Material", 1, {}));
      ++total;
    }
    if (options_.byteProperties) {
      e.children.push_back(objectType("Audio", 1, {audioTemplate()}));
      ++total;
    }
    if (!nodes_.empty()) {
      int count = static_cast<int>(nodes_.size());
      e.children.push_back(
          objectType("Model", count,
                     {Element{"PropertyTemplate", {Prop::String("FbxNode")}, {nodeTemplate()}}}));
      total += count;
    }
    e.children.insert(e.children.begin() + 1, leaf("Count", Prop::Int(total)));
    return e;
  }

  Element attributeObject(const FlatNode& n) const {
    Kind kind = n.spec->kind;
    Element e{"NodeAttribute",
              {Prop::Long(n.attributeId), Prop::String(objName(n.spec->name, "NodeAttribute")),
               Prop::String(attributeSubType(kind))},
              {leaf("TypeFlags", Prop::String(typeFlags(kind))), Element{"Properties70"}}};
    if (kind == Kind::Camera) {
      e.children.push_back(leaf("GeometryVersion", Prop::Int(124)));
      e.children.push_back(
          Element{"Position", {Prop::Double(0), Prop::Double(0), Prop::Double(0)}});
      e.children.push_back(Element{"Up", {Prop::Double(0), Prop::Double(1), Prop::Double(0)}});
      e.children.push_back(leaf("CameraOrthoZoom", Prop::Double(1)));
    }
    return e;
  }

  Element geometryObject(int index) const {
    Element e{"Geometry",
              {Prop::Long(geometryIds_[index]), Prop::String(objName(meshName(index), "Geometry")),
               Prop::String("Mesh")},
              {Element{"Properties70"}, leaf("GeometryVersion", Prop::Int(124))}};
    meshData(e, scene_.meshes[index]);
    return e;
  }

  Element materialObject() const {
    return Element{
        "Material",
        {Prop::Long(materialId_), Prop::String(objName("Material", "Material")), Prop::String("")},
        {leaf("Version", Prop::Int(102)), leaf("ShadingModel", Prop::String("Phong")),
         leaf("MultiLayer", Prop::Int(0)),
         Element{"Properties70",
                 {},
                 {vectorProperty("DiffuseColor", "Color", "", "A", {0.8, 0.8, 0.8})}}}};
  }

  // Maya's audio objects hold "UByte" properties, binary 'Z'; 'B' is written the same way.
  Element audioProperties(uint8_t channels) const {
    return Element{"Properties70",
                   {},
                   {property("Channels", "UByte", "", "", {Prop::UnsignedByte(channels)}),
                    property("Flags", "UByte", "", "", {Prop::UnsignedByte(200, 'B')})}};
  }

  Element audioTemplate() const {
    return Element{"PropertyTemplate", {Prop::String("FbxAudio")}, {audioProperties(0)}};
  }

  Element audioObject() const {
    return Element{
        "Audio",
        {Prop::Long(audioId_), Prop::String(objName("Sound", "Audio")), Prop::String("")},
        {audioProperties(2)}};
  }

  Element modelObject(const FlatNode& n) const {
    const NodeDescription& node = *n.spec;
    Element props{"Properties70"};
    // The default attribute index is written for nodes with an attribute object or a valid mesh.
    bool hasAttribute = n.attributeId != 0 || (node.kind == Kind::Mesh && validMesh(node.mesh));
    if (hasAttribute)
      props.children.push_back(intProperty("DefaultAttributeIndex", "int", "Integer", 0));
    props.children.push_back(intProperty("InheritType", "enum", "", 1));
    transformProperties(props, node);
    return Element{"Model",
                   {Prop::Long(n.modelId), Prop::String(objName(node.name, "Model")),
                    Prop::String(modelSubType(node))},
                   {leaf("Version", Prop::Int(232)), std::move(props),
                    leaf("MultiLayer", Prop::Int(0)), leaf("MultiTake", Prop::Int(0)),
                    leaf("Shading", shading()), leaf("Culling", Prop::String("CullingOff"))}};
  }

  // Blender's order: node attributes, geometries, (materials), models.
  Element objects7() const {
    Element e{"Objects"};
    for (const FlatNode& n : nodes_)
      if (n.attributeId) e.children.push_back(attributeObject(n));
    for (size_t i = 0; i < scene_.meshes.size(); ++i)
      e.children.push_back(geometryObject(static_cast<int>(i)));
    if (hasMaterial()) e.children.push_back(materialObject());
    if (options_.byteProperties) e.children.push_back(audioObject());
    for (const FlatNode& n : nodes_) e.children.push_back(modelObject(n));
    return e;
  }

  static Element connect(int64_t child, int64_t parent) {
    return Element{"C", {Prop::String("OO"), Prop::Long(child), Prop::Long(parent)}};
  }

  // Parent links first, depth first (so siblings keep the spec's order), then what hangs on
  // each model, as Blender does.
  Element connections7() const {
    Element e{"Connections"};
    // Top-level models connect to id 0, the document's RootNode. Nodes come in pre-order, so
    // siblings keep the description's order.
    for (const FlatNode& n : nodes_)
      e.children.push_back(connect(n.modelId, n.parent < 0 ? 0 : nodes_[n.parent].modelId));
    for (const FlatNode& n : nodes_) {
      if (n.attributeId) e.children.push_back(connect(n.attributeId, n.modelId));
      // A mesh shared by several nodes gets one connection from each of them to the same geometry
      // id.
      if (n.spec->kind == Kind::Mesh && validMesh(n.spec->mesh)) {
        e.children.push_back(connect(geometryIds_[n.spec->mesh], n.modelId));
        if (hasMaterial()) e.children.push_back(connect(materialId_, n.modelId));
      }
    }
    return e;
  }

  // ---- 6.x

  std::vector<Element> build6() const {
    std::vector<Element> top;
    top.push_back(headerExtension());
    binaryIdentity(top);
    top.push_back(definitions6());
    top.push_back(objects6());
    top.push_back(connections6());
    top.push_back(takes());
    return top;
  }

  // In 6.x each model carries its own copy of the geometry, so the count is one per valid mesh
  // node: a mesh shared by two nodes counts twice.
  int meshModelCount() const {
    int count = 0;
    for (const FlatNode& n : nodes_) count += n.spec->kind == Kind::Mesh && validMesh(n.spec->mesh);
    return count;
  }

  Element definitions6() const {
    int models = static_cast<int>(nodes_.size());
    int geometries = meshModelCount();
    int materials = hasMaterial() ? 1 : 0;
    // The total adds 1 for GlobalSettings, which 6.x lists inside Objects.
    Element e{"Definitions",
              {},
              {leaf("Version", Prop::Int(100)),
               leaf("Count", Prop::Int(models + geometries + materials + 1)),
               objectType("Model", models, {}), objectType("Geometry", geometries, {})}};
    if (materials) e.children.push_back(objectType("Material", 1, {}));
    e.children.push_back(objectType("GlobalSettings", 1, {}));
    return e;
  }

  Element model6(const FlatNode& n) const {
    const NodeDescription& node = *n.spec;
    Element props{"Properties60",
                  {},
                  {intProperty("QuaternionInterpolate", "bool", "", 0),
                   property("Visibility", "Visibility", "", "A", {Prop::Double(1)})}};
    transformProperties(props, node);
    Element e{"Model",
              {Prop::String(objName(node.name, "Model")), Prop::String(modelSubType(node))},
              {leaf("Version", Prop::Int(232)), std::move(props), leaf("MultiLayer", Prop::Int(0)),
               leaf("MultiTake", Prop::Int(1)), leaf("Shading", shading()),
               leaf("Culling", Prop::String("CullingOff"))}};
    // A valid mesh node carries its geometry inside the Model; other kinds except None get
    // TypeFlags instead.
    if (node.kind == Kind::Mesh && validMesh(node.mesh)) {
      meshData(e, scene_.meshes[node.mesh]);
      e.children.push_back(leaf("GeometryVersion", Prop::Int(124)));
    } else if (node.kind != Kind::None && node.kind != Kind::Mesh) {
      e.children.push_back(leaf("TypeFlags", Prop::String(typeFlags(node.kind))));
    }
    return e;
  }

  Element objects6() const {
    Element e{"Objects"};
    for (const FlatNode& n : nodes_) e.children.push_back(model6(n));
    if (hasMaterial()) {
      e.children.push_back(
          Element{"Material",
                  {Prop::String(objName("Material", "Material")), Prop::String("")},
                  {leaf("Version", Prop::Int(102)), leaf("ShadingModel", Prop::String("phong"))}});
    }
    e.children.push_back(globalSettings());
    return e;
  }

  Element connections6() const {
    Element e{"Connections"};
    // 6.x connects objects by name, parents of top-level nodes being "Scene"; two nodes sharing a
    // name give identical connection strings.
    auto connect6 = [&](const std::string& child, const std::string& parent) {
      e.children.push_back(
          Element{"Connect", {Prop::String("OO"), Prop::String(child), Prop::String(parent)}});
    };
    for (const FlatNode& n : nodes_) {
      const std::string& parent = n.parent < 0 ? std::string("Scene") : nodes_[n.parent].spec->name;
      connect6(objName(n.spec->name, "Model"), objName(parent, "Model"));
    }
    if (hasMaterial()) {
      for (const FlatNode& n : nodes_)
        if (n.spec->kind == Kind::Mesh && validMesh(n.spec->mesh))
          connect6(objName("Material", "Material"), objName(n.spec->name, "Model"));
    }
    return e;
  }

  const SceneDescription& scene_;
  const SceneOptions& options_;
  bool binary_;
  int version_;
  std::vector<FlatNode> nodes_;
  std::vector<int64_t> geometryIds_;
  int64_t documentId_ = 0;
  int64_t materialId_ = 0;
  int64_t audioId_ = 0;
};

}  // namespace

std::vector<Element> SceneElements(const SceneDescription& scene, Format format,
                                   const SceneOptions& options) {
  return SceneBuilder(scene, format, options).build();
}

std::string WriteScene(const SceneDescription& scene, Format format, const SceneOptions& options) {
  // The same version the builder picks, so the writer's record widths match the layout that was
  // built.
  int version = options.version.value_or(FormatVersion(format));
  std::vector<Element> elements = SceneElements(scene, format, options);
  if (IsBinary(format)) return WriteBinary(elements, version, options.binary);
  return WriteAscii(elements, version, options.ascii);
}

namespace {

// xorshift32: deterministic on every platform, unlike the standard distributions.
uint32_t nextRandom(uint32_t& state) {
  // xorshift32 maps 0 to 0 for ever, which is why GridScene replaces a zero seed.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

MeshDescription gridMesh(int quads, uint32_t& random) {
  // A near-square grid: 10 quads give width 4 and 3 rows, so 5 by 4 = 20 control points, and the
  // last row is only partly used.
  int width = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(quads))));
  int rows = (quads + width - 1) / width;
  MeshDescription mesh;
  mesh.controlPoints.reserve(size_t(width + 1) * (rows + 1) * 3);
  for (int y = 0; y <= rows; ++y) {
    for (int x = 0; x <= width; ++x) {
      // Heights are from 0 to 0.00999, so the grid is almost flat while its vertices still differ.
      double height = (nextRandom(random) % 1000) * 1e-5;
      mesh.controlPoints.insert(mesh.controlPoints.end(), {x * 0.01, y * 0.01, height});
    }
  }
  mesh.polygonVertexIndex.reserve(size_t(quads) * 4);
  for (int q = 0; q < quads; ++q) {
    // Quad q lies in row q / width and column q % width. With width 4, quad 5 has corner 6 and the
    // corners 6, 7, 12 and ~11, going round the cell.
    int32_t corner = (q / width) * (width + 1) + q % width;
    mesh.polygonVertexIndex.insert(mesh.polygonVertexIndex.end(),
                                   {corner, corner + 1, corner + width + 2, ~(corner + width + 1)});
  }
  return mesh;
}

}  // namespace

SceneDescription GridScene(int meshCount, int quadsPerMesh, uint32_t seed) {
  // At most 16383 quads, or 65532 corners, per mesh; a count below 1 still gives one quad.
  int quads = std::clamp(quadsPerMesh, 1, 16383);
  // A fixed nonzero seed replaces 0, which would make every height 0.
  uint32_t random = seed == 0 ? 0x9e3779b9u : seed;
  SceneDescription scene;
  NodeDescription root{"Grid", Kind::Null};
  for (int i = 0; i < meshCount; ++i) {
    scene.meshes.push_back(gridMesh(quads, random));
    char name[32];
    std::snprintf(name, sizeof name, "Grid_%05d", i);
    NodeDescription child{name, Kind::Mesh};
    // Child i sits on a grid 100 nodes wide, 2 units apart: child 250 is at (100, 4, 0).
    child.translation = Vec3{double(i % 100) * 2, double(i / 100) * 2, 0};
    child.mesh = i;
    root.children.push_back(std::move(child));
  }
  scene.roots.push_back(std::move(root));
  return scene;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  // Checked after close, so a failure while flushing also throws.
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace fbxtest
