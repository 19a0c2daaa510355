// The tests' own FBX writer: builds FBX files of every encoding korvex reads (binary and
// ASCII, 6.1 and 7.x), valid ones that look like real exporters' output and deliberately
// broken ones. Used by the tests, the fuzz seed generators and the benchmark generator.
//
// Two levels:
// - Element / Prop / WriteBinary / WriteAscii write any node tree exactly as given, with
//   overrides for lying headers and lengths.
// - SceneDescription / SceneElements / WriteScene build the document structure of a scene of nodes
//   and meshes (FBXHeaderExtension ... Connections ... Takes) in the layout of a format.
//
// Everything is deterministic: the same input gives the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace fbxtest {

// ---------------------------------------------------------------------------------------------
// Low level

// One property of a node, of any binary type code:
//   scalars 'Y' int16, 'C' byte, 'Z' 'B' unsigned byte, 'I' int32, 'F' float, 'D' double,
//           'L' int64, 'S' string, 'R' raw bytes;
//   arrays  'i' int32, 'l' int64, 'f' float, 'd' double, 'b' bool, 'c' byte.
struct Prop {
  char type = 'I';
  int64_t integer = 0;  // Y C Z B I L
  double real = 0;      // F D
  // 'S' and 'R': the bytes. Arrays: the elements as little-endian bytes, uncompressed.
  std::string bytes;

  // Arrays in binary: compress with zlib (RFC 1950) or not; unset = BinaryOptions decides.
  std::optional<bool> compress;

  // Overrides for broken files. Binary only.
  std::optional<uint32_t> count;     // array header: element count
  std::optional<uint32_t> encoding;  // array header: 0 raw, 1 zlib
  // Array header CompressedLength, or the u32 length before an 'S' / 'R' payload.
  std::optional<uint32_t> byteLength;
  // Written verbatim as the array payload instead of the (compressed) elements.
  std::optional<std::string> payload;

  // ASCII only: the token written for this value instead of its normal spelling
  // (e.g. "1e0", "-0", "T", "1.#INF"). Arrays ignore it.
  std::optional<std::string> asciiText;

  static Prop Short(int16_t v);
  static Prop Byte(uint8_t v);                           // 'C'
  static Prop UnsignedByte(uint8_t v, char code = 'Z');  // 'Z' or 'B'
  static Prop Int(int32_t v);
  static Prop Long(int64_t v);
  static Prop Float(float v);
  static Prop Double(double v);
  static Prop String(std::string v);  // may contain NUL bytes
  static Prop Raw(std::string v);
  static Prop Ints(const std::vector<int32_t>& v, std::optional<bool> compress = std::nullopt);
  static Prop Longs(const std::vector<int64_t>& v, std::optional<bool> compress = std::nullopt);
  static Prop Floats(const std::vector<float>& v, std::optional<bool> compress = std::nullopt);
  static Prop Doubles(const std::vector<double>& v, std::optional<bool> compress = std::nullopt);
  static Prop Bools(const std::vector<bool>& v, std::optional<bool> compress = std::nullopt);
  static Prop Bytes(const std::vector<uint8_t>& v, std::optional<bool> compress = std::nullopt);

  bool isArray() const;
  // Number of elements of an array (from its bytes, not the `count` override).
  size_t arraySize() const;
};

// Size in bytes of one element of array type `code` ('i', 'd', ...); 0 for other codes.
size_t ArrayElementSize(char code);

// Overrides of a binary node record's header fields, for broken files.
struct RecordOverride {
  std::optional<uint64_t> endOffset;
  std::optional<uint64_t> numProperties;
  std::optional<uint64_t> propertyListLen;
};

struct Element {
  std::string name = {};
  std::vector<Prop> props = {};
  std::vector<Element> children = {};
  RecordOverride record = {};  // binary only
};

// When a binary record gets a null record (13 or 25 zero bytes) after its children.
enum class NullRecords {
  Blender,       // after children; also for an empty node without properties unless it is
                 // its parent's last child (what Blender writes)
  ChildrenOnly,  // only after children
  Always,        // after every record, even one without children
};

struct BinaryOptions {
  bool footer = true;
  // Version in the 27-byte header; unset = the `version` argument. The record layout
  // (32- or 64-bit headers) always follows the `version` argument.
  std::optional<uint32_t> headerVersion;
  // Arrays whose payload is larger than this many bytes are compressed unless their Prop
  // says otherwise. 128 is Blender's rule; 0 compresses every non-empty array.
  size_t compressAbove = 128;
  static constexpr size_t kNeverCompress = std::numeric_limits<size_t>::max();
  NullRecords nullRecords = NullRecords::Blender;
  // Records that end with their properties (no children, no null record) get end offset 0,
  // as the 2019-era SDK writes some (Creator after FBXHeaderExtension).
  bool zeroEndOffsets = false;
  bool byteOrderBigEndianFlag = false;  // header byte 22 set to 1, data still little-endian
};

// The 27-byte header, the node records (32-bit headers below version 7500, 64-bit from 7500
// on), the top-level null record and the footer.
std::string WriteBinary(const std::vector<Element>& topLevel, int version,
                        const BinaryOptions& options = {});

enum class NumberStyle {
  Shortest,  // 1, 0.5, -0, 1e-07
  Point,     // 1.0, 0.5, -0.0
  Exponent,  // 1e0, 5e-1
  Long,      // 1.000000e+00 (more digits when needed to keep the value exact)
  Mixed,     // cycles through the four, value by value
};

struct AsciiOptions {
  bool versionComment = true;  // first line "; FBX 7.4.0 project file"
  bool crlf = false;
  bool comments = false;  // comment lines (with quotes and braces in them) between nodes
  NumberStyle numbers = NumberStyle::Shortest;  // for F and D values; integers stay integers
  // Values per line in long value lists; 0 = all on one line. 7.x arrays continue the line
  // after a trailing comma, 6.x lists continue on lines that begin with a comma.
  size_t valuesPerLine = 0;
  // A comment ("; ...", with a quote, a brace and a comma in it) at the end of each line of
  // a value list or array, before the line break.
  bool arrayComments = false;
  // NaN values are spelled with these in turn (e.g. "nan(ind)", "-nan(snan)"); empty = "nan".
  std::vector<std::string> nanSpellings = {};
};

// "; FBX 7.4.0 project file" (optional), then `Name: values {` blocks. From version 7000 on,
// arrays are written as `Name: *N {` / `a: v,v,...` / `}`; below 7000 as plain value lists.
// Strings are quoted; a '"' inside one is written as &quot;.
std::string WriteAscii(const std::vector<Element>& topLevel, int version,
                       const AsciiOptions& options = {});

// An object name: "Name\0\1Class" in binary, "Class::Name" in ASCII.
std::string ObjectName(const std::string& name, const std::string& cls, bool binary);

// ---------------------------------------------------------------------------------------------
// High level: a scene

struct MeshDescription {
  std::vector<double> controlPoints = {};        // x, y, z of each control point
  std::vector<int32_t> polygonVertexIndex = {};  // as in the file: last corner stored as ~index
  std::string name = {};                         // Geometry name; empty = "<first user>_mesh"
};

// polygonVertexIndex for a list of polygons of control-point indices.
std::vector<int32_t> PolygonVertexIndex(const std::vector<std::vector<int32_t>>& polygons);

enum class Kind { None, Null, Skeleton, Mesh, Camera, Light, Marker };

struct NodeDescription {
  std::string name = {};
  Kind kind = Kind::Null;
  // Unset = not written; the value then comes from the template or the built-in default.
  std::optional<std::array<double, 3>> translation = {}, rotation = {}, scaling = {},
                                       preRotation = {};
  int mesh = -1;  // index into SceneDescription::meshes; the same index on two nodes = instancing
  std::vector<NodeDescription> children = {};
  // The Model sub-type written instead of the one that follows from `kind`.
  std::optional<std::string> modelSubType = {};
};

struct SceneDescription {
  std::vector<NodeDescription> roots = {};
  std::vector<MeshDescription> meshes = {};
  bool templates = true;  // 7.x: Definitions with PropertyTemplates
  // 7.x: values of the FbxNode template's transforms; unset = 0,0,0 / 0,0,0 / 1,1,1 / 0,0,0.
  std::optional<std::array<double, 3>> templateTranslation = {}, templateRotation = {},
                                       templateScaling = {}, templatePreRotation = {};
};

enum class Format {
  Binary6100,
  Binary7400,
  Binary7500,
  Binary7700,
  Ascii6100,
  Ascii7400,
  Ascii7500,
  Ascii7700,
};

bool IsBinary(Format format);
int FormatVersion(Format format);  // 6100, 7400, ...

struct SceneOptions {
  // The version written everywhere (header, FBXVersion, comment) instead of the format's,
  // e.g. 7100, 7300 or 7600. Below 7000 the 6.x document structure is written; binary
  // records are 64-bit from 7500 on.
  std::optional<int> version;
  // Layers and sections the reader has to skip, as in Blender's files: Edges,
  // LayerElementNormal, LayerElementUV, LayerElementMaterial and Layer on every mesh, a
  // Material object, and an animation take in Takes.
  bool extraLayers = false;
  // 7.x: an audio template in Definitions whose P entries hold one-byte values ('Z' and
  // 'B'), as Maya writes `P: "Channels", "UByte", "", "", <Z>`.
  bool byteProperties = false;
  int64_t firstId = 1000000;  // 7.x object ids are firstId, firstId + 1, ...
  BinaryOptions binary;       // e.g. compressAbove, footer
  AsciiOptions ascii;         // e.g. crlf, comments, numbers
};

std::vector<Element> SceneElements(const SceneDescription& scene, Format format,
                                   const SceneOptions& options = {});
std::string WriteScene(const SceneDescription& scene, Format format,
                       const SceneOptions& options = {});

// Writes `bytes` to `path`; throws std::runtime_error on failure.
void WriteFile(const std::string& path, const std::string& bytes);

// A big deterministic scene for benchmarks: a root Null "Grid" with `meshCount` mesh children,
// each its own grid of `quadsPerMesh` quads (at most 16383, so under 65536 corners) with
// slightly jittered heights. Write it with SceneOptions::extraLayers to get normals per
// corner, UVs and edges like Blender's files.
SceneDescription GridScene(int meshCount, int quadsPerMesh, uint32_t seed);

}  // namespace fbxtest
