#include "converter/run.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "converter/landshape_writer.h"
#include "converter/messages.h"
#include "converter/node_record.h"
#include "converter/scene_import.h"
#include "converter/scene_walk.h"
#include "fbx/fbxsdk.h"
#include "platform/platform.h"

namespace korvex {
namespace {

struct ManagerDeleter {
  void operator()(fbx::FbxManager* manager) const { manager->Destroy(); }
};
using ManagerHandle = std::unique_ptr<fbx::FbxManager, ManagerDeleter>;

void Convert(int argc, char** argv) {
  NodeRecord root;  // stands for the scene's root node; never written itself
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
  BuildNodeTree(scene, root);
  manager.reset();  // the records hold all the file needs; the scene goes now
  WriteLandShapeFile(root, argv[1]);
}

struct RunArguments {
  int argc;
  char** argv;
};

// Every allocation of the run can fail on a huge scene; the failure is reported once
// here, after the records and the FBX objects have been released by unwinding.
void ConvertReportingMemoryFailure(void* context) {
  auto* arguments = static_cast<RunArguments*>(context);
  try {
    Convert(arguments->argc, arguments->argv);
  } catch (const std::bad_alloc&) {
    std::fputs(messages::kOutOfMemory, stdout);
  }
}

}  // namespace

int RunKorvex(int argc, char** argv) {
  RunArguments arguments{argc, argv};
  // The walks over the node tree recurse once per level; a deep scene needs more stack
  // than the main thread has.
  if (!platform::RunOnLargeStack(ConvertReportingMemoryFailure, &arguments)) {
    std::fputs(messages::kOutOfMemory, stdout);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace korvex
