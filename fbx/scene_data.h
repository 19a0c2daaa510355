// What a loaded scene holds: the mapped file, the element tree that points into it,
// the nodes in one flat array (so that destroying them never recurses), their
// attributes and the meshes' lazy arrays.
#pragma once

#include <memory>
#include <vector>

#include "document.h"
#include "fbx/fbxsdk.h"
#include "import_stats.h"
#include "mesh_data.h"
#include "platform/file_map.h"

namespace fbx::detail {

struct SceneData {
  platform::FileMap file;
  Document document;
  std::vector<FbxNode> nodes;      // nodes[0] is the root
  std::vector<FbxNode*> children;  // every node's children, each node's together
  std::vector<std::unique_ptr<FbxNodeAttribute>> attributes;
  std::unique_ptr<MeshStore> meshes;
  ImportStats stats;
};

// Opens, parses and checks the file at `utf8Path` and builds its scene. Sets
// `fileVersion` (e.g. 7400) as soon as the version is known, also when the load then
// fails. Throws LoadError (or std::bad_alloc) on failure.
std::unique_ptr<SceneData> LoadScene(const char* utf8Path, int& fileVersion);

}  // namespace fbx::detail
