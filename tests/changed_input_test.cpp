// A file changed, cut short or removed after it was loaded and before the walk reads its
// meshes (an artist saving over it while a batch runs) changes nothing: the walk reads the
// scene as it was loaded, and nothing faults. The scenes here hold a mesh whose arrays are
// too large decoded to be kept, so the walk decodes them again: from copies of the bytes
// that were checked, never from the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "converter/node_record.h"
#include "converter/scene_walk.h"
#include "fbx/fbxsdk.h"
#include "fbx/import_stats.h"
#include "tests/support/fbx_test_writer.h"
#include "tests/support/run_program.h"

namespace {

using fbxtest::Format;

constexpr int kPoints = 200'000;

// Control point k is (k % 7, 1 + k % 5, -(k % 3)): a pattern that deflate shrinks about a
// hundredfold, so that the decoded arrays take far more than twice the file. The polygons
// name the first points and the last one.
fbxtest::MeshDescription LargeMesh(double scale) {
  fbxtest::MeshDescription mesh;
  for (int k = 0; k < kPoints; ++k) {
    mesh.controlPoints.push_back(scale * (k % 7));
    mesh.controlPoints.push_back(scale * (1 + k % 5));
    mesh.controlPoints.push_back(scale * -(k % 3));
  }
  mesh.polygonVertexIndex = fbxtest::PolygonVertexIndex(
      {{0, 1, 2}, {3, 4, 5, 6}, {kPoints - 3, kPoints - 2, kPoints - 1}});
  return mesh;
}

std::string SceneBytes(Format format, double scale) {
  fbxtest::SceneDescription scene;
  scene.meshes.push_back(LargeMesh(scale));
  fbxtest::NodeDescription mesh{"Rocks", fbxtest::Kind::Mesh};
  mesh.mesh = 0;
  scene.roots.push_back(mesh);
  fbxtest::SceneOptions options;
  options.binary.compressAbove = 0;
  return fbxtest::WriteScene(scene, format, options);
}

// The triangle list the conversion makes of LargeMesh(1), worked out from the mesh: one
// vertex per corner, the quad split along its diagonal from corner 0 to corner 2.
std::vector<float> ExpectedVertices() {
  std::vector<float> vertices;
  for (int k : {0, 1, 2, 3, 4, 5, 6, kPoints - 3, kPoints - 2, kPoints - 1}) {
    vertices.push_back(static_cast<float>(k % 7));
    vertices.push_back(static_cast<float>(1 + k % 5));
    vertices.push_back(static_cast<float>(-(k % 3)));
  }
  return vertices;
}
const std::vector<std::uint16_t> kExpectedIndices = {0, 1, 2, 3, 4, 5, 3, 5, 6, 7, 8, 9};

void OverwriteInPlace(const std::string& path, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Change {
  const char* name;
  std::function<void(const std::string& path, const std::string& loaded)> apply;
};

const Change kChanges[] = {
    {"cut to 100 bytes", [](const std::string& path,
                            const std::string&) { ASSERT_EQ(truncate(path.c_str(), 100), 0); }},
    {"emptied",
     [](const std::string& path, const std::string&) { ASSERT_EQ(truncate(path.c_str(), 0), 0); }},
    {"zeroed in place",
     [](const std::string& path, const std::string& loaded) {
       OverwriteInPlace(path, std::string(loaded.size(), '\0'));
     }},
    {"saved over with the same scene scaled by 3",
     [](const std::string& path, const std::string&) {
       testsupport::WriteFileBytes(path, SceneBytes(Format::Binary7400, 3));
     }},
    {"removed",
     [](const std::string& path, const std::string&) { ASSERT_EQ(unlink(path.c_str()), 0); }},
};

TEST(ChangedInputTest, AFileChangedAfterLoadingIsWalkedAsItWasLoaded) {
  testsupport::TempDirectory directory;
  const std::string path = directory.path() + "/scene.fbx";
  for (Format format : {Format::Binary7400, Format::Ascii7400}) {
    const std::string loaded = SceneBytes(format, 1);
    for (const Change& change : kChanges) {
      SCOPED_TRACE(std::string(change.name) + (fbxtest::IsBinary(format) ? ", binary" : ", ASCII"));
      testsupport::WriteFileBytes(path, loaded);
      fbx::FbxManager* manager = fbx::FbxManager::Create();
      fbx::FbxImporter* importer = fbx::FbxImporter::Create(manager, "");
      ASSERT_TRUE(importer->Initialize(path.c_str())) << importer->GetStatus().GetErrorString();
      fbx::FbxScene* scene = fbx::FbxScene::Create(manager, "");
      importer->Import(scene);
      importer->Destroy();
      // The premise: the mesh was not kept decoded, so the walk decodes it again.
      const fbx::ImportStats* stats = fbx::GetImportStats(manager);
      ASSERT_NE(stats, nullptr);
      EXPECT_EQ(stats->keptBytes, 0u);
      EXPECT_FALSE(stats->fileReleased);

      change.apply(path, loaded);
      korvex::NodeRecord root;
      testing::internal::CaptureStdout();
      korvex::BuildNodeTree(scene, root);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      manager->Destroy();

      ASSERT_EQ(root.childCount, 1);
      const korvex::NodeRecord& mesh = root.children[0];
      EXPECT_EQ(std::vector<float>(mesh.vertices.get(), mesh.vertices.get() + 3 * mesh.vertexCount),
                ExpectedVertices());
      EXPECT_EQ(
          std::vector<std::uint16_t>(mesh.indices.get(), mesh.indices.get() + mesh.indexCount),
          kExpectedIndices);
    }
  }
}

}  // namespace
