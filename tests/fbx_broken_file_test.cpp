// Broken files fail Initialize with code 7 and a text that says what is wrong; no
// damage makes the reader crash or read out of bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/fbx_load_helpers.h"

namespace {

using namespace fbxlayertest;
using fbxtest::Element;
using fbxtest::Format;
using fbxtest::Prop;

// Builds the smallest scene the damage cases rely on: one mesh of 12 coordinates (4 control
// points) forming a single four-corner polygon, placed under a Null parent node. The Model,
// Geometry, Vertices and PolygonVertexIndex elements that Damages() edits come from this scene.
fbxtest::SceneDescription SmallScene() {
  fbxtest::SceneDescription scene;
  scene.meshes.push_back(
      {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, fbxtest::PolygonVertexIndex({{0, 1, 2, 3}})});
  fbxtest::NodeDescription parent{"Parent", fbxtest::Kind::Null};
  fbxtest::NodeDescription mesh{"Quad", fbxtest::Kind::Mesh};
  mesh.mesh = 0;
  parent.children.push_back(mesh);
  scene.roots.push_back(parent);
  return scene;
}

// Walks `path` one name per level and takes the first element at each level whose name matches. It
// returns that element's search result even when the search fails further down, so later siblings
// with the same name are never tried. Returns nullptr when a level has no match. `path` must not
// be empty, since path[at] is read before anything else.
Element* FindElement(std::vector<Element>& list, const std::vector<std::string>& path,
                     std::size_t at = 0) {
  for (Element& e : list) {
    if (e.name != path[at]) continue;
    return at + 1 == path.size() ? &e : FindElement(e.children, path, at + 1);
  }
  return nullptr;
}

// Loads `bytes` from one reused temporary file, in memory-backed /dev/shm where there
// is one: these tests write thousands of variants.
class Reloader {
 public:
  // Under /dev/shm the file name carries the process id, so concurrent test processes do not share
  // a file. Otherwise the file comes from TempFile.
  Reloader()
      : path_(std::filesystem::is_directory("/dev/shm")
                  ? "/dev/shm/korvex_fbx_" + std::to_string(::getpid()) + ".fbx"
                  : TempFile("")) {}
  // Every load() rewrites the same path, so this single removal cleans up all variants written
  // through this object.
  ~Reloader() { std::filesystem::remove(path_); }
  // Overwrites the shared file with `bytes` and then constructs a Load on it. Each call replaces
  // the file contents that earlier calls wrote.
  std::unique_ptr<Load> load(const std::string& bytes) const {
    fbxtest::WriteFile(path_, bytes);
    return std::make_unique<Load>(path_);
  }

 private:
  std::string path_;
};

// Every cut before the end of the last top-level record is detected in binary.
TEST(FbxBrokenFileTest, BinaryTruncatedAnywhereFails) {
  // Asserting that the uncut file loads first shows that each later failure comes from the cut
  // alone, not from the scene or the options.
  Reloader reloader;
  for (Format format : {Format::Binary6100, Format::Binary7400, Format::Binary7500}) {
    fbxtest::SceneOptions options;
    // Turning off the footer makes the end of the last top-level record the end of the file, so
    // every shorter prefix is a real truncation.
    options.binary.footer = false;
    options.binary.compressAbove = 0;
    options.extraLayers = true;
    std::string bytes = fbxtest::WriteScene(SmallScene(), format, options);
    ASSERT_TRUE(reloader.load(bytes)->ok);
    // Lengths run from 0 (empty file) to one byte short of the whole. Each cut must fail with code
    // 1 or 7 and must give a non-empty text.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      auto load = reloader.load(bytes.substr(0, length));
      ASSERT_FALSE(load->ok) << "cut at " << length;
      ASSERT_TRUE(load->code == 1 || load->code == 7) << load->code;
      ASSERT_FALSE(load->text.empty());
    }
  }
}

// ASCII cut between elements may still be a readable file; no cut may crash.
TEST(FbxBrokenFileTest, AsciiTruncatedAnywhereNeverCrashes) {
  Reloader reloader;
  for (Format format : {Format::Ascii6100, Format::Ascii7400}) {
    std::string bytes = fbxtest::WriteScene(SmallScene(), format);
    // Steps of 3 bytes keep the number of reloads down. A cut that falls between elements may
    // still parse, which is why ok is accepted here.
    for (std::size_t length = 0; length < bytes.size(); length += 3) {
      auto load = reloader.load(bytes.substr(0, length));
      ASSERT_TRUE(load->ok || load->code == 1 || load->code == 6 || load->code == 7) << load->code;
    }
  }
}

// Every single-byte change is either read or refused, never a crash.
TEST(FbxBrokenFileTest, ChangedBytesNeverCrash) {
  Reloader reloader;
  for (Format format : {Format::Binary6100, Format::Binary7400, Format::Binary7500,
                        Format::Ascii6100, Format::Ascii7400}) {
    fbxtest::SceneOptions options;
    options.binary.compressAbove = 0;
    std::string bytes = fbxtest::WriteScene(SmallScene(), format, options);
    // Each byte position is set in turn to each of the eight values, which gives eight reloads per
    // byte per format. The values mix control bytes with ASCII structure characters such as ',',
    // '"', braces and '-'. The only requirement is that a refusal comes with a status text.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      for (int value : {0x00, 0x7F, 0xFF, int(','), int('"'), int('{'), int('}'), int('-')}) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(value);
        auto load = reloader.load(changed);
        ASSERT_TRUE(load->ok || !load->text.empty());
      }
    }
  }
}

// One damage case. `change` edits the element tree before it is written in `format`, and `text`
// must appear inside the resulting status text.
struct Damage {
  std::string name;
  Format format;
  std::function<void(std::vector<Element>&)> change;
  std::string text;  // part of the status text
};

// Points at the first property of the first Vertices element reached through Objects and Geometry.
// The lookup is dereferenced without a check, so the path must exist in the scene written for the
// case's format.
Prop& VerticesProp(std::vector<Element>& top) {
  return FindElement(top, {"Objects", "Geometry", "Vertices"})->props[0];
}
Prop& IndicesProp(std::vector<Element>& top) {
  return FindElement(top, {"Objects", "Geometry", "PolygonVertexIndex"})->props[0];
}

std::vector<Damage> Damages() {
  return {
      {"EndOffsetBackwards", Format::Binary7400,
       [](auto& top) { FindElement(top, {"Objects"})->record.endOffset = 10; },
       "does not lie after it"},
      {"EndOffsetPastTheEnd", Format::Binary7500,
       [](auto& top) { FindElement(top, {"Objects"})->record.endOffset = uint64_t(1) << 40; },
       "past the end of the file"},
      {"ChildPastItsParent", Format::Binary7400,
       [](auto& top) {
         // 1u << 30 lies far past the end of the small scene, and therefore past the end of the
         // Objects record that contains this Model.
         FindElement(top, {"Objects", "Model"})->record.endOffset = 1u << 30;
       },
       "past the end"},
      {"TooManyProperties", Format::Binary7400,
       [](auto& top) {
         FindElement(top, {"Objects", "Model"})->record.numProperties = 1000;
       },
       "claims 1000 properties"},
      {"PropertyListTooShort", Format::Binary7500,
       [](auto& top) {
         FindElement(top, {"Objects", "Model"})->record.propertyListLen = 3;
       },
       "property"},
      {"StringPastItsList", Format::Binary7400,
       [](auto& top) {
         // props[1] is the Model's second property. The huge byte length makes that string run
         // past the end of the property list.
         FindElement(top, {"Objects", "Model"})->props[1].byteLength = 0x7FFFFFF0;
       },
       "runs past"},
      {"ArrayOf2Pow31Elements", Format::Binary7400,
       [](auto& top) { VerticesProp(top).count = 0x80000000u; }, "more than 2^31 - 1"},
      {"ArrayOf2Pow32Minus1Elements", Format::Binary7500,
       [](auto& top) {
         // 0xFFFFFFFF is above 2^31 - 1, just as 0x80000000 in the case before it, but here the
         // array is also marked as compressed.
         VerticesProp(top).count = 0xFFFFFFFFu;
         VerticesProp(top).compress = true;
       },
       "more than 2^31 - 1"},
      {"RawArrayLengthPastTheEnd", Format::Binary7400,
       [](auto& top) { VerticesProp(top).byteLength = 0x7FFFFFF0; },
       "past the end of its property list"},
      {"RawArrayLengthDisagrees", Format::Binary7400,
       [](auto& top) { VerticesProp(top).count = 13; }, "raw array"},
      {"CompressedClaimBeyondDeflateRatio", Format::Binary7400,
       [](auto& top) {
         VerticesProp(top).compress = true;
         // 0x7FFFFFFF is within the signed limit, so the refusal must come from the check against
         // how much the compressed payload can hold.
         VerticesProp(top).count = 0x7FFFFFFF;
       },
       "can hold"},
      {"BadCompressedData", Format::Binary7400,
       [](auto& top) {
         VerticesProp(top).compress = true;
         // The length 35 is passed explicitly so that exactly 35 bytes of the literal become the
         // payload.
         VerticesProp(top).payload = std::string("\x78\x01garbage that is no deflate stream", 35);
       },
       "does not inflate"},
      {"InflatesShort", Format::Binary7400,
       [](auto& top) {
         VerticesProp(top).compress = true;
         // 15 doubles need 15 * 8 = 120 bytes, but the scene's 12 coordinates inflate to 12 * 8 =
         // 96, which matches the expected "96 bytes, its header says 120".
         VerticesProp(top).count = 15;
       },
       "inflates to 96 bytes, its header says 120"},
      {"InflatesLong", Format::Binary7500,
       [](auto& top) {
         VerticesProp(top).compress = true;
         // With a count of 9 the header allows 9 * 8 = 72 bytes, while the 12 coordinates inflate
         // to 96, so the stream runs past the claimed size.
         VerticesProp(top).count = 9;
       },
       "inflates to more than the 72 bytes"},
      {"UnknownEncoding", Format::Binary7400, [](auto& top) { VerticesProp(top).encoding = 7; },
       "unknown encoding 7"},
      {"VerticesNotAMultipleOf3", Format::Binary7400,
       [](auto& top) {
         // Eleven coordinates, one short of the scene's twelve, cannot be split into whole points
         // of 3.
         VerticesProp(top) = Prop::Doubles({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1});
       },
       "not a multiple of 3"},
      {"IndexOutOfRange", Format::Binary7400,
       [](auto& top) {
         // ~4 is -5, the negative form that closes a polygon; it decodes to index 4. With 12
         // coordinates there are 4 control points, so the valid indices are 0 to 3.
         IndicesProp(top) = Prop::Ints({0, 1, 2, ~4});
       },
       "polygon vertex index 4 (corner 3) is out of range (4 control points)"},
      {"NegativeIndexOutOfRange", Format::Ascii7400,
       [](auto& top) {
         // -100 decodes as ~(-100) = 99, the number the expected text names.
         IndicesProp(top) = Prop::Ints({0, 1, -100});
       },
       "polygon vertex index 99"},
      {"IndexOutOfRange6100", Format::Ascii6100,
       [](auto& top) {
         // Walks the consecutive sibling elements named Model, starting at the first one, and
         // rewrites every PolygonVertexIndex child of each. In the 6.1 layout the polygon data
         // sits under Model. The last value, -8, decodes as 7, which is past the 4 control points.
         Element* indices = FindElement(top, {"Objects", "Model"});
         for (; indices && indices->name == "Model"; ++indices) {
           for (Element& child : indices->children) {
             if (child.name == "PolygonVertexIndex")
               child.props = {Prop::Int(0), Prop::Int(1), Prop::Int(-8)};
           }
         }
       },
       "out of range"},
      {"IndexArrayOfDoubles", Format::Binary7400,
       [](auto& top) {
         // The index array becomes doubles. Its values would be legal indices, so only the element
         // type can cause the refusal.
         IndicesProp(top) = Prop::Doubles({0, 1, -3});
       },
       "where integers belong"},
      // Type codes beside the one-byte 'Z' and 'B' are still unknown.
      {"UnknownTypeCode", Format::Binary7400,
       [](auto& top) {
         // 'X' is ASCII 88, the number the expected status text reports.
         FindElement(top, {"Objects", "Model"})->props[2].type = 'X';
       },
       "unknown property type code 88"},
      {"LowerCaseZTypeCode", Format::Binary7500,
       [](auto& top) {
         FindElement(top, {"Objects", "Model"})->props[2].type = 'z';
       },
       "unknown property type code 122"},
      // A named record with end offset 0 ends with its properties, which must still fit.
      {"ZeroEndOffsetPropertiesPastTheParent", Format::Binary7400,
       [](auto& top) {
         // Version is a child of Model. Its 1000-byte property list overruns the Model record,
         // which is the parent that the expected text blames.
         Element* version = FindElement(top, {"Objects", "Model", "Version"});
         version->record.endOffset = 0;
         version->record.propertyListLen = 1000;
       },
       "has end offset 0 and properties that run past the end of its parent"},
      {"ZeroEndOffsetPropertiesPastTheFile", Format::Binary7500,
       [](auto& top) {
         Element* creator = FindElement(top, {"Creator"});
         creator->record.endOffset = 0;
         creator->record.propertyListLen = uint64_t(1) << 40;
       },
       "has end offset 0 and properties that run past the end of the file"},
      {"ZeroEndOffsetPropertyCountWrong", Format::Binary7400,
       [](auto& top) {
         // The record's own end is 0, so its properties alone delimit it. Claiming 9 properties
         // makes the list end before the ninth one has been read.
         Element* p = FindElement(top, {"Objects", "Model", "Properties70", "P"});
         p->record.endOffset = 0;
         p->record.numProperties = 9;
       },
       "property list ends before all its properties"},
      // Its children, which it cannot have, are read as its siblings, and their null
      // record then ends the parent's list too early.
      {"ZeroEndOffsetOnARecordWithChildren", Format::Binary7500,
       [](auto& top) {
         FindElement(top, {"Objects", "Model"})->record.endOffset = 0;
       },
       "does not end its parent record"},
      // Without a name, end offset 0 is the null record, whose other fields must be 0.
      {"NullRecordWithAProperty", Format::Binary7400,
       [](auto& top) {
         Element null{"", {Prop::Int(1)}};
         null.record.endOffset = 0;
         FindElement(top, {"Objects"})->children.push_back(null);
       },
       "holds non-zero fields"},
  };
}

// Each case builds the scene as elements for its own format, applies its damage, and writes it in
// the binary or ASCII writer for that format's version. Every case must fail with eInvalidFile and
// report both the general "File is corrupted" text and its own specific substring.
TEST(FbxBrokenFileTest, DamageIsReportedWithWhatAndWhere) {
  for (const Damage& damage : Damages()) {
    std::vector<Element> top = fbxtest::SceneElements(SmallScene(), damage.format);
    damage.change(top);
    int version = fbxtest::FormatVersion(damage.format);
    std::string bytes = fbxtest::IsBinary(damage.format) ? fbxtest::WriteBinary(top, version)
                                                         : fbxtest::WriteAscii(top, version);
    LoadBytes load(bytes);
    EXPECT_FALSE(load.ok) << damage.name;
    EXPECT_EQ(load.code, fbx::FbxStatus::eInvalidFile) << damage.name << ": " << load.text;
    EXPECT_NE(load.text.find("File is corrupted"), std::string::npos)
        << damage.name << ": " << load.text;
    EXPECT_NE(load.text.find(damage.text), std::string::npos) << damage.name << ": " << load.text;
  }
}

TEST(FbxBrokenFileTest, AsciiDamage) {
  // A minimal 7.4 ASCII header. The cases append Objects content after it.
  const std::string head =
      "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\n";
  // Leaves the Geometry block open so a case can put its Vertices array inside. The tail then
  // closes Geometry and Objects and connects model 1 and geometry 2.
  const std::string model =
      "\tModel: 1, \"Model::M\", \"Mesh\" {\n\t}\n"
      "\tGeometry: 2, \"Geometry::G\", \"Mesh\" {\n";
  const std::string tail = "\t}\n}\nConnections:  {\n\tC: \"OO\",1,0\n\tC: \"OO\",2,1\n}\n";
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // Each case checks its own message, and every message must also contain "line " so the text
  // gives the position of the problem.
  const Case cases[] = {
      {"UnterminatedString", head + "Objects:  {\n\tModel: 1, \"Model::M, Null {\n}\n",
       "unterminated string"},
      {"UnclosedBlock", head + "Objects:  {\n\tModel: 1, \"Model::M\", \"Null\" {\n",
       "ends inside"},
      {"StrayBrace", head + "}\n", "'}' closes no block"},
      {"ArrayShorterThanClaimed",
       head + "Objects:  {\n" + model + "\t\tVertices: *6 {\n\t\t\ta: 0,0,0\n\t\t}\n" + tail,
       "holds 3 elements, it claims 6"},
      {"ArrayLongerThanClaimed",
       head + "Objects:  {\n" + model + "\t\tVertices: *3 {\n\t\t\ta: 0,0,0,1,1,1\n\t\t}\n" + tail,
       "more than the 3 elements"},
      {"NotANumber",
       head + "Objects:  {\n" + model + "\t\tVertices: *3 {\n\t\t\ta: 0,zero,0\n\t\t}\n" + tail,
       "'zero', which is not a number"},
      {"UnterminatedArray", head + "Objects:  {\n" + model + "\t\tVertices: *3 {\n\t\t\ta: 0,0,0\n",
       "unterminated array"},
      {"NameWithoutColon", head + "Objects  {\n}\n", "expected an element name"},
      {"WordInA6xNumberList",
       "; FBX 6.1.0 project file\nObjects:  {\n\tModel: \"Model::M\", \"Mesh\" {\n"
       "\t\tVertices: 0,0,0,1,0,0,1,1,0,0,1,0,0,0,1,1\n\t\t,0,1,1,x,1\n"
       "\t\tPolygonVertexIndex: 0,1,-3\n\t}\n}\n",
       "'x', which is not a number"},
      // Words beside what C runtimes print for a NaN.
      {"NanWithoutItsClosingParenthesis",
       head + "Objects:  {\n" + model + "\t\tVertices: *3 {\n\t\t\ta: 0,nan(ind,0\n\t\t}\n" + tail,
       "'nan(ind', which is not a number"},
      {"NanWithAPointInItsParentheses",
       head + "Objects:  {\n" + model + "\t\tVertices: *3 {\n\t\t\ta: 0,-nan(1.5),0\n\t\t}\n" +
           tail,
       "'-nan(1.5)', which is not a number"},
      {"NanFollowedByLetters",
       head + "Objects:  {\n" + model + "\t\tVertices: *3 {\n\t\t\ta: 0,nanx,0\n\t\t}\n" + tail,
       "'nanx', which is not a number"},
      {"NanAfterItsParentheses",
       head + "Objects:  {\n" + model + "\t\tVertices: *3 {\n\t\t\ta: 0,nan(ind)0,0\n\t\t}\n" +
           tail,
       "'nan(ind)0', which is not a number"},
      // A comment runs to the end of its line: what stands in it is no value, and a '}'
      // in it closes nothing.
      {"ValueInsideAComment",
       head + "Objects:  {\n" + model + "\t\tVertices: *3 {\n\t\t\ta: 0,0 ; ,0\n\t\t}\n" + tail,
       "holds 2 elements, it claims 3"},
      {"BraceInACommentOfAnUnclosedArray",
       head + "Objects:  {\n" + model + "\t\tVertices: *3 {\n\t\t\ta: 0,0,0 ; }\n",
       "unterminated array"},
  };
  // Each case string is fed to LoadBytes unchanged, with no file written for it.
  for (const Case& c : cases) {
    LoadBytes load(c.text);
    EXPECT_FALSE(load.ok) << c.name;
    EXPECT_EQ(load.code, fbx::FbxStatus::eInvalidFile) << c.name << ": " << load.text;
    EXPECT_NE(load.text.find(c.message), std::string::npos) << c.name << ": " << load.text;
    EXPECT_NE(load.text.find("line "), std::string::npos) << c.name << ": " << load.text;
  }
}

// Raw 7.4 binary records, for documents too big to build as element trees.
class RawBinary {
 public:
  // Writes an empty 7.4 document without a footer and keeps only its first 27 bytes, which are the
  // header that records are appended after.
  RawBinary() {
    fbxtest::BinaryOptions options;
    options.footer = false;
    bytes_ = fbxtest::WriteBinary({}, 7400, options).substr(0, 27);
  }
  // Remembers where the record starts and writes its end offset, property count and property-list
  // length as zeros. The end offset is filled in later by close(). A name longer than 255 bytes
  // does not fit in the single length byte.
  void open(const std::string& name) {
    open_.push_back(bytes_.size());
    uint32_t fields[3] = {0, 0, 0};
    bytes_.append(reinterpret_cast<const char*>(fields), 12);
    bytes_ += char(name.size());
    bytes_ += name;
  }
  // A childless record with an L id, an S name and an S sub-type, or an "OO" connection.
  void model(int64_t id, const std::string& name) {
    // The name string holds `name` followed by the seven bytes of the literal, so its length
    // prefix is name.size() + 7.
    std::string props = 'L' + raw(id) + 'S' + raw(uint32_t(name.size() + 7)) + name +
                        std::string("\0\1Model", 7) + 'S' + raw(uint32_t(4)) + "Null";
    leaf("Model", 3, props);
  }
  void connect(int64_t child, int64_t parent) {
    leaf("C", 3, 'S' + raw(uint32_t(2)) + "OO" + 'L' + raw(child) + 'L' + raw(parent));
  }
  // Appends the 13 zero bytes of a null record and writes the resulting size into the first field
  // of the innermost open record, as its end offset. Calls must pair with open() in last-in,
  // first-out order.
  void close() {
    bytes_.append(13, '\0');
    patch(open_.back(), uint32_t(bytes_.size()));
    open_.pop_back();
  }
  // The extra 13 zero bytes end the top-level record list, after any records left open.
  std::string finish() { return bytes_ + std::string(13, '\0'); }

 private:
  template <class T>
  static std::string raw(T value) {
    // Copies the value's bytes in host byte order.
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void patch(std::size_t at, uint32_t value) { std::memcpy(&bytes_[at], &value, 4); }
  void leaf(const std::string& name, uint32_t count, const std::string& props) {
    std::size_t start = bytes_.size();
    // A record's header is 12 bytes of fields plus a 1-byte name length, so its end is start + 13
    // + name + properties. Leaf records get no null record.
    uint32_t fields[3] = {uint32_t(start + 13 + name.size() + props.size()), count,
                          uint32_t(props.size())};
    bytes_.append(reinterpret_cast<const char*>(fields), 12);
    bytes_ += char(name.size());
    bytes_ += name + props;
  }
  std::string bytes_;
  std::vector<std::size_t> open_;
};

// A million nested records or blocks are refused without deep recursion.
TEST(FbxBrokenFileTest, MillionDeepNestingIsRefused) {
  constexpr std::size_t kDepth = 1'000'000;
  std::string ascii =
      "; FBX 7.4.0 project file\nFBXHeaderExtension: {\n FBXVersion: 7400\n}\nObjects: {\n";
  // Writes one million opening "a: {" and then one million closing braces, plus one more that
  // closes Objects.
  for (std::size_t i = 0; i < kDepth; ++i) ascii += "a: {";
  ascii += std::string(kDepth, '}') + "}\n";
  // Binary 7.4: header, then records "a" each holding the next, each closed by a null record.
  std::string binary = RawBinary().finish();
  // finish() added 13 terminator bytes; cutting back to 27 leaves only the header.
  binary.resize(27);
  const std::size_t record = 13 + 1, null = 13;
  // Each record header takes 14 bytes and each null record 13, so the outermost record ends at 27
  // + kDepth * 27. For example, with a depth of 2 the end is 81: record 0 at 27 ends at 81, record
  // 1 at 41 ends at 68, and the two null records fill 55 to 81.
  const std::size_t end = 27 + kDepth * (record + null);
  for (std::size_t i = 0; i < kDepth; ++i) {
    // Record i ends i null records before the outermost end, so each one encloses every deeper
    // record together with its null record.
    uint32_t fields[3] = {uint32_t(end - i * null), 0, 0};
    binary.append(reinterpret_cast<const char*>(fields), 12);
    binary += '\x01';
    binary += 'a';
  }
  // One null record for each nested record, plus a final one that ends the top-level list at end.
  binary.append(kDepth * null + null, '\0');
  for (const std::string* bytes : {&ascii, &binary}) {
    LoadBytes load(*bytes);
    EXPECT_FALSE(load.ok);
    EXPECT_EQ(load.code, fbx::FbxStatus::eInvalidFile);
    EXPECT_NE(load.text.find("nest deeper than 64 levels"), std::string::npos) << load.text;
  }
}

// Models get ids 1 to `models` and names "M" plus the id. When `chained` is true each model
// connects to the model before it, and model 1 connects to id 0; otherwise every model connects to
// id 0. The large-scene test finds the id 0 children under root().
std::string ModelChain(int64_t models, bool chained) {
  RawBinary file;
  file.open("FBXHeaderExtension");
  file.open("FBXVersion");  // a record with no properties but a null record, for simplicity
  file.close();
  file.close();
  file.open("Objects");
  for (int64_t id = 1; id <= models; ++id)
    file.model(id, std::string("M").append(std::to_string(id)));
  file.close();
  file.open("Connections");
  for (int64_t id = 1; id <= models; ++id) file.connect(id, chained ? id - 1 : 0);
  file.close();
  return file.finish();
}

TEST(FbxBrokenFileTest, HierarchyDeeperThanAMillionLevelsIsRefused) {
  // 1,000,001 chained models make the hierarchy one level deeper than the 1000000 named in the
  // expected text.
  LoadBytes tooDeep(ModelChain(1'000'001, true));
  EXPECT_FALSE(tooDeep.ok);
  EXPECT_EQ(tooDeep.code, fbx::FbxStatus::eInvalidFile);
  EXPECT_NE(tooDeep.text.find("deeper than 1000000 levels"), std::string::npos) << tooDeep.text;
}

TEST(FbxLargeSceneTest, AMillionLevelsAndAMillionSiblingsLoad) {
  LoadBytes deep(ModelChain(1'000'000, true));
  ASSERT_TRUE(deep.ok) << deep.text;
  const fbx::FbxNode* node = deep.root();
  int levels = 0;
  // The chain holds one child per level, and only the last model has none, so the walk stops on it
  // after counting every level.
  while (node->GetChildCount() == 1) {
    node = node->GetChild(0);
    ++levels;
  }
  EXPECT_EQ(levels, 1'000'000);
  EXPECT_STREQ(node->GetName(), "M1000000");

  // With every model connected to id 0, the root holds all of them, and the test expects them in
  // id order from M1 to M1000000.
  LoadBytes wide(ModelChain(1'000'000, false));
  ASSERT_TRUE(wide.ok) << wide.text;
  ASSERT_EQ(wide.root()->GetChildCount(), 1'000'000);
  EXPECT_STREQ(wide.root()->GetChild(0)->GetName(), "M1");
  EXPECT_STREQ(wide.root()->GetChild(999'999)->GetName(), "M1000000");
}

}  // namespace
