// The Blender fixtures load with the scenes their README describes.
#include <gtest/gtest.h>

#include "tests/fbx_load_helpers.h"

namespace {

using namespace fbxlayertest;
using Polys = std::vector<std::vector<int>>;

// Loads exported fixture files from the directory named by KORVEX_FIXTURES_DIR and checks the node
// trees and mesh data read from them. One parameterized test checks each fixture's version and its
// name-sorted outline. The other tests each open a single file and check control points, polygon
// layouts, transforms, shared meshes, meshes without faces, a large grid and a deep chain. Every
// test asserts load.ok before reading anything, so a failed load stops the test before any lookup
// on its tree. Fixture joins the directory and the file name with a slash.
std::string Fixture(const std::string& name) {
  return std::string(KORVEX_FIXTURES_DIR) + "/" + name;
}

// One row of the tree test: a file name and the outline SortedOutline must produce, written as
// Name:kind with children in braces, e.g. "A:1{B:4}" is null A holding mesh B.
struct FixtureCase {
  const char* file;
  const char*
      outline;  // siblings sorted by name; kinds 1 null, 3 skeleton, 4 mesh, 7 camera, 10 light
};

class FbxFixtureTreeTest : public testing::TestWithParam<FixtureCase> {};

// The version checks require 7.4.0, so any fixture added to the list below must be written at that
// version.
TEST_P(FbxFixtureTreeTest, LoadsTheDescribedTree) {
  Load load(Fixture(GetParam().file));
  ASSERT_TRUE(load.ok) << load.text;
  EXPECT_EQ(load.code, 0);
  EXPECT_EQ(load.version[0], 7);
  EXPECT_EQ(load.version[1], 4);
  EXPECT_EQ(load.version[2], 0);
  EXPECT_EQ(SortedOutline(load.root()), GetParam().outline);
}

// Each case's test name is its file name up to the first dot, so "big_65536.fbx" becomes
// "big_65536"; file names must stay unique and use only letters, digits and underscores before the
// dot.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FbxFixtureTreeTest,
    testing::Values(
        FixtureCase{"null_tri.fbx", "A:1{B:4}"},
        FixtureCase{"tree3.fbx",
                    "T:1{T1:1{T11:4{T111:1,T112:4},T12:1{T121:4,T122:1}},"
                    "T2:4{T21:1{T211:4,T212:1},T22:4{T221:1,T222:4}}}"},
        FixtureCase{"armature_noleaf.fbx",
                    "Armature:1{Prop:4,Root:3{Spine:3{ArmL:3,Head:3{HeadProp:4}}}},Body:4"},
        FixtureCase{"tris_quads.fbx", "TQ:4"}, FixtureCase{"ngon_last.fbx", "NgonLast:4"},
        FixtureCase{"instanced.fbx", "InstA:4,InstB:4"},
        FixtureCase{"names.fbx",
                    "N31_abcdefghijklmnopqrstuvwxyz0:1{N32_abcdefghijklmnopqrstuvwxyz01:4},"
                    "N40_abcdefghijklmnopqrstuvwxyz0123456789:4,"
                    "\xE5\x9C\xB0\xE5\xBD\xA2:1{"
                    "\xE3\x83\xA1\xE3\x83\x83\xE3\x82\xB7\xE3\x83\xA5_01:4,"
                    "\xE3\x83\xA1\xE3\x83\x83\xE3\x82\xB7\xE3\x83\xA5\xE3\x83\xA1\xE3\x83\x83"
                    "\xE3\x82\xB7\xE3\x83\xA5\xE3\x83\xA1\xE3\x83\x83\xE3\x82\xB7\xE3\x83\xA5:4}"},
        FixtureCase{"rotations_noaxis_units.fbx",
                    "Holder:1{cRot30_45_60:1,cRotX90:1,cRotX90Y90:1,cRotZ90:1},RotX90:1,RotX90Y90:"
                    "1,RotZ90:1"},
        FixtureCase{"empty_mesh.fbx", "EdgesOnly:4,NoVerts:4,Normal:4,PointsOnly:4"},
        FixtureCase{"camera_light.fbx", "Cam:7{CamChild:4},Lamp:10{LampChild:4}"},
        FixtureCase{"big_65536.fbx", "Big65536:4"}),
    [](const testing::TestParamInfo<FixtureCase>& param) {
      std::string name = param.param.file;
      return name.substr(0, name.find('.'));
    });

TEST(FbxFixtureTest, TriangleMeshHasItsControlPoints) {
  Load load(Fixture("null_tri.fbx"));
  ASSERT_TRUE(load.ok) << load.text;
  const fbx::FbxMesh* mesh = MeshOf(Find(load.root(), "B"));
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(Polygons(mesh), (Polys{{0, 1, 2}}));
  const fbx::FbxVector4* points = mesh->GetControlPoints(nullptr);
  const double expected[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(points[i][axis], expected[i][axis], 1e-6);
  }
  for (const char* name : {"A", "B"}) {
    const fbx::FbxNode* node = Find(load.root(), name);
    ExpectTriple(node->LclTranslation.Get(), 0, 0, 0, name);
    ExpectTriple(node->LclRotation.Get(), 0, 0, 0, name);
    ExpectTriple(node->LclScaling.Get(), 1, 1, 1, name);  // from the template
    ExpectTriple(node->PreRotation.Get(), 0, 0, 0, name);
  }
}

TEST(FbxFixtureTest, SharedControlPointsAndMixedPolygons) {
  Load load(Fixture("tris_quads.fbx"));
  ASSERT_TRUE(load.ok) << load.text;
  const fbx::FbxMesh* mesh = MeshOf(Find(load.root(), "TQ"));
  ASSERT_NE(mesh, nullptr);
  // Polygons share control points 1, 2, 3 and 4, and triangles and quads are mixed, so the reader
  // must split polygons by their end markers rather than by a fixed size.
  EXPECT_EQ(Polygons(mesh), (Polys{{0, 1, 2}, {1, 3, 4, 2}, {3, 6, 7, 4}, {2, 4, 5}}));
}

TEST(FbxFixtureTest, PolygonSizesIncludeTheLastPentagon) {
  Load load(Fixture("ngon_last.fbx"));
  ASSERT_TRUE(load.ok) << load.text;
  const fbx::FbxMesh* mesh = MeshOf(Find(load.root(), "NgonLast"));
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->GetPolygonCount(), 3);
  EXPECT_EQ(mesh->GetPolygonSize(0), 3);
  EXPECT_EQ(mesh->GetPolygonSize(1), 3);
  EXPECT_EQ(mesh->GetPolygonSize(2), 5);
  // Out-of-range polygon indices, past the count or negative, give -1 instead of failing, and so
  // does corner 5 of the five-corner polygon, whose corners run 0 to 4.
  EXPECT_EQ(mesh->GetPolygonSize(3), -1);
  EXPECT_EQ(mesh->GetPolygonSize(-1), -1);
  EXPECT_EQ(mesh->GetPolygonVertex(2, 5), -1);
  EXPECT_EQ(mesh->GetPolygonVertex(3, 0), -1);
}

TEST(FbxFixtureTest, TreeTranslationsFollowTheDescription) {
  Load load(Fixture("tree3.fbx"));
  ASSERT_TRUE(load.ok) << load.text;
  ExpectTriple(Find(load.root(), "T")->LclTranslation.Get(), 0.5, 0.25, 0.125, "T");
  // Meshes with 3-character names hold one quad, the others one triangle.
  for (const char* name : {"T2", "T11", "T22", "T112", "T121", "T211", "T222"}) {
    const fbx::FbxMesh* mesh = MeshOf(Find(load.root(), name));
    ASSERT_NE(mesh, nullptr) << name;
    ASSERT_EQ(mesh->GetPolygonCount(), 1) << name;
    // For example "T11" has three characters and expects 4 corners, while "T2" expects 3.
    EXPECT_EQ(mesh->GetPolygonSize(0), std::string(name).size() == 3 ? 4 : 3) << name;
  }
}

TEST(FbxFixtureTest, InstancesShareOneMesh) {
  Load load(Fixture("instanced.fbx"));
  ASSERT_TRUE(load.ok) << load.text;
  fbx::FbxNode* a = Find(load.root(), "InstA");
  fbx::FbxNode* b = Find(load.root(), "InstB");
  ASSERT_NE(MeshOf(a), nullptr);
  // Both nodes return the same attribute pointer, so a single mesh object is shared rather than
  // loaded twice.
  EXPECT_EQ(a->GetNodeAttribute(), b->GetNodeAttribute());
  const fbx::FbxMesh* mesh = MeshOf(a);
  ASSERT_EQ(mesh->GetPolygonCount(), 2);
  EXPECT_EQ(mesh->GetPolygonSize(0), 4);
  EXPECT_EQ(mesh->GetPolygonSize(1), 3);
  ExpectTriple(a->LclTranslation.Get(), -2, 0, 0, "InstA");
  ExpectTriple(b->LclTranslation.Get(), 2, 0, 0, "InstB");
  ExpectTriple(b->LclRotation.Get(), 0, 0, 45, "InstB");
}

TEST(FbxFixtureTest, RotationsAndScales) {
  Load load(Fixture("rotations_noaxis_units.fbx"));
  ASSERT_TRUE(load.ok) << load.text;
  struct Expected {
    const char* name;
    double x, y, z;
  };
  for (const Expected& e : {Expected{"RotX90", 90, 0, 0}, Expected{"RotZ90", 0, 0, 90},
                            Expected{"RotX90Y90", 90, 90, 0}, Expected{"cRotX90", 90, 0, 0},
                            Expected{"cRotZ90", 0, 0, 90}, Expected{"cRotX90Y90", 90, 90, 0},
                            Expected{"cRot30_45_60", 30, 45, 60}}) {
    const fbx::FbxNode* node = Find(load.root(), e.name);
    ASSERT_NE(node, nullptr) << e.name;
    ExpectTriple(node->LclRotation.Get(), e.x, e.y, e.z, e.name);
    // Every rotated node, whether a root or a child of Holder, carries the same translation and
    // scale, so only the rotation differs between them.
    ExpectTriple(node->LclTranslation.Get(), 0.1, -2, 3, e.name);
    ExpectTriple(node->LclScaling.Get(), 2, 2, 2, e.name);
    ExpectTriple(node->PreRotation.Get(), 0, 0, 0, e.name);
  }
  ExpectTriple(Find(load.root(), "Holder")->LclScaling.Get(), 1, 1, 1, "Holder");
}

TEST(FbxFixtureTest, MeshesWithoutFacesHaveNoPolygons) {
  Load load(Fixture("empty_mesh.fbx"));
  ASSERT_TRUE(load.ok) << load.text;
  // Each of these loads as a mesh with zero polygons instead of failing or being dropped from the
  // tree.
  for (const char* name : {"PointsOnly", "EdgesOnly", "NoVerts"}) {
    const fbx::FbxMesh* mesh = MeshOf(Find(load.root(), name));
    ASSERT_NE(mesh, nullptr) << name;
    EXPECT_EQ(mesh->GetPolygonCount(), 0) << name;
  }
  EXPECT_EQ(Polygons(MeshOf(Find(load.root(), "Normal"))), (Polys{{0, 1, 2}}));
}

TEST(FbxFixtureTest, CameraAndLightChildren) {
  Load load(Fixture("camera_light.fbx"));
  ASSERT_TRUE(load.ok) << load.text;
  ExpectTriple(Find(load.root(), "Cam")->LclTranslation.Get(), 0, -5, 2, "Cam");
  ExpectTriple(Find(load.root(), "CamChild")->LclTranslation.Get(), 0, 0, -1, "CamChild");
  ExpectTriple(Find(load.root(), "Lamp")->LclTranslation.Get(), 2, 2, 3, "Lamp");
  ExpectTriple(Find(load.root(), "LampChild")->LclTranslation.Get(), 0, 1, 0, "LampChild");
}

TEST(FbxFixtureTest, GridOf65536Corners) {
  Load load(Fixture("big_65536.fbx"));
  ASSERT_TRUE(load.ok) << load.text;
  const fbx::FbxMesh* mesh = MeshOf(Find(load.root(), "Big65536"));
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->GetPolygonCount(), 16384);
  int corners = 0;
  int highest = -1;
  for (int p = 0; p < mesh->GetPolygonCount(); ++p) {
    ASSERT_EQ(mesh->GetPolygonSize(p), 4);
    for (int k = 0; k < 4; ++k) highest = std::max(highest, mesh->GetPolygonVertex(p, k));
    corners += 4;
  }
  EXPECT_EQ(corners, 65536);
  // 16384 quads of 4 corners give 65536 corners; 16641 is 129 × 129, so the highest control point
  // index is 16640.
  EXPECT_EQ(highest, 16640);  // 16641 control points
  const fbx::FbxVector4* points = mesh->GetControlPoints(nullptr);
  // Neighbouring grid points lie 0.01 apart.
  double dx = points[1][0] - points[0][0], dy = points[1][1] - points[0][1];
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 0.01, 1e-6);
}

TEST(FbxFixtureTest, DeepChainOf200Empties) {
  Load load(Fixture("deep200.fbx"));
  ASSERT_TRUE(load.ok) << load.text;
  const fbx::FbxNode* node = load.root();
  // Each level must have exactly one child named D000 to D199 in order; after the loop node is
  // D199, whose single child is the leaf mesh.
  for (int level = 0; level < 200; ++level) {
    ASSERT_EQ(node->GetChildCount(), 1) << level;
    node = node->GetChild(0);
    char name[8];
    // "D%03d" pads the level to three digits, e.g. level 7 gives "D007"; the 8-byte buffer holds
    // "D199" and its terminator.
    std::snprintf(name, sizeof name, "D%03d", level);
    ASSERT_STREQ(node->GetName(), name);
    // 1 is the null kind used in the outlines above.
    ASSERT_EQ(Kind(node), 1);
    ExpectTriple(node->LclTranslation.Get(), 0, 0, 0.5, name);
  }
  ASSERT_EQ(node->GetChildCount(), 1);
  EXPECT_STREQ(node->GetChild(0)->GetName(), "DeepLeaf");
  EXPECT_EQ(Polygons(MeshOf(node->GetChild(0))), (Polys{{0, 1, 2}}));
}

}  // namespace
