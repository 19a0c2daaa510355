// The public classes: ownership between manager, importer and scene, and the
// importer's one failure path. The reading itself is in scene_builder.cpp.
#include <algorithm>
#include <new>

#include "error.h"
#include "fbx/fbxsdk.h"
#include "import_stats.h"
#include "layer_access.h"
#include "scene_data.h"

namespace fbx {

// The manager owns every importer and scene through these vectors, so destroying the manager frees
// them all.
struct FbxManager::Objects {
  std::vector<std::unique_ptr<FbxImporter>> importers;
  std::vector<std::unique_ptr<FbxScene>> scenes;
};

struct FbxImporter::Loaded {
  std::unique_ptr<detail::SceneData> scene;
};

struct FbxScene::Contents {
  std::unique_ptr<detail::SceneData> scene;
};

FbxManager::FbxManager() : objects_(std::make_unique<Objects>()) {}
FbxManager::~FbxManager() = default;

// As the vendor SDK's: null when there is no memory for a manager.
FbxManager* FbxManager::Create() {
  try {
    return new FbxManager();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Valid only for a manager made by Create, since it deletes itself.
void FbxManager::Destroy() { delete this; }

// Fixed numbers that do not depend on any file; the version a file declares comes from
// FbxImporter::GetFileVersion.
void FbxManager::GetFileFormatVersion(int& major, int& minor, int& revision) {
  major = 7;
  minor = 5;
  revision = 0;
}

FbxImporter::FbxImporter(FbxManager* manager) : manager_(manager) {}
FbxImporter::~FbxImporter() = default;

FbxImporter* FbxImporter::Create(FbxManager* manager, const char*) {
  if (!manager) return nullptr;
  // The unique_ptr exists before push_back runs, so the importer is freed if push_back throws; the
  // bad_alloc reaches the caller as the header promises.
  manager->objects_->importers.push_back(std::unique_ptr<FbxImporter>(new FbxImporter(manager)));
  return manager->objects_->importers.back().get();
}

bool FbxImporter::Initialize(const char* utf8Path, int, FbxIOSettings*) {
  // Earlier results are cleared first, so a failed call leaves no stale scene or status behind.
  loaded_.reset();
  fileVersion_ = 0;
  status_.Clear();
  if (!utf8Path) {
    status_.SetCode(FbxStatus::eFailure, "Cannot open the file: no path was given");
    return false;
  }
  try {
    auto loaded = std::make_unique<Loaded>();
    loaded->scene = detail::LoadScene(utf8Path, fileVersion_);
    // The scene is stored only after LoadScene returns, so on any throw loaded_ stays null and
    // Import returns false.
    loaded_ = std::move(loaded);
    return true;
  } catch (const detail::LoadError& error) {
    // Only LoadError and bad_alloc become a status; any other exception reaches the caller.
    status_.SetCode(error.code(), error.what());
  } catch (const std::bad_alloc&) {
    status_.SetCode(FbxStatus::eInsufficientMemory, "Out of memory while reading the file");
  }
  return false;
}

void FbxImporter::GetFileVersion(int& major, int& minor, int& revision) const {
  // For example, 7510 gives 7, then 510 / 100 = 5, then 10 / 10 = 1. A version of 0 gives 0, 0, 0.
  major = fileVersion_ / 1000;
  minor = fileVersion_ % 1000 / 100;
  revision = fileVersion_ % 100 / 10;
}

bool FbxImporter::Import(FbxScene* scene, bool) {
  if (!scene || !loaded_) return false;
  // Any earlier contents of the scene are replaced and freed. Because loaded_ is reset, a second
  // Import without a new Initialize returns false.
  scene->contents_ = std::make_unique<FbxScene::Contents>();
  scene->contents_->scene = std::move(loaded_->scene);
  loaded_.reset();
  return true;
}

void FbxImporter::Destroy(bool) {
  auto& importers = manager_->objects_->importers;
  auto found = std::find_if(importers.begin(), importers.end(),
                            [this](const auto& importer) { return importer.get() == this; });
  // After erase this object is gone, so nothing may follow. Scenes sit in a separate vector and
  // are unaffected.
  if (found != importers.end()) importers.erase(found);  // deletes this
}

FbxScene::FbxScene() = default;
FbxScene::~FbxScene() = default;

// As the vendor SDK's: null when there is no memory for a scene, nor room to list it.
FbxScene* FbxScene::Create(FbxManager* manager, const char*) {
  if (!manager) return nullptr;
  // Only the allocation is guarded, so a lack of memory gives null rather than an exception.
  try {
    manager->objects_->scenes.push_back(std::unique_ptr<FbxScene>(new FbxScene()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return manager->objects_->scenes.back().get();
}

FbxNode* FbxScene::GetRootNode() const {
  if (!contents_ || !contents_->scene) return nullptr;
  // Element 0 of the scene's node array serves as the root.
  return &contents_->scene->nodes[0];
}

int FbxNode::GetChildCount(bool) const { return static_cast<int>(childCount_); }

FbxNode* FbxNode::GetChild(int index) const {
  // The index is cast to unsigned only after the negative check, so the comparison cannot wrap.
  if (index < 0 || static_cast<std::uint32_t>(index) >= childCount_) return nullptr;
  return children_[index];
}

namespace detail {

const ImportStats* LayerAccess::Stats(const FbxManager& manager) {
  const auto& scenes = manager.objects_->scenes;
  // Scenes are searched from the newest created to the oldest, and the first one holding imported
  // data supplies the figures.
  for (auto scene = scenes.rbegin(); scene != scenes.rend(); ++scene) {
    if ((*scene)->contents_ && (*scene)->contents_->scene)
      return &(*scene)->contents_->scene->stats;
  }
  return nullptr;
}

}  // namespace detail

const ImportStats* GetImportStats(const FbxManager* manager) {
  return manager ? detail::LayerAccess::Stats(*manager) : nullptr;
}

}  // namespace fbx
