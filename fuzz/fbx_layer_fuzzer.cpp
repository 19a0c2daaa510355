// Fuzzes the FBX layer through its public operations only: initialise an importer on the
// input, import it, then walk every node and call every operation the converter uses,
// at every index the scene names and just outside them. The sanitizers catch a bad
// access; the checks below catch a broken promise of the interface.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fbx/fbxsdk.h"
#include "fuzz/memory_file.h"

namespace {

// Keeps the values read from the scene alive, so nothing is optimised away.
struct Sink {
  double sum = 0;
  std::size_t bytes = 0;
  void add(const fbx::FbxDouble3& triple) { sum += triple[0] + triple[1] + triple[2]; }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

void VisitMesh(const fbx::FbxMesh& mesh, Sink& sink) {
  const int polygons = mesh.GetPolygonCount();
  Check(polygons >= 0);
  Check(mesh.GetPolygonSize(-1) == -1 && mesh.GetPolygonSize(polygons) == -1);
  Check(mesh.GetPolygonVertex(-1, 0) == -1 && mesh.GetPolygonVertex(polygons, 0) == -1);
  const fbx::FbxVector4* points = mesh.GetControlPoints();
  for (int polygon = 0; polygon < polygons; ++polygon) {
    const int size = mesh.GetPolygonSize(polygon);
    Check(size >= 0);
    Check(mesh.GetPolygonVertex(polygon, -1) == -1 && mesh.GetPolygonVertex(polygon, size) == -1);
    for (int corner = 0; corner < size; ++corner) {
      const int index = mesh.GetPolygonVertex(polygon, corner);
      // Every index handed out names a control point.
      Check(index >= 0 && points != nullptr);
      const fbx::FbxVector4& point = points[index];
      sink.sum += point[0] + point[1] + point[2] + point[3];
    }
  }
}

void VisitNode(const fbx::FbxNode& node, Sink& sink) {
  sink.bytes += std::strlen(node.GetName());
  sink.add(node.LclTranslation.Get());
  sink.add(node.LclRotation.Get());
  sink.add(node.LclScaling.Get());
  sink.add(node.PreRotation.Get());
  const fbx::FbxNodeAttribute* attribute = node.GetNodeAttribute();
  if (attribute == nullptr) return;
  const fbx::FbxNodeAttribute::EType type = attribute->GetAttributeType();
  Check(type >= fbx::FbxNodeAttribute::eUnknown && type <= fbx::FbxNodeAttribute::eLine);
  if (type == fbx::FbxNodeAttribute::eMesh)
    VisitMesh(static_cast<const fbx::FbxMesh&>(*attribute), sink);
}

// Depth first with a stack of its own: a scene may be far deeper than this thread's stack.
void VisitScene(const fbx::FbxNode& root, Sink& sink) {
  std::vector<const fbx::FbxNode*> pending{&root};
  while (!pending.empty()) {
    const fbx::FbxNode* node = pending.back();
    pending.pop_back();
    VisitNode(*node, sink);
    const int count = node->GetChildCount();
    Check(count >= 0);
    Check(node->GetChild(-1) == nullptr && node->GetChild(count) == nullptr);
    for (int i = count - 1; i >= 0; --i) {
      const fbx::FbxNode* child = node->GetChild(i);
      Check(child != nullptr);
      pending.push_back(child);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvexfuzz::MemoryFile file(data, size);
  fbx::FbxManager* manager = fbx::FbxManager::Create();
  Check(manager != nullptr);
  fbx::FbxImporter* importer = fbx::FbxImporter::Create(manager, "");
  const bool initialised = importer->Initialize(file.path().c_str(), -1, manager->GetIOSettings());
  int major = 0, minor = 0, revision = 0;
  importer->GetFileVersion(major, minor, revision);
  Sink sink;
  if (!initialised) {
    // A refused file always says why.
    Check(importer->GetStatus().GetCode() != fbx::FbxStatus::eSuccess);
    Check(std::strlen(importer->GetStatus().GetErrorString()) > 0);
    importer->Destroy();
  } else {
    fbx::FbxScene* scene = fbx::FbxScene::Create(manager, "");
    Check(importer->Import(scene));
    importer->Destroy();
    const fbx::FbxNode* root = scene->GetRootNode();
    Check(root != nullptr);
    VisitScene(*root, sink);
  }
  manager->Destroy();
  volatile double keep = sink.sum + static_cast<double>(sink.bytes) + major + minor + revision;
  (void)keep;
  return 0;
}
