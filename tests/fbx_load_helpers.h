// Loading FBX files through the layer's public operations, for the FBX layer's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fbx/fbxsdk.h"
#include "tests/support/fbx_test_writer.h"

namespace fbxlayertest {

// One manager with the result of one Initialize and, when it succeeded, the scene.
struct Load {
  fbx::FbxManager* manager = fbx::FbxManager::Create();
  fbx::FbxScene* scene = nullptr;
  bool ok = false;
  int code = 0;
  std::string text;
  int version[3] = {0, 0, 0};

  explicit Load(const std::string& path) {
    fbx::FbxImporter* importer = fbx::FbxImporter::Create(manager, "");
    ok = importer->Initialize(path.c_str(), -1, manager->GetIOSettings());
    code = importer->GetStatus().GetCode();
    text = importer->GetStatus().GetErrorString();
    importer->GetFileVersion(version[0], version[1], version[2]);
    if (ok) {
      scene = fbx::FbxScene::Create(manager, "");
      importer->Import(scene);
    }
    importer->Destroy();
  }
  ~Load() { manager->Destroy(); }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

  fbx::FbxNode* root() const { return scene ? scene->GetRootNode() : nullptr; }
};

// Writes `bytes` to a file of its own in the test's temporary directory.
inline std::string TempFile(const std::string& bytes, const std::string& suffix = ".fbx") {
  static std::atomic<int> counter{0};
  std::string path = testing::TempDir() + "korvex_fbx_" + std::to_string(::getpid()) + "_" +
                     std::to_string(counter++) + suffix;
  fbxtest::WriteFile(path, bytes);
  return path;
}

// Loads FBX bytes through a temporary file, removed once loaded (a mapped file stays
// readable after its name is gone).
struct LoadBytes : Load {
  explicit LoadBytes(const std::string& bytes) : LoadBytes(TempFile(bytes), 0) {}

 private:
  LoadBytes(const std::string& path, int) : Load(path) { std::remove(path.c_str()); }
};

inline int Kind(const fbx::FbxNode* node) {
  return node->GetNodeAttribute() ? node->GetNodeAttribute()->GetAttributeType() : 0;
}

// "Name:kind{child,child}" for the subtree below `node` (not `node` itself), in child order.
inline std::string Outline(const fbx::FbxNode* node) {
  std::string out;
  for (int i = 0; i < node->GetChildCount(); ++i) {
    const fbx::FbxNode* child = node->GetChild(i);
    if (i) out += ',';
    out += std::string(child->GetName()) + ":" + std::to_string(Kind(child));
    if (child->GetChildCount()) out += "{" + Outline(child) + "}";
  }
  return out;
}

// Depth-first search by name; null when absent.
inline fbx::FbxNode* Find(fbx::FbxNode* node, const std::string& name) {
  if (!node) return nullptr;
  if (name == node->GetName()) return node;
  for (int i = 0; i < node->GetChildCount(); ++i) {
    if (fbx::FbxNode* found = Find(node->GetChild(i), name)) return found;
  }
  return nullptr;
}

// The polygons of a mesh as lists of control-point indices.
inline std::vector<std::vector<int>> Polygons(const fbx::FbxMesh* mesh) {
  std::vector<std::vector<int>> polygons(mesh->GetPolygonCount());
  for (int p = 0; p < mesh->GetPolygonCount(); ++p) {
    for (int k = 0; k < mesh->GetPolygonSize(p); ++k)
      polygons[p].push_back(mesh->GetPolygonVertex(p, k));
  }
  return polygons;
}

inline const fbx::FbxMesh* MeshOf(const fbx::FbxNode* node) {
  return Kind(node) == fbx::FbxNodeAttribute::eMesh
             ? static_cast<const fbx::FbxMesh*>(node->GetNodeAttribute())
             : nullptr;
}

// Blender writes float32 values as doubles: compare within 1e-6 of the value's size.
inline void ExpectTriple(const fbx::FbxDouble3& actual, double x, double y, double z,
                         const std::string& what) {
  const double expected[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(actual[i], expected[i], 1e-6 * std::max(1.0, std::fabs(expected[i])))
        << what << " component " << i;
  }
}

}  // namespace fbxlayertest

namespace fbxlayertest {

// Outline with siblings sorted by name, for scenes whose sibling order is not fixed.
inline std::string SortedOutline(const fbx::FbxNode* node) {
  std::vector<std::string> parts;
  for (int i = 0; i < node->GetChildCount(); ++i) {
    const fbx::FbxNode* child = node->GetChild(i);
    std::string part = std::string(child->GetName()) + ":" + std::to_string(Kind(child));
    if (child->GetChildCount()) part += "{" + SortedOutline(child) + "}";
    parts.push_back(part);
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out;
}

}  // namespace fbxlayertest
