// Every Blender fixture converted by the program as a user runs it, and the land-shape file
// it leaves read back and checked against the scene each fixture describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "converter/messages.h"
#include "tests/support/landshape_reader.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::FileRecord;
using testsupport::LandShape;
using testsupport::MeshBlock;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TempDirectory;

// ---------------------------------------------------------------------------------------
// Converting a fixture

struct Conversion {
  // Everything the program printed, compared whole against the expected message text or the empty
  // string.
  std::string output;
  // Starts at -1 so that a run that never sets a status cannot pass as a zero exit.
  int exitStatus = -1;
  // The raw output file, kept for byte-for-byte and size checks that the parsed shape cannot
  // express.
  std::string bytes;
  LandShape shape;

  // Linear search by name, returning the first match. On a missing name it records a non-fatal
  // failure and returns -1, so callers must not rely on the index being valid afterwards.
  int IndexOf(const std::string& name) const {
    for (std::size_t k = 0; k < shape.records.size(); ++k)
      if (shape.records[k].name == name) return static_cast<int>(k);
    ADD_FAILURE() << "no record named " << name;
    return -1;
  }
  // With -1 from IndexOf, the index converts to a huge size_t and at() throws std::out_of_range,
  // which ends the test after the failure is already logged.
  const FileRecord& Record(const std::string& name) const {
    return shape.records.at(IndexOf(name));
  }
  // Mesh block m belongs to the m-th record with mesh flag 1.
  const MeshBlock& Mesh(const std::string& name) const {
    const int index = IndexOf(name);
    int block = 0;
    // Counts mesh records before this one, so the flags must be 0 or 1. In tree3, T112 is record 4
    // and the flags of records 0 to 3 are 0, 0, 1, 0, giving mesh block 1.
    for (int k = 0; k < index; ++k) block += shape.records[k].meshFlag;
    return shape.meshes.at(block);
  }
  // Names of the records reached from `first` through nextSibling.
  std::vector<std::string> Chain(int first) const {
    std::vector<std::string> names;
    // Walks sibling links until -1. Each step goes through at(), so a link past the end throws
    // rather than reading stray memory.
    for (int k = first; k != -1; k = shape.records.at(k).nextSibling)
      names.push_back(shape.records.at(k).name);
    return names;
  }
  std::vector<std::string> ChildrenOf(const std::string& name) const {
    return Chain(Record(name).firstChild);
  }
};

// Runs the real binary with the fixture path as its one argument and a fresh temporary directory
// as working directory. That is where the output named after the fixture is expected.
Conversion Convert(const std::string& fixture) {
  TempDirectory directory;
  const std::string input = std::string(KORVEX_FIXTURES_DIR) + "/" + fixture + ".fbx";
  const testsupport::ProgramResult result = RunProgram(KORVEX_BINARY, {input}, directory.path());
  Conversion conversion;
  conversion.output = result.output;
  conversion.exitStatus = result.exitStatus;
  conversion.bytes = ReadFileBytes(directory.path() + "/" + fixture + ".landshape");
  // EXPECT rather than ASSERT, so a malformed file or a bad exit status is reported while the
  // caller still gets whatever was parsed.
  EXPECT_TRUE(testsupport::ParseLandShape(conversion.bytes, conversion.shape))
      << fixture << ": malformed file";
  EXPECT_EQ(conversion.exitStatus, 0);
  return conversion;
}

// What holds for every file: links only point forward, and a first child follows its parent
// at once.
void ExpectLinksInPreOrder(const Conversion& conversion) {
  const auto& records = conversion.shape.records;
  const int count = static_cast<int>(records.size());
  for (int k = 0; k < count; ++k) {
    SCOPED_TRACE(records[k].name);
    // A first child must be the very next record. In tree3, T1 at 1 has first child 2.
    EXPECT_TRUE(records[k].firstChild == -1 || records[k].firstChild == k + 1);
    // A sibling lies strictly later: T1 at 1 has sibling 8, after its six descendants at 2 to 7.
    EXPECT_TRUE(records[k].nextSibling == -1 ||
                (records[k].nextSibling > k && records[k].nextSibling < count));
  }
}

// Components are compared one by one to 1e-6. Rotation is x, y, z, w with w last, as kIdentity
// shows.
void ExpectTransform(const FileRecord& record, const std::vector<float>& translation,
                     const std::vector<float>& rotation, const std::vector<float>& scale) {
  SCOPED_TRACE(record.name);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(record.translation[i], translation[i], 1e-6);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(record.rotation[i], rotation[i], 1e-6);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(record.scale[i], scale[i], 1e-6);
}

const std::vector<float> kIdentity = {0, 0, 0, 1};
const std::vector<float> kOrigin = {0, 0, 0};
const std::vector<float> kUnit = {1, 1, 1};

// Vertices of corners naming these control points (x, y, z each).
std::vector<float> Corners(const std::vector<std::vector<float>>& points,
                           const std::vector<int>& corners) {
  std::vector<float> vertices;
  // Each corner gets its own copy of its point, so a point named by three corners appears three
  // times.
  for (int k : corners) vertices.insert(vertices.end(), points[k].begin(), points[k].end());
  return vertices;
}

// Parses whitespace-separated hexadecimal pairs into raw bytes. Any amount of spacing between
// pairs is allowed, which the expected tables below use for grouping.
std::string Hex(const std::string& pairs) {
  std::istringstream in(pairs);
  std::string bytes, pair;
  while (in >> pair) bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
  return bytes;
}

// ---------------------------------------------------------------------------------------

TEST(FixturesConversion, NullAndTriangleGiveTheWorkedFile) {
  // null_tri is A above B with one triangle; the whole file is compared against a hand-built byte
  // sequence.
  const Conversion c = Convert("null_tri");
  EXPECT_EQ(c.output, "");
  const std::string identity =
      std::string(24, '\0') + Hex("00 00 80 3F  00 00 80 3F 00 00 80 3F 00 00 80 3F");
  const std::string expected =
      Hex("4C 41 4E 44 5F 53 48 41 50 45  02 00 00 00") +                                //
      Hex("00 00 00 00 41") + std::string(31, '\0') + Hex("FF FF FF FF  01 00 00 00") +  //
      identity +                                                                         //
      Hex("01 00 00 00 42") + std::string(31, '\0') + Hex("FF FF FF FF  FF FF FF FF") +  //
      identity +                                                                         //
      Hex("03 00 00 00") + std::string(12, '\0') + Hex("00 00 80 3F 00 00 00 00 00 00 00 00") +
      Hex("00 00 00 00 00 00 00 00 00 00 80 3F") + Hex("03 00 00 00  00 00 01 00 02 00");
  // The expected size is 14 for the header, plus 2 × 84 for the records, plus 50 for the mesh
  // block. The block holds a count, nine floats (36 bytes), a count, and three 16-bit indices (6
  // bytes). The ASSERT catches a slip in the table itself before the file is compared.
  ASSERT_EQ(expected.size(), 232u);
  EXPECT_EQ(c.bytes, expected);
}

TEST(FixturesConversion, Tree3KeepsTheTreeInPreOrder) {
  const Conversion c = Convert("tree3");
  EXPECT_EQ(c.output, "");
  // name, mesh flag, first child, next sibling, translation (from the file)
  const struct {
    const char* name;
    int meshFlag, firstChild, nextSibling;
    std::vector<float> translation;
  } rows[] = {
      {"T", 0, 1, -1, {0.5f, 0.25f, 0.125f}},
      {"T1", 0, 2, 8, {1, 0, 0}},
      {"T11", 1, 3, 5, {0, 0, 3}},
      {"T111", 0, -1, 4, {7, 0, 0}},
      {"T112", 1, -1, -1, {0, 8, 0}},
      {"T12", 0, 6, -1, {4, 0, 0}},
      {"T121", 1, -1, 7, {0, 0, 9}},
      {"T122", 0, -1, -1, {10, 0, 0}},
      {"T2", 1, 9, -1, {0, 2, 0}},
      {"T21", 0, 10, 12, {0, 5, 0}},
      {"T211", 1, -1, 11, {0, 11, 0}},
      {"T212", 0, -1, -1, {0, 0, 12}},
      {"T22", 1, 13, -1, {0, 0, 6}},
      {"T221", 0, -1, 14, {13, 0, 0}},
      {"T222", 1, -1, -1, {0, 14, 0}},
  };
  // Records come in pre-order, so row k is checked against record k. A length mismatch stops the
  // test before indexing past either side.
  ASSERT_EQ(c.shape.records.size(), std::size(rows));
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    const FileRecord& record = c.shape.records[k];
    SCOPED_TRACE(rows[k].name);
    EXPECT_EQ(record.name, rows[k].name);
    EXPECT_EQ(record.meshFlag, rows[k].meshFlag);
    EXPECT_EQ(record.firstChild, rows[k].firstChild);
    EXPECT_EQ(record.nextSibling, rows[k].nextSibling);
    ExpectTransform(record, rows[k].translation, kIdentity, kUnit);
    if (record.meshFlag == 1) {
      // Names of three characters hold a quad, the others a triangle.
      const bool quad = record.name.size() == 3;
      const MeshBlock& mesh = c.Mesh(record.name);
      EXPECT_EQ(mesh.vertices.size(), quad ? 12u : 9u);
      const std::vector<int> quadIndices = {0, 1, 2, 0, 2, 3}, triangleIndices = {0, 1, 2};
      EXPECT_EQ(mesh.indices, quad ? quadIndices : triangleIndices);
    }
  }
  // Seven mesh flags are set in the rows: T11, T112, T121, T2, T211, T22, T222. Each of them has
  // one block.
  EXPECT_EQ(c.shape.meshes.size(), 7u);
}

TEST(FixturesConversion, ArmatureBonesAreSkeletonRecords) {
  // Bones come out as records without mesh flags, while meshes parented to bones keep their place
  // below them.
  const Conversion c = Convert("armature_noleaf");
  EXPECT_EQ(c.output, "");
  ExpectLinksInPreOrder(c);
  ASSERT_EQ(c.shape.records.size(), 8u);
  const std::map<std::string, int> meshFlags = {{"Armature", 0}, {"Root", 0},    {"Spine", 0},
                                                {"Head", 0},     {"ArmL", 0},    {"Body", 1},
                                                {"Prop", 1},     {"HeadProp", 1}};
  for (const auto& [name, flag] : meshFlags) EXPECT_EQ(c.Record(name).meshFlag, flag) << name;

  using Names = std::vector<std::string>;
  // Sibling order is not pinned down here, so lists of more than one name are compared after
  // sorting.
  auto sorted = [](Names names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  // Chain(0) is the top-level list, since record 0 is always the first root.
  EXPECT_EQ(sorted(c.Chain(0)), (Names{"Armature", "Body"}));
  EXPECT_EQ(sorted(c.ChildrenOf("Armature")), (Names{"Prop", "Root"}));
  EXPECT_EQ(c.ChildrenOf("Root"), Names{"Spine"});
  EXPECT_EQ(sorted(c.ChildrenOf("Spine")), (Names{"ArmL", "Head"}));
  EXPECT_EQ(c.ChildrenOf("Head"), Names{"HeadProp"});

  EXPECT_EQ(c.Mesh("Body").indices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(c.Mesh("Prop").indices, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(c.Mesh("HeadProp").indices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
  ExpectTransform(c.Record("Prop"), {0.5f, 0, 0}, kIdentity, kUnit);
}

TEST(FixturesConversion, TrianglesAndQuadsOverUnsharedVertices) {
  const Conversion c = Convert("tris_quads");
  EXPECT_EQ(c.output, "");
  ASSERT_EQ(c.shape.records.size(), 1u);
  EXPECT_EQ(c.shape.records[0].name, "TQ");
  // The control points and polygons as the file holds them.
  const std::vector<std::vector<float>> points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {2, 0, 0},
                                                  {2, 0, 1}, {1, 0, 2}, {3, 0, 0}, {3, 0, 1}};
  const MeshBlock& mesh = c.Mesh("TQ");
  // The fixture holds triangle 0,1,2, quads 1,3,4,2 and 3,6,7,4, and triangle 2,4,5: fourteen
  // corners in all.
  EXPECT_EQ(mesh.vertices, Corners(points, {0, 1, 2, 1, 3, 4, 2, 3, 6, 7, 4, 2, 4, 5}));
  // Indices are positions in the corner list. The quad at corners 3 to 6 becomes 3,4,5 and 3,5,6,
  // and the final triangle takes 11,12,13.
  EXPECT_EQ(mesh.indices,
            (std::vector<int>{0, 1, 2, 3, 4, 5, 3, 5, 6, 7, 8, 9, 7, 9, 10, 11, 12, 13}));
}

TEST(FixturesConversion, FiveCornersLastRefusesTheWholeMesh) {
  const Conversion c = Convert("ngon_last");
  // A single polygon of five corners makes the program print this message and drop the mesh's
  // geometry.
  EXPECT_EQ(c.output, korvex::messages::kPolygonRefused);
  ASSERT_EQ(c.shape.records.size(), 1u);
  EXPECT_EQ(c.shape.records[0].meshFlag, 1);
  // The file holds the header, one 84-byte record, and an eight-byte block of two zero counts. The
  // record keeps its mesh flag while its block is empty.
  EXPECT_EQ(c.bytes.size(), 14u + 84 + 8);
  EXPECT_EQ(c.bytes.substr(14 + 84), std::string(8, '\0'));
}

TEST(FixturesConversion, SharedMeshIsCopiedForEachNode) {
  const Conversion c = Convert("instanced");
  EXPECT_EQ(c.output, "");
  ASSERT_EQ(c.shape.records.size(), 2u);
  EXPECT_EQ(c.shape.records[0].nextSibling, 1);
  const std::vector<std::vector<float>> points = {
      {0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0.5f, 0, 2}};
  for (const char* name : {"InstA", "InstB"}) {
    SCOPED_TRACE(name);
    // Both nodes share one mesh, and each gets its own identical block. The quad 0,1,2,3 and the
    // triangle 3,2,4 give seven corners.
    EXPECT_EQ(c.Mesh(name).vertices, Corners(points, {0, 1, 2, 3, 3, 2, 4}));
    EXPECT_EQ(c.Mesh(name).indices, (std::vector<int>{0, 1, 2, 0, 2, 3, 4, 5, 6}));
  }
  const double half = std::numbers::pi / 8;  // half of 45 degrees
  ExpectTransform(c.Record("InstA"), {-2, 0, 0}, kIdentity, kUnit);
  // A 45-degree turn about z gives the quaternion (0, 0, sin 22.5°, cos 22.5°).
  ExpectTransform(c.Record("InstB"), {2, 0, 0},
                  {0, 0, float(std::sin(half)), float(std::cos(half))}, kUnit);
}

TEST(FixturesConversion, LongNamesAreCutBeforeASplitCharacter) {
  const Conversion c = Convert("names");
  EXPECT_EQ(c.output, "");
  ASSERT_EQ(c.shape.records.size(), 6u);
  const std::string me = "\xE3\x83\xA1", sshu = "\xE3\x83\x83\xE3\x82\xB7\xE3\x83\xA5";
  const std::string chikei = "\xE5\x9C\xB0\xE5\xBD\xA2";  // 地形
  const std::string kept[] = {
      "N31_abcdefghijklmnopqrstuvwxyz0",
      "N32_abcdefghijklmnopqrstuvwxyz0",  // 32 bytes cut to 31
      "N40_abcdefghijklmnopqrstuvwxyz0",  // 40 bytes cut to 31
      chikei,
      me + sshu + "_01",
      me + sshu + me + sshu + me + "\xE3\x83\x83",  // 36 bytes: cut at 30, not inside a character
  };
  for (const std::string& name : kept) {
    const FileRecord& record = c.Record(name);
    // Names are stored in a 32-byte field padded with zeros, so at most 31 bytes of name survive.
    // The last name is 12 + 12 + 3 + 3 = 30 bytes, because keeping 31 would end inside a
    // three-byte character.
    EXPECT_EQ(record.nameField, name + std::string(32 - name.size(), '\0'));
  }
  EXPECT_EQ(c.ChildrenOf(kept[0]), std::vector<std::string>{kept[1]});
  EXPECT_EQ(c.ChildrenOf(chikei), (std::vector<std::string>{kept[4], kept[5]}));
}

// Hamilton product, w the scalar part (element 3).
std::vector<double> Multiply(const std::vector<double>& a, const std::vector<double>& b) {
  // Components are laid out as x, y, z, w, matching the file's rotation order.
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

TEST(FixturesConversion, RotationsBecomeQuaternions) {
  const Conversion c = Convert("rotations_noaxis_units");
  EXPECT_EQ(c.output, "");
  ASSERT_EQ(c.shape.records.size(), 8u);
  // sin 45° equals cos 45°, so a 90-degree turn about one axis has that axis component and w both
  // equal to h.
  const float h = static_cast<float>(std::sqrt(2.0) / 2);
  const std::vector<float> location = {0.1f, -2, 3}, doubled = {2, 2, 2};
  for (const std::string prefix : {"", "c"}) {
    ExpectTransform(c.Record(prefix + "RotX90"), location, {h, 0, 0, h}, doubled);
    ExpectTransform(c.Record(prefix + "RotZ90"), location, {0, 0, h, h}, doubled);
    // X then Y: Multiply((h,0,0,h), (0,h,0,h)) gives (0.5, 0.5, 0.5, 0.5), with each term h·h.
    ExpectTransform(c.Record(prefix + "RotX90Y90"), location, {0.5f, 0.5f, 0.5f, 0.5f}, doubled);
  }
  // X(30) x Y(45) x Z(60) is the product of the three half-angle quaternions, the sign
  // chosen so that its largest component is positive.
  const double degree = std::numbers::pi / 180;
  auto about = [](int axis, double angle) {
    std::vector<double> q = {0, 0, 0, std::cos(angle / 2)};
    q[axis] = std::sin(angle / 2);
    return q;
  };
  std::vector<double> q =
      Multiply(Multiply(about(0, 30 * degree), about(1, 45 * degree)), about(2, 60 * degree));
  // Ties keep the first component found. q and -q describe the same rotation, so the flip only
  // fixes which of the two the file must hold.
  double largest = 0;
  for (double v : q)
    if (std::abs(v) > std::abs(largest)) largest = v;
  if (largest < 0)
    for (double& v : q) v = -v;
  ExpectTransform(c.Record("cRot30_45_60"), location,
                  {float(q[0]), float(q[1]), float(q[2]), float(q[3])}, doubled);
  // Eight records are the two sets of three fixed turns, cRot30_45_60, and Holder.
  EXPECT_EQ(c.ChildrenOf("Holder").size(), 4u);
}

// Cameras and lights are not exported; the meshes below them are, linked from nothing.
TEST(FixturesConversion, MeshesBelowCameraAndLight) {
  const Conversion c = Convert("camera_light");
  EXPECT_EQ(c.output, "");
  // Only the two meshes remain. Each is its own root, with no first child and no sibling.
  ASSERT_EQ(c.shape.records.size(), 2u);
  for (const FileRecord& record : c.shape.records) {
    EXPECT_EQ(record.firstChild, -1);
    EXPECT_EQ(record.nextSibling, -1);
    EXPECT_EQ(record.meshFlag, 1);
  }
  ExpectTransform(c.Record("CamChild"), {0, 0, -1}, kIdentity, kUnit);
  ExpectTransform(c.Record("LampChild"), {0, 1, 0}, kIdentity, kUnit);
  EXPECT_EQ(c.Mesh("CamChild").indices, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(c.Mesh("LampChild").indices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
}

TEST(FixturesConversion, MeshesWithoutFacesHaveEmptyBlocks) {
  const Conversion c = Convert("empty_mesh");
  EXPECT_EQ(c.output, "");
  ASSERT_EQ(c.shape.records.size(), 4u);
  // A mesh with points or edges but no faces, or with no points at all, still has its flag and an
  // empty block.
  for (const char* name : {"PointsOnly", "EdgesOnly", "NoVerts"}) {
    EXPECT_TRUE(c.Mesh(name).vertices.empty()) << name;
    EXPECT_TRUE(c.Mesh(name).indices.empty()) << name;
  }
  EXPECT_EQ(c.Mesh("Normal").vertices, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(c.Mesh("Normal").indices, (std::vector<int>{0, 1, 2}));
}

TEST(FixturesConversion, ExactlyTheLargestIndexableMesh) {
  const Conversion c = Convert("big_65536");
  EXPECT_EQ(c.output, "");
  ASSERT_EQ(c.shape.records.size(), 1u);
  const MeshBlock& mesh = c.Mesh("Big65536");
  // 65536 vertices is one more than the largest 16-bit index, 65535. The indices 0 to 65535 cover
  // them exactly.
  ASSERT_EQ(mesh.vertices.size(), 3u * 65536);
  ASSERT_EQ(mesh.indices.size(), 6u * 16384);
  // 16384 quads × 4 corners = 65536 corners, each quad split into 0,1,2 and 0,2,3 from its first
  // corner.
  for (int quad = 0; quad < 16384; ++quad) {
    const int c0 = 4 * quad;
    const std::vector<int> expected = {c0, c0 + 1, c0 + 2, c0, c0 + 2, c0 + 3};
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), mesh.indices.begin() + 6 * quad))
        << "quad " << quad;
  }
  // Every corner is a point of the grid: 0.01 apart, 129 x 129 points from the origin.
  for (float v : mesh.vertices) {
    // Dividing by 0.01 should land near a whole number of grid steps. 129 points span 128 steps,
    // or 0 to 1.28.
    const float steps = v / 0.01f;
    EXPECT_NEAR(steps, std::round(steps), 1e-3);
    ASSERT_TRUE(v >= -1e-6f && v <= 1.28f + 1e-6f) << v;
  }
}

TEST(FixturesConversion, DeepChain) {
  const Conversion c = Convert("deep200");
  EXPECT_EQ(c.output, "");
  // 200 nested D records plus the leaf. Each D record's only child is the next record.
  ASSERT_EQ(c.shape.records.size(), 201u);
  for (int k = 0; k < 200; ++k) {
    char name[8];
    // "D%03d" makes four characters for 0 to 199, which fits the 8-byte buffer with its
    // terminator.
    std::snprintf(name, sizeof name, "D%03d", k);
    const FileRecord& record = c.shape.records[k];
    ASSERT_EQ(record.name, name);
    EXPECT_EQ(record.meshFlag, 0);
    EXPECT_EQ(record.firstChild, k + 1);
    EXPECT_EQ(record.nextSibling, -1);
    ExpectTransform(record, {0, 0, 0.5f}, kIdentity, kUnit);
  }
  EXPECT_EQ(c.shape.records[200].name, "DeepLeaf");
  EXPECT_EQ(c.shape.records[200].firstChild, -1);
  EXPECT_EQ(c.Mesh("DeepLeaf").indices, (std::vector<int>{0, 1, 2}));
}

// ---------------------------------------------------------------------------------------
// The output file as the program leaves it

std::string FixturePath(const std::string& fixture) {
  return std::string(KORVEX_FIXTURES_DIR) + "/" + fixture + ".fbx";
}

// The output name comes from the argument as received, read character by character in
// code page 932: 表 (95 5C) is a character, not a directory and a backslash.
TEST(OutputFile, DoubleByteNameKeepsItsSecondByte) {
  TempDirectory directory;
  const std::string hyoUtf8 = "\xE8\xA1\xA8", hyoCp932 = "\x95\x5C";
  std::filesystem::copy_file(FixturePath("null_tri"), directory.path() + "/" + hyoUtf8 + ".fbx");
  // The fixture is copied under the character's UTF-8 spelling, while the argument carries its
  // code page 932 bytes.
  const auto result = RunProgram(KORVEX_BINARY, {hyoCp932 + ".fbx"}, directory.path());
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.exitStatus, 0);
  // The output must appear under the two code page 932 bytes, at the 232-byte size of the null_tri
  // file.
  EXPECT_EQ(ReadFileBytes(directory.path() + "/" + hyoCp932 + ".landshape").size(), 232u);
}

TEST(OutputFile, ExistingLongerFileHoldsOnlyTheNewBytes) {
  TempDirectory directory;
  const std::string output = directory.path() + "/null_tri.landshape";
  // Ten thousand bytes of filler are far longer than the 232-byte result. Any size other than 232
  // means old bytes remained.
  testsupport::WriteFileBytes(output, std::string(10000, 'x'));
  const auto result = RunProgram(KORVEX_BINARY, {FixturePath("null_tri")}, directory.path());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ReadFileBytes(output).size(), 232u);
}

// A directory holds the output name: the file cannot be written, which is said, and
// nothing is left behind.
TEST(OutputFile, UnwritableOutputIsReportedAndLeavesNothing) {
  TempDirectory directory;
  const std::string output = directory.path() + "/null_tri.landshape";
  std::filesystem::create_directory(output);
  testsupport::WriteFileBytes(output + "/keep", "kept");
  const auto result = RunProgram(KORVEX_BINARY, {FixturePath("null_tri")}, directory.path());
  EXPECT_EQ(result.output, korvex::messages::kCannotWriteOutput);
  // The failure is only reported; the exit status stays 0.
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ReadFileBytes(output + "/keep"), "kept");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory.path()))
    ++entries;
  // The single entry is the directory standing in the output's place, so no temporary or partial
  // file remains beside it.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
