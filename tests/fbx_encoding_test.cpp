// One scene written in every encoding, in the forms real exporters write, loads as the
// same tree with the same meshes and converts to the same land-shape file.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/fault_support.h"
#include "tests/fbx_load_helpers.h"

namespace {

using namespace fbxlayertest;
using fbxtest::Format;
using fbxtest::Kind;
using fbxtest::NodeDescription;
using Polys = std::vector<std::vector<int>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

fbxtest::SceneDescription TestScene() {
  fbxtest::SceneDescription scene;
  // Control points 5 and 6 are NaN and named by no polygon, so that the spellings of NaN
  // can be read without reaching the land-shape file.
  scene.meshes.push_back(
      {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 2, 0.25, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN},
       fbxtest::PolygonVertexIndex({{0, 1, 2, 3}, {3, 2, 4}})});
  // The last polygon has no end marker: it is closed all the same.
  scene.meshes.push_back({{-1.5, 0, 0, 0, -2.5, 0, 0, 0, 1e-7}, {0, 1, 2}});
  NodeDescription root{"Root", Kind::Null};
  root.translation = {{1, 2, 3}};
  root.rotation = {{10, 20, 30}};
  root.scaling = {{2, 2, 2}};
  root.preRotation = {{0, 90, 0}};
  NodeDescription quad{"Quad", Kind::Mesh};
  quad.mesh = 0;
  quad.translation = {{0, 0, -0.5}};
  NodeDescription bone{"Bone", Kind::Skeleton};
  bone.children.push_back({"Bone2", Kind::Skeleton});
  root.children = {quad, bone, NodeDescription{"Plain", Kind::None}};
  NodeDescription instance{"Inst", Kind::Mesh};
  instance.mesh = 0;
  NodeDescription triangle{"Tri", Kind::Mesh};
  triangle.mesh = 1;
  scene.roots = {root,
                 NodeDescription{"Cam", Kind::Camera},
                 NodeDescription{"Lamp", Kind::Light},
                 NodeDescription{"Mark", Kind::Marker},
                 instance,
                 triangle};
  return scene;
}

struct EncodingCase {
  std::string name;
  Format format;
  fbxtest::SceneOptions options;
};

// Shown by GoogleTest in place of the case's raw bytes.
void PrintTo(const EncodingCase& encoding, std::ostream* out) { *out << encoding.name; }

std::vector<EncodingCase> Encodings() {
  std::vector<EncodingCase> cases;
  for (auto [name, format] :
       {std::pair{"Binary6100", Format::Binary6100}, std::pair{"Binary7400", Format::Binary7400},
        std::pair{"Binary7500", Format::Binary7500}, std::pair{"Binary7700", Format::Binary7700}}) {
    fbxtest::SceneOptions raw, compressed;
    raw.binary.compressAbove = fbxtest::BinaryOptions::kNeverCompress;
    compressed.binary.compressAbove = 0;
    compressed.extraLayers = true;
    cases.push_back({std::string(name) + "Raw", format, raw});
    cases.push_back({std::string(name) + "Compressed", format, compressed});
  }
  for (int version : {7100, 7300, 7600}) {
    fbxtest::SceneOptions options;
    options.version = version;
    options.binary.compressAbove = 0;
    cases.push_back({"Binary" + std::to_string(version), Format::Binary7400, options});
  }
  // Maya's forms: one-byte 'Z' and 'B' values, and records ending with their properties
  // whose end offset is 0.
  for (auto [name, format] :
       {std::pair{"Binary7400", Format::Binary7400}, std::pair{"Binary7500", Format::Binary7500}}) {
    fbxtest::SceneOptions bytes, zeroEnds;
    bytes.byteProperties = true;
    zeroEnds.binary.zeroEndOffsets = true;
    zeroEnds.extraLayers = true;
    cases.push_back({std::string(name) + "ByteProperties", format, bytes});
    cases.push_back({std::string(name) + "ZeroEndOffsets", format, zeroEnds});
  }
  // Hand-edited and Windows-written ASCII: comments between array values, NaN as C
  // runtimes print it.
  for (auto [name, format] :
       {std::pair{"Ascii6100", Format::Ascii6100}, std::pair{"Ascii7500", Format::Ascii7500}}) {
    fbxtest::SceneOptions options;
    options.ascii.arrayComments = true;
    options.ascii.valuesPerLine = 2;
    options.ascii.nanSpellings = {"nan(ind)",   "-nan(ind)",  "nan(snan)",
                                  "-NAN(SNAN)", "nan(12345)", "+nan"};
    cases.push_back({std::string(name) + "ArrayCommentsNanSpellings", format, options});
    options.ascii.crlf = true;
    options.ascii.valuesPerLine = 0;
    cases.push_back({std::string(name) + "ArrayCommentsNanSpellingsCrlf", format, options});
  }
  for (auto [name, format] :
       {std::pair{"Ascii6100", Format::Ascii6100}, std::pair{"Ascii7400", Format::Ascii7400},
        std::pair{"Ascii7500", Format::Ascii7500}, std::pair{"Ascii7700", Format::Ascii7700}}) {
    fbxtest::SceneOptions plain, unusual;
    unusual.extraLayers = true;
    unusual.ascii.crlf = true;
    unusual.ascii.comments = true;
    unusual.ascii.numbers = fbxtest::NumberStyle::Mixed;
    unusual.ascii.valuesPerLine = 4;
    fbxtest::SceneOptions noComment;
    noComment.ascii.versionComment = false;
    noComment.ascii.numbers = fbxtest::NumberStyle::Long;
    cases.push_back({std::string(name), format, plain});
    cases.push_back({std::string(name) + "CrlfCommentsMixedNumbers", format, unusual});
    cases.push_back({std::string(name) + "NoVersionComment", format, noComment});
  }
  return cases;
}

class FbxEncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(FbxEncodingTest, SameTreeAndMeshes) {
  const EncodingCase& c = GetParam();
  LoadBytes load(fbxtest::WriteScene(TestScene(), c.format, c.options));
  ASSERT_TRUE(load.ok) << load.text;
  int version = c.options.version.value_or(fbxtest::FormatVersion(c.format));
  EXPECT_EQ(load.version[0] * 1000 + load.version[1] * 100 + load.version[2] * 10, version);
  EXPECT_EQ(Outline(load.root()),
            "Root:1{Quad:4,Bone:3{Bone2:3},Plain:0},Cam:7,Lamp:10,Mark:2,Inst:4,Tri:4");

  fbx::FbxNode* root = Find(load.root(), "Root");
  ExpectTriple(root->LclTranslation.Get(), 1, 2, 3, "Root");
  ExpectTriple(root->LclRotation.Get(), 10, 20, 30, "Root");
  ExpectTriple(root->LclScaling.Get(), 2, 2, 2, "Root");
  ExpectTriple(root->PreRotation.Get(), 0, 90, 0, "Root");
  fbx::FbxNode* bone = Find(load.root(), "Bone");
  ExpectTriple(bone->LclScaling.Get(), 1, 1, 1, "Bone");
  ExpectTriple(bone->LclTranslation.Get(), 0, 0, 0, "Bone");

  for (const char* name : {"Quad", "Inst"}) {
    const fbx::FbxMesh* mesh = MeshOf(Find(load.root(), name));
    ASSERT_NE(mesh, nullptr) << name;
    EXPECT_EQ(Polygons(mesh), (Polys{{0, 1, 2, 3}, {3, 2, 4}})) << name;
    const fbx::FbxVector4* points = mesh->GetControlPoints(nullptr);
    EXPECT_EQ(points[4][0], 0.5);
    EXPECT_EQ(points[4][1], 2);
    EXPECT_EQ(points[4][2], 0.25);
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_TRUE(std::isnan(points[5][axis]) && std::isnan(points[6][axis]))
          << name << " " << axis;
    }
  }
  ExpectTriple(Find(load.root(), "Quad")->LclTranslation.Get(), 0, 0, -0.5, "Quad");
  const fbx::FbxMesh* triangle = MeshOf(Find(load.root(), "Tri"));
  ASSERT_NE(triangle, nullptr);
  EXPECT_EQ(Polygons(triangle), (Polys{{0, 1, 2}}));
  const fbx::FbxVector4* points = triangle->GetControlPoints(nullptr);
  EXPECT_EQ(points[0][0], -1.5);
  EXPECT_EQ(points[1][1], -2.5);
  EXPECT_EQ(points[2][2], 1e-7);

  // Meshes read in turn, a corner of one and then a corner of the other, each give their
  // own polygons (the layer reads the polygons of one mesh at a time).
  const fbx::FbxMesh* quad = MeshOf(Find(load.root(), "Quad"));
  std::vector<int> quadCorners, triangleCorners;
  for (int polygon = 0; polygon < 2; ++polygon) {
    for (int corner = 0; corner < 4; ++corner) {
      quadCorners.push_back(quad->GetPolygonVertex(polygon, corner));
      triangleCorners.push_back(triangle->GetPolygonVertex(polygon, corner));
      triangleCorners.push_back(triangle->GetPolygonSize(polygon));
      quadCorners.push_back(quad->GetPolygonSize(polygon));
    }
  }
  EXPECT_EQ(quadCorners, (std::vector<int>{0, 4, 1, 4, 2, 4, 3, 4, 3, 3, 2, 3, 4, 3, -1, 3}));
  EXPECT_EQ(triangleCorners,
            (std::vector<int>{0, 3, 1, 3, 2, 3, -1, 3, -1, -1, -1, -1, -1, -1, -1, -1}));
}

// The land-shape file of TestScene, worked out from the scene: its exported nodes (nulls,
// skeletons, meshes) in pre-order with their links and transforms, then a mesh block per
// mesh node with a vertex per polygon corner and quads split from corner 0 to corner 2.
// Root's rotation, which composes two rotations, is left to the rotation tests.
void ExpectTestSceneLandShape(const std::string& file) {
  const struct {
    const char* name;
    std::int32_t meshFlag, nextSibling, firstChild;
    std::array<float, 3> translation, scale;
  } records[] = {
      {"Root", 0, 4, 1, {1, 2, 3}, {2, 2, 2}},  {"Quad", 1, 2, -1, {0, 0, -0.5f}, {1, 1, 1}},
      {"Bone", 0, -1, 3, {0, 0, 0}, {1, 1, 1}}, {"Bone2", 0, -1, -1, {0, 0, 0}, {1, 1, 1}},
      {"Inst", 1, 5, -1, {0, 0, 0}, {1, 1, 1}}, {"Tri", 1, -1, -1, {0, 0, 0}, {1, 1, 1}},
  };
  constexpr std::size_t kRecords = std::size(records);
  ASSERT_GE(file.size(), 14 + 84 * kRecords);
  EXPECT_EQ(file.substr(0, 10), "LAND_SHAPE");
  EXPECT_EQ(faulttest::ReadInt32(file, 10), std::int32_t(kRecords));
  auto floats = [&](std::size_t at, std::size_t n) {
    std::vector<float> values(n);
    std::memcpy(values.data(), file.data() + at, 4 * n);
    return values;
  };
  for (std::size_t k = 0; k < kRecords; ++k) {
    const auto& expected = records[k];
    SCOPED_TRACE(expected.name);
    const std::size_t at = 14 + 84 * k;
    std::string name(expected.name);
    EXPECT_EQ(faulttest::ReadInt32(file, at), expected.meshFlag);
    EXPECT_EQ(file.substr(at + 4, 32), name + std::string(32 - name.size(), '\0'));
    EXPECT_EQ(faulttest::ReadInt32(file, at + 36), expected.nextSibling);
    EXPECT_EQ(faulttest::ReadInt32(file, at + 40), expected.firstChild);
    const std::vector<float> translation(expected.translation.begin(), expected.translation.end());
    const std::vector<float> scale(expected.scale.begin(), expected.scale.end());
    EXPECT_EQ(floats(at + 44, 3), translation);
    if (k != 0) {
      EXPECT_EQ(floats(at + 56, 4), (std::vector<float>{0, 0, 0, 1}));
    }
    EXPECT_EQ(floats(at + 72, 3), scale);
  }
  auto block = [](const std::vector<std::array<float, 3>>& vertices,
                  const std::vector<std::uint16_t>& indices) {
    std::string bytes;
    auto put = [&](const void* value, std::size_t size) {
      bytes.append(static_cast<const char*>(value), size);
    };
    const auto vertexCount = static_cast<std::int32_t>(vertices.size());
    const auto indexCount = static_cast<std::int32_t>(indices.size());
    put(&vertexCount, 4);
    for (const auto& vertex : vertices) put(vertex.data(), 12);
    put(&indexCount, 4);
    put(indices.data(), 2 * indices.size());
    return bytes;
  };
  // Polygons {0,1,2,3} and {3,2,4} of the first mesh, used by Quad and Inst.
  const std::string quad =
      block({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 0}, {1, 1, 0}, {0.5f, 2, 0.25f}},
            {0, 1, 2, 0, 2, 3, 4, 5, 6});
  const std::string triangle = block({{-1.5f, 0, 0}, {0, -2.5f, 0}, {0, 0, 1e-7f}}, {0, 1, 2});
  EXPECT_EQ(file.substr(14 + 84 * kRecords), quad + quad + triangle);
}

// Every encoding converts to the file worked out for the scene, byte for byte the file of
// the plain binary 7.4 encoding (which also fixes Root's rotation).
TEST_P(FbxEncodingTest, ConvertsToTheSceneLandShapeFile) {
  const EncodingCase& c = GetParam();
  testsupport::TempDirectory directory;
  faulttest::Run plain = faulttest::RunInProcess(
      fbxtest::WriteScene(TestScene(), Format::Binary7400), directory.path());
  faulttest::Run run = faulttest::RunInProcess(
      fbxtest::WriteScene(TestScene(), c.format, c.options), directory.path());
  EXPECT_EQ(run.output, "");
  ASSERT_TRUE(run.wroteFile);
  ExpectTestSceneLandShape(run.landShape);
  EXPECT_EQ(run.landShape, plain.landShape);
}

INSTANTIATE_TEST_SUITE_P(AllEncodings, FbxEncodingTest, testing::ValuesIn(Encodings()),
                         [](const testing::TestParamInfo<EncodingCase>& param) {
                           return param.param.name;
                         });

// Values absent from a Model come from the FbxNode template, else from the defaults.
TEST(FbxTemplateTest, TemplateThenBuiltInDefaults) {
  fbxtest::SceneDescription scene;
  scene.roots = {NodeDescription{"Bare", Kind::Null}};
  NodeDescription own{"Own", Kind::Null};
  own.scaling = {{3, 3, 3}};
  scene.roots.push_back(own);
  scene.templateTranslation = {{4, 5, 6}};
  scene.templateScaling = {{7, 8, 9}};
  scene.templatePreRotation = {{0, 0, 45}};
  for (Format format : {Format::Binary7400, Format::Ascii7500}) {
    LoadBytes load(fbxtest::WriteScene(scene, format));
    ASSERT_TRUE(load.ok) << load.text;
    fbx::FbxNode* bare = Find(load.root(), "Bare");
    ExpectTriple(bare->LclTranslation.Get(), 4, 5, 6, "Bare");
    ExpectTriple(bare->LclScaling.Get(), 7, 8, 9, "Bare");
    ExpectTriple(bare->LclRotation.Get(), 0, 0, 0, "Bare");
    ExpectTriple(bare->PreRotation.Get(), 0, 0, 45, "Bare");
    ExpectTriple(Find(load.root(), "Own")->LclScaling.Get(), 3, 3, 3, "Own");
  }
  scene.templates = false;
  LoadBytes load(fbxtest::WriteScene(scene, Format::Binary7500));
  ASSERT_TRUE(load.ok) << load.text;
  ExpectTriple(Find(load.root(), "Bare")->LclScaling.Get(), 1, 1, 1, "Bare without template");
  ExpectTriple(Find(load.root(), "Bare")->LclTranslation.Get(), 0, 0, 0, "Bare without template");
}

}  // namespace

namespace {

// The grid's one top node holds its meshes in order, each read back exactly as written.
void ExpectGridMeshes(const fbx::FbxNode* top, const fbxtest::SceneDescription& grid) {
  const auto& specChildren = grid.roots[0].children;
  ASSERT_EQ(top->GetChildCount(), static_cast<int>(specChildren.size()));
  for (std::size_t i = 0; i < specChildren.size(); ++i) {
    const fbx::FbxNode* node = top->GetChild(static_cast<int>(i));
    EXPECT_EQ(node->GetName(), specChildren[i].name);
    const fbx::FbxMesh* mesh = MeshOf(node);
    ASSERT_NE(mesh, nullptr);
    const fbxtest::MeshDescription& spec = grid.meshes[specChildren[i].mesh];
    std::vector<int> corners;
    for (int p = 0; p < mesh->GetPolygonCount(); ++p) {
      for (int k = 0; k < mesh->GetPolygonSize(p); ++k)
        corners.push_back(mesh->GetPolygonVertex(p, k));
      corners.back() = ~corners.back();
    }
    EXPECT_EQ(corners,
              std::vector<int>(spec.polygonVertexIndex.begin(), spec.polygonVertexIndex.end()));
    const fbx::FbxVector4* points = mesh->GetControlPoints(nullptr);
    for (std::size_t v = 0; v < spec.controlPoints.size(); ++v) {
      ASSERT_EQ(points[v / 3][v % 3], spec.controlPoints[v]) << "coordinate " << v;
    }
  }
}

// Bigger meshes (long value lists, compressed arrays) read back exactly as written.
TEST(FbxEncodingGridTest, GridMeshesMatchWhatWasWritten) {
  fbxtest::SceneDescription grid = fbxtest::GridScene(3, 60, 5);
  for (Format format : {Format::Binary6100, Format::Binary7400, Format::Binary7700,
                        Format::Ascii6100, Format::Ascii7500}) {
    fbxtest::SceneOptions options;
    options.extraLayers = true;
    options.ascii.valuesPerLine = 7;
    LoadBytes load(fbxtest::WriteScene(grid, format, options));
    ASSERT_TRUE(load.ok) << load.text;
    ASSERT_EQ(load.root()->GetChildCount(), 1);
    ExpectGridMeshes(load.root()->GetChild(0), grid);
  }
}

// Once Initialize has succeeded, the scene no longer depends on the file: overwriting it
// (here with zeros, which read as nothing valid) changes none of the meshes.
TEST(FbxEncodingGridTest, MeshesReadTheSameAfterTheFileIsOverwritten) {
  fbxtest::SceneDescription grid = fbxtest::GridScene(2, 40, 3);
  for (Format format : {Format::Binary7400, Format::Ascii7500}) {
    const std::string bytes = fbxtest::WriteScene(grid, format);
    const std::string path = TempFile(bytes);
    Load load(path);
    ASSERT_TRUE(load.ok) << load.text;
    fbxtest::WriteFile(path, std::string(bytes.size(), '\0'));
    ExpectGridMeshes(load.root()->GetChild(0), grid);
    std::remove(path.c_str());
  }
}

}  // namespace
