/*
 * Checks how the converter turns FBX nodes into records and land-shape files. FillNodeRecord is
 * checked for the rotation quaternion, the narrowed transform, the tree of child records and the
 * refusal messages it prints. CopyNodeName is checked for its cut of names to 31 bytes.
 * ConvertScene then checks whole conversions through the parsed land-shape file. Each scene is
 * built with the test FBX writer and loaded through the FBX layer, and standard output is captured
 * so that each test sees exactly what a step printed.
 */
#include "converter/scene_walk.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "converter/messages.h"
#include "fbx/fbxsdk.h"
#include "tests/fault_support.h"
#include "tests/fbx_load_helpers.h"
#include "tests/support/fbx_test_writer.h"
#include "tests/support/landshape_reader.h"
#include "tests/support/run_program.h"

namespace korvex {
namespace {

using fbxtest::Kind;
using fbxtest::NodeDescription;
using Triple = std::array<double, 3>;

// A scene of the given top-level nodes, loaded through the FBX layer as a run loads it.
struct LoadedScene {
  // Writes the description as a binary 7.4 file and loads those bytes; a failed load is reported
  // here, and later lookups by name then fail on their own expectations.
  explicit LoadedScene(std::vector<NodeDescription> roots,
                       std::vector<fbxtest::MeshDescription> meshes = {})
      : load(fbxtest::WriteScene({std::move(roots), std::move(meshes)},
                                 fbxtest::Format::Binary7400)) {
    EXPECT_TRUE(load.ok) << load.text;
  }
  // Looks the node up by name below the loaded root; a missing name fails the test and returns
  // null, so node names within one scene should be unique.
  const fbx::FbxNode* node(const std::string& name) const {
    const fbx::FbxNode* found = fbxlayertest::Find(load.root(), name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  fbxlayertest::LoadBytes load;
};

// Runs FillNodeRecord with standard output captured and returns what it printed, so an empty
// string means no warning or refusal message.
std::string Fill(const fbx::FbxNode* node, NodeRecord& record) {
  testing::internal::CaptureStdout();
  FillNodeRecord(node, record);
  return testing::internal::GetCapturedStdout();
}

// The examples of rotations, with h = sqrt(2)/2: pre-rotation applies before the local
// rotation, and each is X, then Y, then Z from the left.
TEST(SceneWalkTest, RotationExamples) {
  // With h = sqrt(2)/2, a 90 degree turn about one axis is (h, 0, 0, h) for X: sin 45 and cos 45
  // in the x and w slots, components in x, y, z, w order.
  const float h = static_cast<float>(std::sqrt(2.0) / 2);
  const struct {
    Triple pre, lcl;
    float x, y, z, w;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}, 0, 0, 0, 1},
      {{0, 0, 0}, {90, 0, 0}, h, 0, 0, h},
      {{0, 0, 0}, {0, 0, 90}, 0, 0, h, h},
      {{0, 90, 0}, {0, 0, 0}, 0, h, 0, h},
      {{0, 0, 90}, {0, 0, 0}, 0, 0, h, h},
      {{0, 0, 0}, {90, 90, 0}, 0.5f, 0.5f, 0.5f, 0.5f},
      {{0, 90, 0}, {90, 0, 0}, 0.5f, 0.5f, 0.5f, 0.5f},
      {{90, 0, 0}, {0, 90, 0}, 0.5f, 0.5f, -0.5f, 0.5f},
  };
  // Each case loads its own one-node scene, so one case's properties cannot leak into the next.
  for (const auto& c : cases) {
    NodeDescription description{"R", Kind::Null};
    description.preRotation = c.pre;
    description.rotation = c.lcl;
    LoadedScene scene({description});
    NodeRecord record;
    EXPECT_EQ(Fill(scene.node("R"), record), "");
    SCOPED_TRACE(testing::Message() << "pre " << c.pre[0] << "," << c.pre[1] << "," << c.pre[2]
                                    << " lcl " << c.lcl[0] << "," << c.lcl[1] << "," << c.lcl[2]);
    // The tolerance of 1e-6 allows for the narrowing of the quaternion to float.
    EXPECT_NEAR(record.rotation[0], c.x, 1e-6);
    EXPECT_NEAR(record.rotation[1], c.y, 1e-6);
    EXPECT_NEAR(record.rotation[2], c.z, 1e-6);
    EXPECT_NEAR(record.rotation[3], c.w, 1e-6);
  }
}

TEST(SceneWalkTest, TransformIsNarrowedWithoutAnyChange) {
  NodeDescription description{"T", Kind::Skeleton};
  description.translation = {0.1, -2, 3};
  description.scaling = {2, 2, 2};
  description.preRotation = {0, 0, 90};  // touches the rotation alone
  LoadedScene scene({description});
  NodeRecord record;
  Fill(scene.node("T"), record);
  // A Skeleton description is written as a LimbNode attribute and must read back as eSkeleton.
  EXPECT_EQ(record.attributeType, fbx::FbxNodeAttribute::eSkeleton);
  // 0.1 is compared with 0.1f, so the double must be narrowed by a plain cast, with no rounding
  // step of its own in between.
  EXPECT_EQ(record.translation[0], 0.1f);
  EXPECT_EQ(record.translation[1], -2.0f);
  EXPECT_EQ(record.translation[2], 3.0f);
  for (float s : record.scale) EXPECT_EQ(s, 2.0f);
  // The walk leaves what numbering and writing own.
  EXPECT_EQ(record.exportIndex, -1);
  EXPECT_EQ(record.meshFlag, 0);
  EXPECT_EQ(record.nextSibling, 0);
  EXPECT_EQ(record.firstChild, 0);
}

TEST(SceneWalkTest, NotANumberAngleGivesNotANumberRotationWithoutWarning) {
  NodeDescription description{"N", Kind::None};
  // An infinite angle is enough: every quaternion component comes out NaN, and nothing is printed
  // about it.
  description.rotation = {std::numeric_limits<double>::infinity(), 0, 0};
  LoadedScene scene({description});
  NodeRecord record;
  EXPECT_EQ(Fill(scene.node("N"), record), "");
  for (float q : record.rotation) EXPECT_TRUE(std::isnan(q));
}

// Depth three, two children at each level: the same tree, each child at its index.
TEST(SceneWalkTest, RecordsFormTheSameTree) {
  NodeDescription top{"T", Kind::Null};
  for (const char* child : {"T1", "T2"}) {
    NodeDescription middle{child, Kind::None};
    for (const char* leaf : {"1", "2"})
      middle.children.push_back({std::string(child) + leaf, Kind::None});
    top.children.push_back(middle);
  }
  LoadedScene scene({top});
  NodeRecord record;
  Fill(scene.node("T"), record);
  // ASSERT, not EXPECT: the loops below index children[0] and children[1], which must exist.
  ASSERT_EQ(record.childCount, 2);
  EXPECT_STREQ(record.name, "T");
  const char* const middleNames[2] = {"T1", "T2"};
  const char* const leafNames[2][2] = {{"T11", "T12"}, {"T21", "T22"}};
  for (int i = 0; i < 2; ++i) {
    const NodeRecord& middle = record.children[i];
    EXPECT_STREQ(middle.name, middleNames[i]);
    ASSERT_EQ(middle.childCount, 2);
    for (int j = 0; j < 2; ++j) {
      EXPECT_STREQ(middle.children[j].name, leafNames[i][j]);
      EXPECT_EQ(middle.children[j].childCount, 0);
      // Leaves have childCount 0 and a null children pointer, never an empty array.
      EXPECT_EQ(middle.children[j].children, nullptr);  // no array for a leaf
    }
  }
}

// A node without an attribute and one of another kind are filled like any other, and the
// meshes below them converted; messages come in depth-first pre-order.
TEST(SceneWalkTest, KindsAndMessagesInWalkOrder) {
  auto mesh = [](const std::vector<std::vector<std::int32_t>>& polygons) {
    // 15 zeros are five control points, enough for the largest polygon of this test, the pentagon.
    return fbxtest::MeshDescription{std::vector<double>(15, 0.0),
                                    fbxtest::PolygonVertexIndex(polygons)};
  };
  auto meshNode = [](const char* name, int meshIndex) {
    NodeDescription node{name, Kind::Mesh};
    node.mesh = meshIndex;
    return node;
  };
  NodeDescription plain{"plain", Kind::None};
  plain.children = {meshNode("refused", 0), {"camera", Kind::Camera}};
  plain.children[0].children = {meshNode("alsoRefused", 1)};
  plain.children[1].children = {meshNode("kept", 2)};
  // Mesh 0 is a pentagon and mesh 1 a two-corner line, which are both refused; mesh 2 is a
  // triangle and is kept. The camera sits between them in the walk.
  LoadedScene scene({plain}, {mesh({{0, 1, 2, 3, 4}}), mesh({{0, 1}}), mesh({{0, 1, 2}})});

  NodeRecord record;
  const std::string output = Fill(scene.node("plain"), record);
  // One message per refused mesh, in pre-order: refused, then alsoRefused; the kept triangle adds
  // nothing.
  EXPECT_EQ(output, std::string(messages::kPolygonRefused) + messages::kPolygonRefused);
  // A node with no attribute records type 0.
  EXPECT_EQ(record.attributeType, 0);
  ASSERT_EQ(record.childCount, 2);
  const NodeRecord& refusedRecord = record.children[0];
  EXPECT_EQ(refusedRecord.attributeType, fbx::FbxNodeAttribute::eMesh);
  EXPECT_EQ(refusedRecord.vertexCount, 0);
  // A refused mesh still gets its transform: the default scale of 1, not a zeroed record.
  EXPECT_EQ(refusedRecord.scale[0], 1.0f);  // transform read after the refusal
  EXPECT_EQ(refusedRecord.children[0].attributeType, fbx::FbxNodeAttribute::eMesh);
  const NodeRecord& cameraRecord = record.children[1];
  EXPECT_EQ(cameraRecord.attributeType, fbx::FbxNodeAttribute::eCamera);
  // The triangle below the camera keeps its 3 vertices and 3 indices, so a camera parent does not
  // stop the walk.
  EXPECT_EQ(cameraRecord.children[0].vertexCount, 3);
  EXPECT_EQ(cameraRecord.children[0].indexCount, 3);
}

TEST(SceneWalkTest, NamesAreCutToWholeCharacters) {
  const std::string utf8Katakana = "\xE3\x83\xA1";  // メ, three bytes
  std::string elevenKatakana;
  // Eleven three-byte characters make 33 bytes, two more than the 31 that fit, so the cut falls
  // inside the eleventh character and keeps 30 bytes.
  for (int i = 0; i < 11; ++i) elevenKatakana += utf8Katakana;  // 33 bytes
  const struct {
    const char* label;
    std::string name;
    std::string kept;
  } cases[] = {
      {"empty", "", ""},
      {"31 bytes", std::string(31, 'a'), std::string(31, 'a')},
      {"32 bytes", std::string(32, 'a'), std::string(31, 'a')},
      {"cut inside a character", elevenKatakana, elevenKatakana.substr(0, 30)},
      {"four-byte character at the cut", std::string(29, 'a') + "\xF0\x9F\x98\x80",
       std::string(29, 'a')},
      {"character ends at the cut", std::string(28, 'a') + utf8Katakana + "b",
       std::string(28, 'a') + utf8Katakana},
      {"not UTF-8: cut at 31", std::string(30, 'a') + "\x95\x5C\x95\x5C",
       std::string(30, 'a') + "\x95"},
      {"short code page 932 name kept", "\x92\x6E\x8C\x60", "\x92\x6E\x8C\x60"},
      {"overlong form is not UTF-8", std::string(30, 'a') + "\xC0\xAF" + "\xE3\x83\xA1",
       std::string(30, 'a') + "\xC0"},
      {"surrogate is not UTF-8", std::string(29, 'a') + "\xED\xA0\x80" + "b",
       std::string(29, 'a') + "\xED\xA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The field starts zeroed, so comparing all 32 bytes also checks that no byte past the kept
    // ones becomes nonzero.
    char field[32] = {};
    CopyNodeName(c.name.c_str(), field);
    EXPECT_EQ(std::string(field, 32), c.kept + std::string(32 - c.kept.size(), '\0'));
  }
}

// Converts `fbxBytes` as the program does, inside this process; returns what the run
// printed and, in `shape`, the land-shape file it wrote.
std::string ConvertScene(const std::string& fbxBytes, testsupport::LandShape& shape) {
  // Each conversion runs in a fresh temporary directory, so the file read back can only be the one
  // this run wrote.
  testsupport::TempDirectory directory;
  const faulttest::Run run = faulttest::RunInProcess(fbxBytes, directory.path());
  EXPECT_TRUE(run.wroteFile) << run.output;
  EXPECT_TRUE(testsupport::ParseLandShape(run.landShape, shape)) << "malformed land-shape file";
  return run.output;
}

fbxtest::NodeDescription MeshNode(const std::string& name, int mesh) {
  fbxtest::NodeDescription node;
  node.name = name;
  node.kind = fbxtest::Kind::Mesh;
  node.mesh = mesh;
  return node;
}

fbxtest::MeshDescription Mesh(const std::vector<std::vector<int32_t>>& polygons) {
  fbxtest::MeshDescription mesh;
  // Six control points at (k, 0, 1): the x coordinate of each equals its index, which lets a test
  // tell from a vertex which control point a corner named.
  for (int k = 0; k < 6; ++k)
    mesh.controlPoints.insert(mesh.controlPoints.end(), {double(k), 0, 1});
  mesh.polygonVertexIndex = fbxtest::PolygonVertexIndex(polygons);
  return mesh;
}

TEST(SceneWalkFileTest, SceneRootWithoutChildren) {
  testsupport::LandShape shape;
  // A scene with no nodes converts silently to a file with no records.
  EXPECT_EQ(ConvertScene(fbxtest::WriteScene({}, fbxtest::Format::Binary7400), shape), "");
  EXPECT_TRUE(shape.records.empty());
}

// Two nodes that share one mesh each get their own copy of its geometry; two refused
// meshes give one message each, in walk order, and stay mesh nodes without geometry.
TEST(SceneWalkFileTest, SharedAndRefusedMeshes) {
  fbxtest::SceneDescription scene;
  scene.meshes = {Mesh({{0, 1, 2, 3}, {3, 4, 5}}), Mesh({{0, 1, 2}, {0, 1, 2, 3, 4}}),
                  Mesh({{0, 1}})};
  scene.roots = {MeshNode("first", 0), MeshNode("second", 0), MeshNode("pentagon", 1)};
  scene.roots.back().children = {MeshNode("line", 2)};
  // The same scene is checked in binary 7.4 and ASCII 7.5, so both readers must give identical
  // records.
  for (fbxtest::Format format : {fbxtest::Format::Binary7400, fbxtest::Format::Ascii7500}) {
    testsupport::LandShape shape;
    EXPECT_EQ(ConvertScene(fbxtest::WriteScene(scene, format), shape),
              std::string(messages::kPolygonRefused) + messages::kPolygonRefused);
    // Four records, first, second, pentagon and line in depth-first order, and one mesh block for
    // each mesh node, the refused ones included.
    ASSERT_EQ(shape.records.size(), 4u);
    ASSERT_EQ(shape.meshes.size(), 4u);
    EXPECT_EQ(shape.records[3].name, "line");
    EXPECT_EQ(shape.records[3].meshFlag, 1);
    const testsupport::MeshBlock& first = shape.meshes[0];
    // Vertices are per corner, not per control point: 4 plus 3 corners times 3 floats is 21.
    ASSERT_EQ(first.vertices.size(), 21u);
    EXPECT_EQ(shape.meshes[1].vertices, first.vertices);
    // The quad 0,1,2,3 becomes the fan 0,1,2 and 0,2,3; the triangle takes corners 4, 5 and 6.
    EXPECT_EQ(first.indices, (std::vector<int>{0, 1, 2, 0, 2, 3, 4, 5, 6}));
    EXPECT_EQ(first.vertices[3 * 3], 3.0f);  // corner 3 names control point 3
    for (int refused : {2, 3}) {
      EXPECT_TRUE(shape.meshes[refused].vertices.empty());
      EXPECT_TRUE(shape.meshes[refused].indices.empty());
    }
  }
}

// Quads and up to three triangles with `corners` corners in all (6 or more).
fbxtest::MeshDescription CornerMesh(int corners) {
  // Adds triangles until the rest divides into quads. For 65537 corners that takes 3 triangles,
  // since 65528 is a multiple of 4, giving 16382 quads. For 65536 no triangle is needed.
  int triangles = 0;
  while ((corners - 3 * triangles) % 4 != 0) ++triangles;
  std::vector<std::vector<int32_t>> polygons((corners - 3 * triangles) / 4, {0, 1, 2, 3});
  polygons.insert(polygons.end(), triangles, {0, 1, 2});
  return Mesh(polygons);
}

TEST(SceneWalkFileTest, CornerLimitOfTheIndices) {
  fbxtest::SceneDescription scene;
  scene.meshes = {CornerMesh(65536), CornerMesh(65537)};
  scene.roots = {MeshNode("fits", 0), MeshNode("tooBig", 1)};
  testsupport::LandShape shape;
  // 65536 corners still fit, and one more is refused with a single message, leaving the second
  // mesh block empty.
  EXPECT_EQ(ConvertScene(fbxtest::WriteScene(scene, fbxtest::Format::Binary7500), shape),
            messages::kTooManyCorners);
  ASSERT_EQ(shape.meshes.size(), 2u);
  // With 65536 corners the last index is 65535, the largest value that fits in 16 bits.
  EXPECT_EQ(shape.meshes[0].vertices.size(), 3u * 65536);
  EXPECT_EQ(shape.meshes[0].indices.back(), 65535);
  EXPECT_TRUE(shape.meshes[1].vertices.empty());
  EXPECT_TRUE(shape.meshes[1].indices.empty());
}

}  // namespace
}  // namespace korvex
