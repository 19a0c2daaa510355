#include "run.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "fbx/fbxsdk.h"
#include "landshape_writer.h"
#include "messages.h"
#include "node_record.h"
#include "platform/platform.h"
#include "scene_import.h"
#include "scene_walk.h"

namespace korvex {
namespace {

// The walk, the writer's walks and the records' destruction each recurse once per level
// of the node hierarchy. Their deepest level measured 40 bytes in the optimised build and
// under 256 bytes under the sanitizers (a chain of a million nodes); the figures below
// leave a wide margin, also for unoptimised builds. The base covers everything that does
// not recurse.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_LARGE_FRAMES 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
#define KORVEX_LARGE_FRAMES 1
#endif
#ifdef KORVEX_LARGE_FRAMES
constexpr std::size_t kStackBytesPerLevel = 1024;
#else
constexpr std::size_t kStackBytesPerLevel = 256;
#endif
constexpr std::size_t kBaseStackBytes = std::size_t{8} << 20;

struct ManagerDeleter {
  void operator()(fbx::FbxManager* manager) const { manager->Destroy(); }
};
using ManagerHandle = std::unique_ptr<fbx::FbxManager, ManagerDeleter>;

void Notify(RunObserver* observer, RunStage stage, const fbx::FbxManager* manager) {
  if (observer != nullptr) observer->StageEnded(stage, manager);
}

// The number of levels of the node hierarchy below `rootNode`, counted without recursion:
// this is what tells how much stack the rest of the run needs.
std::size_t HierarchyDepth(const fbx::FbxNode* rootNode) {
  if (rootNode == nullptr) return 0;
  std::size_t deepest = 0;
  std::vector<std::pair<const fbx::FbxNode*, std::size_t>> pending{{rootNode, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    for (int i = 0; i < node->GetChildCount(); ++i)
      pending.push_back({node->GetChild(i), depth + 1});
  }
  return deepest;
}

// The part of a run after the import: everything in it that recurses over the node tree.
struct TreeStages {
  ManagerHandle manager;
  fbx::FbxScene* scene;
  const char* argument;  // argv[1] as received, which names the output
  RunObserver* observer;
};

void ConvertTree(TreeStages& stages) {
  NodeRecord root;  // stands for the scene's root node; never written itself
  BuildNodeTree(stages.scene, root);
  Notify(stages.observer, RunStage::kWalk, stages.manager.get());
  stages.manager.reset();  // the records hold all the file needs; the scene goes now
  Notify(stages.observer, RunStage::kSceneDestroyed, nullptr);
  WriteLandShapeFile(root, stages.argument);
  Notify(stages.observer, RunStage::kWrite, nullptr);
}  // the records are freed here, on the deep stack too

// Every allocation of the walk can fail on a huge scene; the failure is reported once
// here, after the records have been released by unwinding, and nothing is written.
void ConvertTreeReportingMemoryFailure(void* context) {
  try {
    ConvertTree(*static_cast<TreeStages*>(context));
  } catch (const std::bad_alloc&) {
    std::fputs(messages::kOutOfMemory, stdout);
  }
}

void Convert(int argc, char** argv, RunObserver* observer) {
  if (argc < 2) {
    std::fputs(messages::kUsage, stdout);
    return;
  }
  platform::SetJapaneseLocale();
  // Every character takes at least one byte of code page 932, so room for as many wide
  // characters as the argument has bytes passes the whole argument to the import, which
  // alone limits the length of the path.
  std::vector<platform::WideChar> widePath(std::strlen(argv[1]) + 1);
  platform::Cp932ToWide(argv[1], widePath.data(), widePath.size());

  ManagerHandle manager(fbx::FbxManager::Create());
  if (!manager) {
    std::fputs(messages::kManagerFailed, stdout);
    return;
  }
  fbx::FbxScene* scene = nullptr;
  if (!ImportScene(widePath.data(), manager.get(), scene)) return;
  Notify(observer, RunStage::kImport, manager.get());

  // The loading itself never recurses over the hierarchy; the rest of the run does, so it
  // runs on a stack sized for this scene: small scenes need little address space, and
  // the deepest hierarchy the layer accepts still fits.
  const std::size_t depth = HierarchyDepth(scene->GetRootNode());
  TreeStages stages{std::move(manager), scene, argv[1], observer};
  const std::size_t stackBytes = kBaseStackBytes + depth * kStackBytesPerLevel;
  if (!platform::RunOnStack(stackBytes, ConvertTreeReportingMemoryFailure, &stages)) {
    std::printf(messages::kStackUnavailable, static_cast<int>(depth));
  }
}

}  // namespace

int RunKorvex(int argc, char** argv, RunObserver* observer) {
  try {
    Convert(argc, argv, observer);
  } catch (const std::bad_alloc&) {
    std::fputs(messages::kOutOfMemory, stdout);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace korvex
