// Checks that the tests' FBX writer produces what the format says, using a record walker
// written here from the format facts (27-byte header; records of EndOffset, NumProperties,
// PropertyListLen as u32 below 7500 and u64 from 7500 on; null records; zlib arrays).
#include "tests/support/fbx_test_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fbx/fbxsdk.h"

namespace fbxtest {
namespace {

// Little-endian unsigned read of `size` bytes. bytes.at throws when the read runs past the end,
// which gtest reports as a failure instead of a read past the buffer.
uint64_t readLE(const std::string& bytes, size_t at, int size) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= uint64_t(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i);
  return v;
}

// For arrays, count and encoding hold the element count and the compression flag from the array
// header. For scalars and strings both stay 0.
struct RawProp {
  char type = 0;
  std::string data;  // scalar bytes, string bytes, or an array's payload
  uint32_t count = 0, encoding = 0;
};

struct Record {
  std::string name;
  std::vector<RawProp> props;
  std::vector<Record> children;
  // Set when the record's last bytes before its end offset are an all-zero null record, which is
  // not stored as a child.
  bool nullRecord = false;  // a null record closed its children
};

// Walks binary records, failing the test on any offset or length that does not add up.
class Walker {
 public:
  // The version at byte 23 picks the field width: 4 bytes below 7500 and 8 from 7500 on. The
  // walker never looks at the footer, so trailing bytes don't matter.
  explicit Walker(const std::string& bytes)
      : b_(bytes), wide_(readLE(bytes, 23, 4) >= 7500), field_(wide_ ? 8 : 4) {}

  // Reads records from just past the 27-byte header until one whose end offset is zero. That one
  // must be an all-zero null record, and the footer starts right after it.
  std::vector<Record> topLevel() {
    size_t pos = 27;
    std::vector<Record> out;
    while (true) {
      if (readLE(b_, pos, field_) == 0) {
        EXPECT_EQ(b_.substr(pos, nullSize()), std::string(nullSize(), '\0'));
        end_ = pos + nullSize();
        return out;
      }
      out.push_back(record(pos));
    }
  }

  size_t endOfRecords() const { return end_; }

 private:
  // Three header fields plus the name-length byte: 13 bytes with 32-bit fields, 25 with 64-bit.
  size_t nullSize() const { return 3 * field_ + 1; }

  // Reads the three header fields and the name, then exactly numProps properties, which must fill
  // propsLen. Child records follow until the end offset. A null record is recognised only when
  // exactly nullSize zero bytes remain before the end, so children must line up with it exactly.
  // pos is advanced in place, so nested calls continue where their parent stopped.
  Record record(size_t& pos) {
    size_t end = readLE(b_, pos, field_);
    size_t numProps = readLE(b_, pos + field_, field_);
    size_t propsLen = readLE(b_, pos + 2 * field_, field_);
    size_t nameLen = static_cast<uint8_t>(b_.at(pos + 3 * field_));
    Record r;
    r.name = b_.substr(pos + 3 * field_ + 1, nameLen);
    pos += 3 * field_ + 1 + nameLen;
    size_t propsEnd = pos + propsLen;
    for (size_t i = 0; i < numProps; ++i) r.props.push_back(prop(pos));
    EXPECT_EQ(pos, propsEnd) << r.name;
    while (pos < end) {
      if (end - pos == nullSize() && b_.substr(pos, nullSize()) == std::string(nullSize(), '\0')) {
        r.nullRecord = true;
        pos = end;
        break;
      }
      r.children.push_back(record(pos));
    }
    EXPECT_EQ(pos, end) << r.name;
    return r;
  }

  RawProp prop(size_t& pos) {
    RawProp p;
    p.type = b_.at(pos++);
    // Pairs each scalar type letter with its byte size. The even-index check keeps a digit, found
    // at an odd index, from being taken for a type.
    static const std::string kSizes = "Y2C1I4F4D8L8";
    size_t at = kSizes.find(p.type);
    if (at != std::string::npos && at % 2 == 0) {
      size_t size = kSizes[at + 1] - '0';
      p.data = b_.substr(pos, size);
      pos += size;
    } else if (p.type == 'S' || p.type == 'R') {
      size_t len = readLE(b_, pos, 4);
      p.data = b_.substr(pos + 4, len);
      pos += 4 + len;
    } else {
      p.count = readLE(b_, pos, 4);
      p.encoding = readLE(b_, pos + 4, 4);
      size_t len = readLE(b_, pos + 8, 4);
      p.data = b_.substr(pos + 12, len);
      pos += 12 + len;
    }
    return p;
  }

  const std::string& b_;
  bool wide_;
  int field_;
  size_t end_ = 0;
};

// Inflates into a buffer of the expected size and requires both Z_OK and exactly that many bytes
// out.
std::string inflate(const std::string& stream, size_t size) {
  std::string out(size, '\0');
  uLongf len = size;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                       reinterpret_cast<const Bytef*>(stream.data()), stream.size()),
            Z_OK);
  EXPECT_EQ(len, size);
  return out;
}

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// The first 8 bytes of an 'L' property, read as a signed id.
int64_t asLong(const RawProp& p) { return static_cast<int64_t>(readLE(p.data, 0, 8)); }

// First record with the name, or null when there is none.
const Record* find(const std::vector<Record>& records, const std::string& name) {
  for (const Record& r : records)
    if (r.name == name) return &r;
  return nullptr;
}

TEST(FbxTestWriterTest, BinaryHeaderCarriesMagicAndVersion) {
  for (int version : {6100, 7400, 7500, 7700}) {
    std::string bytes = WriteBinary({}, version);
    EXPECT_EQ(bytes.substr(0, 23), std::string("Kaydara FBX Binary  \0\x1a\0", 23));
    EXPECT_EQ(bytes.substr(23, 4), le32(version));
  }
  // A header claiming 7500 over a 7400 body: the record fields keep 4 bytes. A's end offset is 27
  // + 13 (header) + 1 (name) + 5 (an 'I' type byte plus 4 bytes) = 46.
  BinaryOptions lying;
  lying.headerVersion = 7500;
  std::string bytes = WriteBinary({Element{"A", {Prop::Int(1)}}}, 7400, lying);
  EXPECT_EQ(bytes.substr(23, 4), le32(7500));
  EXPECT_EQ(readLE(bytes, 27, 4), 27u + 13 + 1 + 5) << "records stay 32-bit";
}

// A { E, B, L } laid out by hand for both header widths. Like Blender's files: E and L are
// empty, E gets a null record but L, the last child, none; B has a property and no null
// record; A has one after its children.
TEST(FbxTestWriterTest, RecordEndOffsetsNestFor32And64BitHeaders) {
  struct Case {
    int version;
    int field;
    size_t endE, endB, endL, endA, total;
  };
  // Traced for 7400: A starts at 27 and its header, name and Int property end at 46. E takes 14
  // bytes plus a 13-byte null record, ending at 73. B takes 14 bytes plus Y and 2 bytes, ending at
  // 90. L takes 14, ending at 104. A's null record ends at 117 and the top-level one at 130. With
  // 8-byte fields each header is 12 bytes longer.
  const Case cases[] = {{7400, 4, 73, 90, 104, 117, 130}, {7500, 8, 109, 138, 164, 189, 214}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    BinaryOptions options;
    options.footer = false;
    std::string bytes = WriteBinary(
        {Element{
            "A", {Prop::Int(7)}, {Element{"E"}, Element{"B", {Prop::Short(3)}}, Element{"L"}}}},
        c.version, options);
    ASSERT_EQ(bytes.size(), c.total);
    size_t a = 27;
    EXPECT_EQ(readLE(bytes, a, c.field), c.endA);
    EXPECT_EQ(readLE(bytes, a + c.field, c.field), 1u);
    EXPECT_EQ(readLE(bytes, a + 2 * c.field, c.field), 5u);
    // The name-length byte 1, the name "A", the type 'I' and 7 as four little-endian bytes.
    EXPECT_EQ(bytes.substr(a + 3 * c.field, 7), std::string("\1AI\7\0\0\0", 7));
    size_t e = a + 3 * c.field + 1 + 1 + 5;
    EXPECT_EQ(readLE(bytes, e, c.field), c.endE);
    size_t nullSize = 3 * c.field + 1;
    EXPECT_EQ(bytes.substr(c.endE - nullSize, nullSize), std::string(nullSize, '\0'));
    EXPECT_EQ(readLE(bytes, c.endE, c.field), c.endB);
    // B ends with its Short property 3 ('Y' and two bytes), with no null record after it.
    EXPECT_EQ(bytes.substr(c.endB - 3, 3), std::string("Y\3\0", 3));
    EXPECT_EQ(readLE(bytes, c.endB, c.field), c.endL);
    EXPECT_EQ(bytes.substr(c.endL - 1, 1), "L");
    EXPECT_EQ(bytes.substr(c.endL, nullSize), std::string(nullSize, '\0'));
    EXPECT_EQ(bytes.substr(c.endA), std::string(nullSize, '\0')) << "top-level null record";
  }
}

TEST(FbxTestWriterTest, ArraysCompressAboveThresholdAsZlibStreams) {
  std::vector<double> big(1000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = i * 0.25;
  std::vector<int32_t> small = {1, -2, 3};
  std::string bigBytes(reinterpret_cast<const char*>(big.data()), big.size() * 8);
  std::string smallBytes(reinterpret_cast<const char*>(small.data()), small.size() * 4);
  struct Case {
    Prop prop;
    uint32_t encoding;
    const std::string& elements;
  };
  // 1000 doubles (8000 bytes) are compressed by default and three ints are not. The second
  // argument forces the choice either way.
  const Case cases[] = {{Prop::Doubles(big), 1, bigBytes},
                        {Prop::Ints(small), 0, smallBytes},
                        {Prop::Ints(small, true), 1, smallBytes},
                        {Prop::Doubles(big, false), 0, bigBytes}};
  for (const Case& c : cases) {
    std::string bytes = WriteBinary({Element{"V", {c.prop}}}, 7400);
    RawProp p = Walker(bytes).topLevel().at(0).props.at(0);
    EXPECT_EQ(p.type, c.prop.type);
    // count times the element size must equal the uncompressed byte count, whether the payload is
    // compressed or not.
    EXPECT_EQ(p.count * ArrayElementSize(p.type), c.elements.size());
    ASSERT_EQ(p.encoding, c.encoding);
    if (p.encoding == 0) {
      EXPECT_EQ(p.data, c.elements);
      continue;
    }
    // RFC 1950: deflate method 8 in the low nibble, header divisible by 31.
    EXPECT_EQ(p.data[0] & 0x0F, 8);
    // The first two bytes, read as a big-endian number, must be a multiple of 31.
    EXPECT_EQ((static_cast<uint8_t>(p.data[0]) * 256 + static_cast<uint8_t>(p.data[1])) % 31, 0);
    EXPECT_EQ(inflate(p.data, c.elements.size()), c.elements);
  }
}

TEST(FbxTestWriterTest, OverridesWriteLyingHeadersVerbatim) {
  Prop array = Prop::Ints({1, 2, 3});
  array.count = 1000;
  array.encoding = 1;
  array.payload = "not zlib";
  // Count, encoding and byte length are all set to values that disagree with the three ints and
  // with each other. The test checks that each one is written as given.
  array.byteLength = 4;
  Element node{"V", {array, Prop::String(std::string("a\0b", 3))}};
  node.record.numProperties = 9;
  BinaryOptions options;
  options.footer = false;
  std::string bytes = WriteBinary({node}, 7400, options);
  EXPECT_EQ(readLE(bytes, 31, 4), 9u);
  // Header 13 bytes plus name length 1 plus "V" plus the 'i' type byte: the array's three u32
  // fields start at 42.
  size_t array_at = 27 + 13 + 1 + 1;
  EXPECT_EQ(bytes.substr(array_at - 1, 13), "i" + le32(1000) + le32(1) + le32(4));
  EXPECT_EQ(bytes.substr(array_at + 12, 8), "not zlib");
  // The next property starts right after the 8 payload bytes, even though the array header says 4.
  // The string keeps its embedded NUL through its length of 3.
  EXPECT_EQ(bytes.substr(array_at + 20, 8), "S" + le32(3) + std::string("a\0b", 3));
}

std::string fixtureBytes(const std::string& name) {
  // Reads the whole fixture. A file that cannot be opened gives an empty string, which the size
  // check below then rejects.
  std::ifstream file(std::string(KORVEX_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The footer's shape, checked the same way on a Blender file and on ours: it follows the
// top-level null record, ends with the fixed 16 bytes, and its version field sits 136 bytes
// from the end on a 16-byte boundary.
TEST(FbxTestWriterTest, FooterHasTheShapeOfBlendersFooter) {
  const std::string magic("\xf8\x5a\x8c\x6a\xde\xf5\xd9\x7e\xec\xe9\x0c\xe3\x75\x8f\x29\x0b", 16);
  std::vector<std::string> files = {fixtureBytes("null_tri.fbx"), fixtureBytes("tris_quads.fbx")};
  // Sixteen padding lengths make the record data end at every possible offset modulo 16, so the
  // alignment padding is exercised for all of them.
  for (int pad = 0; pad < 16; ++pad)
    files.push_back(WriteBinary({Element{"X", {Prop::String(std::string(pad, 'p'))}}}, 7400));
  for (const std::string& bytes : files) {
    ASSERT_GT(bytes.size(), 200u);
    Walker walker(bytes);
    walker.topLevel();
    size_t footer = walker.endOfRecords();
    // From the end: 16 fixed bytes, 120 zero bytes, then the 4-byte version field.
    size_t versionAt = bytes.size() - 16 - 120 - 4;
    EXPECT_EQ(bytes.substr(bytes.size() - 16), magic);
    EXPECT_EQ(versionAt % 16, 0u);
    EXPECT_EQ(bytes.substr(versionAt, 4), bytes.substr(23, 4));
    // The 16 bytes right after the null record are not checked. After them come zero padding of at
    // least one byte, up to 20, then the version aligned to 16.
    EXPECT_GT(versionAt, footer + 16);
    EXPECT_LE(versionAt, footer + 16 + 4 + 16);
    EXPECT_EQ(bytes.substr(footer + 16, versionAt - footer - 16),
              std::string(versionAt - footer - 16, '\0'));
    EXPECT_EQ(bytes.substr(versionAt + 4, 120), std::string(120, '\0'));
  }
}

TEST(FbxTestWriterTest, AsciiArraysAndValueListsFollowTheirVersion) {
  std::vector<Element> doc = {Element{"Vertices", {Prop::Doubles({0.5, -1, 2})}},
                              Element{"Name", {Prop::String(ObjectName("B", "Model", false))}}};
  // 7.x arrays are written as "*count {" with an "a:" line. 6.x values are written as a plain
  // comma list.
  EXPECT_EQ(WriteAscii(doc, 7400),
            "; FBX 7.4.0 project file\n"
            "Vertices: *3 {\n"
            "\ta: 0.5,-1,2\n"
            "}\n"
            "Name: \"Model::B\"\n");
  AsciiOptions options;
  options.valuesPerLine = 2;
  options.crlf = true;
  // With two values per line, 6.x continues the list on a new line that starts with the separating
  // comma.
  EXPECT_EQ(WriteAscii(doc, 6100, options),
            "; FBX 6.1.0 project file\r\n"
            "Vertices: 0.5, -1\r\n"
            ",2\r\n"
            "Name: \"Model::B\"\r\n");
}

// The forms of real exporters the options ask for: one-byte 'Z' and 'B' values, end offset
// 0 on a record that ends with its properties, comments ending array lines, NaN spellings.
TEST(FbxTestWriterTest, ExporterFormsAreWrittenAsAsked) {
  BinaryOptions binary;
  binary.footer = false;
  binary.zeroEndOffsets = true;
  Element parent{
      "P", {}, {Element{"Creator", {Prop::UnsignedByte(200), Prop::UnsignedByte(7, 'B')}}}};
  // zeroEndOffsets writes end offset 0 for Creator, which ends with its properties. P keeps its
  // real end offset.
  std::string bytes = WriteBinary({parent}, 7400, binary);
  // P: header and name at 27, Creator at 41, P's null record at 65, the top-level one at 78.
  ASSERT_EQ(bytes.size(), 91u);
  EXPECT_EQ(readLE(bytes, 27, 4), 78u);
  EXPECT_EQ(bytes.substr(41, 24), le32(0) + le32(2) + le32(4) +
                                      "\x07"
                                      "Creator"
                                      "Z\xc8"
                                      "B\x07");

  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Element> doc = {Element{"Vertices", {Prop::Doubles({0.5, nan, 2, nan})}},
                              Element{"Flag", {Prop::UnsignedByte(200)}}};
  AsciiOptions ascii;
  ascii.versionComment = false;
  ascii.valuesPerLine = 2;
  ascii.arrayComments = true;
  ascii.nanSpellings = {"nan(ind)", "-nan(snan)"};
  const std::string comment = " ; end of a line: \"x\", {y}\n";
  // NaN spellings are used in turn for each NaN written. The comment ends every line, including
  // array lines and the scalar Flag line.
  EXPECT_EQ(WriteAscii(doc, 7400, ascii),
            "Vertices: *4 {\n"
            "\ta: 0.5,nan(ind)," +
                comment + "\t2,-nan(snan)" + comment +
                "}\n"
                "Flag: 200" +
                comment);
  EXPECT_EQ(WriteAscii(doc, 6100, ascii), "Vertices: 0.5, nan(ind)" + comment + ",2, -nan(snan)" +
                                              comment + "Flag: 200" + comment);
}

TEST(FbxTestWriterTest, NumberSpellingsKeepTheValue) {
  struct Case {
    double value;
    const char* spellings[4];  // Shortest, Point, Exponent, Long
  };
  const Case cases[] = {{1.0, {"1", "1.0", "1e0", "1.000000e+00"}},
                        {-0.0, {"-0", "-0.0", "-0e0", "-0.000000e+00"}},
                        {0.1, {"0.1", "0.1", "1e-1", "1.000000e-01"}},
                        {1e21, {"1e+21", "1.0e+21", "1e21", "1.000000e+21"}}};
  const NumberStyle styles[] = {NumberStyle::Shortest, NumberStyle::Point, NumberStyle::Exponent,
                                NumberStyle::Long};
  for (const Case& c : cases) {
    for (int s = 0; s < 4; ++s) {
      AsciiOptions options;
      options.versionComment = false;
      options.numbers = styles[s];
      std::string text = WriteAscii({Element{"X", {Prop::Double(c.value)}}}, 7400, options);
      EXPECT_EQ(text, std::string("X: ") + c.spellings[s] + "\n");
      double back = std::strtod(c.spellings[s], nullptr);
      // Bits are compared instead of values so that -0.0 must come back with its sign: -0.0 == 0.0
      // would pass either way.
      EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0) << c.spellings[s];
    }
  }
  // An exact value that needs more than six digits gets them.
  AsciiOptions options;
  options.numbers = NumberStyle::Long;
  options.versionComment = false;
  std::string text = WriteAscii({Element{"X", {Prop::Double(0.10000000149011612)}}}, 7400, options);
  // The spelling must carry enough digits for strtod to return exactly the same double.
  EXPECT_EQ(std::strtod(text.c_str() + 3, nullptr), 0.10000000149011612);
}

TEST(FbxTestWriterTest, ObjectNamesPerEncoding) {
  // The binary form is the name, a NUL, byte 1 and the class. ASCII is "Class::name".
  EXPECT_EQ(ObjectName("pCube1", "Model", true), std::string("pCube1\0\1Model", 13));
  EXPECT_EQ(ObjectName("", "Geometry", true), std::string("\0\1Geometry", 10));
  EXPECT_EQ(ObjectName("pCube1", "Model", false), "Model::pCube1");
}

// A { B (mesh 0), C }, D (mesh 0): one shared geometry in 7.x, two inline copies in 6.x.
SceneDescription smallScene() {
  SceneDescription scene;
  // One triangle: control points (0,0,0), (1,0,0), (0,0,1) and polygon {0, 1, 2}.
  scene.meshes.push_back({{0, 0, 0, 1, 0, 0, 0, 0, 1}, PolygonVertexIndex({{0, 1, 2}})});
  NodeDescription a{"A", Kind::Null};
  a.translation = std::array<double, 3>{1, 2, 3};
  NodeDescription b{"B", Kind::Mesh};
  b.mesh = 0;
  a.children = {b, NodeDescription{"C", Kind::Null}};
  NodeDescription d{"D", Kind::Mesh};
  d.mesh = 0;
  scene.roots = {a, d};
  return scene;
}

std::string beforeClass(const std::string& binaryName) {
  // The bare object name, before the NUL that starts the class suffix.
  return binaryName.substr(0, binaryName.find('\0'));
}

TEST(FbxTestWriterTest, Binary7SceneConnectsModelsInSpecOrder) {
  for (Format format : {Format::Binary7400, Format::Binary7500, Format::Binary7700}) {
    std::string bytes = WriteScene(smallScene(), format);
    std::vector<Record> top = Walker(bytes).topLevel();
    const Record* objects = find(top, "Objects");
    const Record* connections = find(top, "Connections");
    ASSERT_TRUE(objects && connections);
    std::map<int64_t, std::string> names;  // id -> "Model:A", "Geometry:B_mesh", ...
    for (const Record& object : objects->children)
      names[asLong(object.props.at(0))] = object.name + ":" + beforeClass(object.props.at(1).data);
    // Parent id 0 is not an object, so it is named here for the link list.
    names[0] = "root";
    std::vector<std::string> links;
    for (const Record& c : connections->children) {
      EXPECT_EQ(c.props.at(0).data, "OO");
      links.push_back(names[asLong(c.props.at(1))] + ">" + names[asLong(c.props.at(2))]);
    }
    // Model-to-parent links come first, in depth-first order A, B, C, D. Then each model's
    // attribute or geometry follows in the same order. D's link reuses B_mesh, so the geometry is
    // written once.
    std::vector<std::string> expected = {"Model:A>root",
                                         "Model:B>Model:A",
                                         "Model:C>Model:A",
                                         "Model:D>root",
                                         "NodeAttribute:A>Model:A",
                                         "Geometry:B_mesh>Model:B",
                                         "NodeAttribute:C>Model:C",
                                         "Geometry:B_mesh>Model:D"};
    EXPECT_EQ(links, expected);
  }
}

TEST(FbxTestWriterTest, Binary61SceneWritesOneScalarPerValue) {
  std::vector<Record> top = Walker(WriteScene(smallScene(), Format::Binary6100)).topLevel();
  const Record* objects = find(top, "Objects");
  ASSERT_TRUE(objects);
  int meshes = 0;
  for (const Record& model : objects->children) {
    // In 6.1 the geometry lives inside each mesh Model, so B and D each carry their own copy.
    if (model.name != "Model" || model.props.at(1).data != "Mesh") continue;
    ++meshes;
    const Record* vertices = find(model.children, "Vertices");
    const Record* indices = find(model.children, "PolygonVertexIndex");
    ASSERT_TRUE(vertices && indices);
    ASSERT_EQ(vertices->props.size(), 9u);
    for (const RawProp& p : vertices->props) EXPECT_EQ(p.type, 'D');
    ASSERT_EQ(indices->props.size(), 3u);
    EXPECT_EQ(indices->props[2].type, 'I');
    // The last index is -3, the complement of 2, and closes the triangle.
    EXPECT_EQ(static_cast<int32_t>(readLE(indices->props[2].data, 0, 4)), -3);
  }
  EXPECT_EQ(meshes, 2);
  const Record* connections = find(top, "Connections");
  ASSERT_TRUE(connections);
  // Child 1 is the B-to-A link. Child 0's parent is "Scene", the name 6.x roots hang from.
  const RawProp& child = connections->children.at(1).props.at(1);
  const RawProp& parent = connections->children.at(1).props.at(2);
  EXPECT_EQ(child.data, std::string("B\0\1Model", 8));
  EXPECT_EQ(parent.data, std::string("A\0\1Model", 8));
  EXPECT_EQ(connections->children.at(0).props.at(2).data, std::string("Scene\0\1Model", 12));
}

TEST(FbxTestWriterTest, AsciiScenesUseTheirVersionsSyntax) {
  std::string seven = WriteScene(smallScene(), Format::Ascii7500);
  EXPECT_EQ(seven.rfind("; FBX 7.5.0 project file\n", 0), 0u);
  EXPECT_NE(seven.find("\t\tVertices: *9 {\n\t\t\ta: 0,0,0,1,0,0,0,0,1\n\t\t}"), std::string::npos);
  EXPECT_NE(seven.find("P: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\", 1, 2, 3"),
            std::string::npos);
  EXPECT_NE(seven.find("Model: "), std::string::npos);
  EXPECT_NE(seven.find("\"Model::A\", \"Null\" {"), std::string::npos);

  std::string six = WriteScene(smallScene(), Format::Ascii6100);
  EXPECT_EQ(six.rfind("; FBX 6.1.0 project file\n", 0), 0u);
  EXPECT_NE(six.find("Model: \"Model::B\", \"Mesh\" {"), std::string::npos);
  EXPECT_NE(six.find("Vertices: 0, 0, 0, 1, 0, 0, 0, 0, 1\n"), std::string::npos);
  EXPECT_NE(six.find("Property: \"Lcl Translation\", \"Lcl Translation\", \"A\", 1, 2, 3"),
            std::string::npos);
  EXPECT_NE(six.find("Connect: \"OO\", \"Model::B\", \"Model::A\""), std::string::npos);
  EXPECT_NE(six.find("Connect: \"OO\", \"Model::A\", \"Model::Scene\""), std::string::npos);
  // 6.x has no "*count" array headers at all.
  EXPECT_EQ(six.find("*9"), std::string::npos);
}

// A sanity check that korvex's reader takes our files; its own tests cover the encodings.
TEST(FbxTestWriterTest, ReaderLoadsEveryFormat) {
  const Format formats[] = {Format::Binary6100, Format::Binary7400, Format::Binary7500,
                            Format::Binary7700, Format::Ascii6100,  Format::Ascii7400,
                            Format::Ascii7500,  Format::Ascii7700};
  for (Format format : formats) {
    // Adds 1 for ASCII so that the trace tells apart the binary and ASCII forms of one version.
    SCOPED_TRACE(FormatVersion(format) + (IsBinary(format) ? 0 : 1));
    SceneOptions options;
    options.extraLayers = true;
    // Every format reuses the same path, and each write replaces the previous file.
    std::string path = testing::TempDir() + "writer_roundtrip.fbx";
    WriteFile(path, WriteScene(smallScene(), format, options));
    fbx::FbxManager* manager = fbx::FbxManager::Create();
    fbx::FbxImporter* importer = fbx::FbxImporter::Create(manager, "");
    ASSERT_TRUE(importer->Initialize(path.c_str())) << importer->GetStatus().GetErrorString();
    fbx::FbxScene* scene = fbx::FbxScene::Create(manager, "");
    ASSERT_TRUE(importer->Import(scene));
    fbx::FbxNode* root = scene->GetRootNode();
    ASSERT_EQ(root->GetChildCount(), 2);
    fbx::FbxNode* a = root->GetChild(0);
    EXPECT_STREQ(a->GetName(), "A");
    EXPECT_EQ(a->LclTranslation.Get()[2], 3.0);
    ASSERT_EQ(a->GetChildCount(), 2);
    EXPECT_STREQ(a->GetChild(1)->GetName(), "C");
    auto* mesh = dynamic_cast<fbx::FbxMesh*>(a->GetChild(0)->GetNodeAttribute());
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->GetPolygonCount(), 1);
    EXPECT_EQ(mesh->GetPolygonVertex(0, 2), 2);
    EXPECT_EQ(mesh->GetControlPoints()[2][2], 1.0);
    // D is loaded with an attribute as well, from the shared geometry in 7.x or its own copy in
    // 6.x.
    EXPECT_NE(root->GetChild(1)->GetNodeAttribute(), nullptr);
    manager->Destroy();
  }
}

TEST(FbxTestWriterTest, GridSceneStaysUnder65536CornersAndRepeats) {
  SceneDescription grid = GridScene(3, 100000, 7);
  ASSERT_EQ(grid.meshes.size(), 3u);
  for (const MeshDescription& mesh : grid.meshes) {
    // 16383 quads of 4 corners each give 65532 polygon-vertex entries per mesh, under 65536.
    ASSERT_EQ(mesh.polygonVertexIndex.size(), 16383u * 4);
    size_t points = mesh.controlPoints.size() / 3;
    for (size_t i = 0; i < mesh.polygonVertexIndex.size(); ++i) {
      int32_t v = mesh.polygonVertexIndex[i];
      // Only each quad's fourth index is negative (its complement). After decoding, every index
      // must address an existing control point.
      EXPECT_EQ(v < 0, i % 4 == 3);
      ASSERT_LT(static_cast<size_t>(v < 0 ? ~v : v), points);
    }
  }
  // The same arguments give identical points. Changing only the last argument (7 to 8) changes
  // them.
  EXPECT_EQ(GridScene(3, 100, 7).meshes[2].controlPoints,
            GridScene(3, 100, 7).meshes[2].controlPoints);
  EXPECT_NE(GridScene(3, 100, 7).meshes[2].controlPoints,
            GridScene(3, 100, 8).meshes[2].controlPoints);
}

}  // namespace
}  // namespace fbxtest
