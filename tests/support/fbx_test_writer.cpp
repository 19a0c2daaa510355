#include "tests/support/fbx_test_writer.h"

#include <zlib.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fbxtest {

// ---------------------------------------------------------------------------------------------
// Props

namespace {

void putLE(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void patchLE(std::string& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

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

size_t Prop::arraySize() const { return isArray() ? bytes.size() / ArrayElementSize(type) : 0; }

Prop Prop::Short(int16_t v) { return scalar('Y', v, 0); }
Prop Prop::Byte(uint8_t v) { return scalar('C', v, 0); }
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
Prop Prop::Bools(const std::vector<bool>& v, std::optional<bool> compress) {
  std::string bytes;
  for (bool b : v) bytes.push_back(b ? 1 : 0);
  return arrayProp('b', std::move(bytes), compress);
}
Prop Prop::Bytes(const std::vector<uint8_t>& v, std::optional<bool> compress) {
  return arrayProp('c', std::string(v.begin(), v.end()), compress);
}

std::string ObjectName(const std::string& name, const std::string& cls, bool binary) {
  if (binary) return name + std::string("\0\1", 2) + cls;
  return cls + "::" + name;
}

// ---------------------------------------------------------------------------------------------
// Binary

namespace {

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
  BinaryWriter(int version, const BinaryOptions& options)
      : options_(options), wide_(version >= 7500) {}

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
  size_t nullRecordSize() const { return 3 * fieldSize() + 1; }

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
    size_t pad = 16 - out_.size() % 16;  // a full 16 when already aligned, like Blender
    out_.append(pad, '\0');
    putLE(out_, version, 4);
    out_.append(120, '\0');
    out_.append(kFooterMagic, 16);
  }

  void writeList(const std::vector<Element>& elements) {
    for (size_t i = 0; i < elements.size(); ++i)
      writeRecord(elements[i], i + 1 == elements.size());
  }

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

  void writeRecord(const Element& e, bool isLast) {
    size_t start = out_.size();
    out_.append(3 * fieldSize(), '\0');
    out_.push_back(static_cast<char>(e.name.size() & 0xFF));
    out_.append(e.name);
    size_t propsStart = out_.size();
    for (const Prop& p : e.props) writeProp(p);
    size_t propsLen = out_.size() - propsStart;
    writeList(e.children);
    if (wantsNullRecord(e, isLast)) out_.append(nullRecordSize(), '\0');

    const RecordOverride& r = e.record;
    patchLE(out_, start, r.endOffset.value_or(out_.size()), fieldSize());
    patchLE(out_, start + fieldSize(), r.numProperties.value_or(e.props.size()), fieldSize());
    patchLE(out_, start + 2 * fieldSize(), r.propertyListLen.value_or(propsLen), fieldSize());
  }

  void writeProp(const Prop& p) {
    out_.push_back(p.type);
    switch (p.type) {
      case 'Y':
        return putLE(out_, static_cast<uint64_t>(p.integer), 2);
      case 'C':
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
    bool compress = p.compress.value_or(options_.compressAbove != BinaryOptions::kNeverCompress &&
                                        p.bytes.size() > options_.compressAbove);
    std::string packed;
    const std::string* payload = &p.bytes;
    if (p.payload) {
      payload = &*p.payload;
    } else if (compress) {
      packed = zlibCompress(p.bytes);
      payload = &packed;
    }
    putLE(out_, p.count.value_or(static_cast<uint32_t>(p.arraySize())), 4);
    putLE(out_, p.encoding.value_or(compress ? 1 : 0), 4);
    putLE(out_, p.byteLength.value_or(static_cast<uint32_t>(payload->size())), 4);
    out_.append(*payload);
  }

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

std::string base64(const std::string& in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t chunk = 0;
    size_t n = std::min<size_t>(3, in.size() - i);
    for (size_t k = 0; k < n; ++k) chunk |= uint32_t(static_cast<uint8_t>(in[i + k])) << (16 - 8 * k);
    for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kDigits[(chunk >> (18 - 6 * k)) & 63] : '=');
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
  std::string s = shortest(v, std::chars_format::scientific);
  size_t e = s.find('e');
  if (e == std::string::npos) return s;  // inf, nan
  return s.substr(0, e + 1) + std::to_string(std::atoi(s.c_str() + e + 1));
}

template <typename T>
std::string withPoint(T v) {
  std::string s = shortest(v);
  if (s.find_first_of(".ni") != std::string::npos) return s;  // has a point, or inf / nan
  size_t e = s.find('e');
  if (e == std::string::npos) return s + ".0";
  return s.insert(e, ".0");
}

bool isIdentifier(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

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
  AsciiWriter(int version, const AsciiOptions& options)
      : options_(options), version_(version), typedArrays_(version >= 7000) {}

  std::string run(const std::vector<Element>& topLevel) {
    if (options_.versionComment) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "; FBX %d.%d.%d project file", version_ / 1000,
                    version_ % 1000 / 100, version_ % 100 / 10);
      out_ += buf;
      newline();
    }
    if (options_.comments) comment(0, "written by korvex's test writer; \"quotes\" {braces}");
    for (const Element& e : topLevel) writeNode(e, 0);
    return std::move(out_);
  }

 private:
  void newline() { out_ += options_.crlf ? "\r\n" : "\n"; }
  void indent(int depth) { out_.append(depth, '\t'); }

  void comment(int depth, const std::string& text) {
    indent(depth);
    out_ += "; " + text;
    newline();
  }

  template <typename T>
  std::string number(T v) {
    NumberStyle style = options_.numbers;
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
    size_t perLine = options_.valuesPerLine;
    bool wrap = index > 0 && perLine != 0 && index % perLine == 0;
    if (index > 0) {
      if (wrap && arrayLine) {
        out_ += ",";
        newline();
        indent(depth);
      } else if (wrap) {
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
    size_t index = 0;
    for (const Prop& p : e.props) {
      if (p.isArray() && typedArrays_) {
        listValue("*" + std::to_string(p.arraySize()), index++, depth, false);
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
      newline();
    }
  }

  void writeNode(const Element& e, int depth) {
    if (options_.comments && depth <= 1) comment(depth, "node " + e.name + " \"x\" { ; }");
    indent(depth);
    out_ += isIdentifier(e.name) ? e.name : quoted(e.name);
    out_ += ": ";
    writeValues(e, depth);
    bool hasArrays = false;
    for (const Prop& p : e.props) hasArrays = hasArrays || (p.isArray() && typedArrays_);
    bool block = hasArrays || !e.children.empty() || e.props.empty();
    if (block) {
      out_ += e.props.empty() ? " {" : " {";
      newline();
      writeArrayLines(e, depth + 1);
      for (const Element& child : e.children) writeNode(child, depth + 1);
      indent(depth);
      out_ += "}";
    }
    newline();
  }

  const AsciiOptions& options_;
  int version_;
  bool typedArrays_;
  size_t mixed_ = 0;
  std::string out_;
};

}  // namespace

std::string WriteAscii(const std::vector<Element>& topLevel, int version,
                       const AsciiOptions& options) {
  return AsciiWriter(version, options).run(topLevel);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace fbxtest
