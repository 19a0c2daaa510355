// Fuzzes the whole conversion as the program runs it, but in memory: the scene import
// (path, initialise, import), the walk into node records, then numbering, links and both
// writer walks onto a stream that only counts bytes. Like the program, it runs on a thread
// with a large stack and treats running out of memory as a reported failure.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <streambuf>
#include <ostream>
#include <vector>

#include "converter/export_links.h"
#include "converter/landshape_writer.h"
#include "converter/node_record.h"
#include "converter/scene_import.h"
#include "converter/scene_walk.h"
#include "fbx/fbxsdk.h"
#include "fuzz/memory_file.h"
#include "platform/platform.h"

namespace {

// A stream buffer that counts what is written and keeps none of it.
class CountingBuffer : public std::streambuf {
 public:
  std::size_t count = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<std::size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    ++count;
    return traits_type::not_eof(c);
  }
};

void Check(bool ok) {
  if (!ok) std::abort();
}


// The records the writer puts out: 84 bytes per exported record, and a mesh block of
// 8 + 12 V + 2 I bytes per mesh record.
void ExpectedSizes(const korvex::NodeRecord& record, std::size_t& nodeBytes, std::size_t& meshBytes) {
  if (korvex::IsExported(record)) nodeBytes += korvex::kNodeRecordFileSize;
  if (record.attributeType == 4) {
    meshBytes += 8 + std::size_t{12} * record.vertexCount + std::size_t{2} * record.indexCount;
  }
  for (std::int32_t i = 0; i < record.childCount; ++i) ExpectedSizes(record.children[i], nodeBytes, meshBytes);
}

void Convert(const std::string& path) {
  std::vector<platform::WideChar> widePath(path.begin(), path.end());  // ASCII
  widePath.push_back(0);
  fbx::FbxManager* manager = fbx::FbxManager::Create();
  Check(manager != nullptr);
  fbx::FbxScene* scene = nullptr;
  korvex::NodeRecord root;
  try {
    if (korvex::ImportScene(widePath.data(), manager, scene)) korvex::BuildNodeTree(scene, root);
  } catch (const std::bad_alloc&) {
    manager->Destroy();
    return;
  }
  manager->Destroy();

  const std::int32_t nodeCount = korvex::CountExportedNodes(root, 0);
  std::int32_t counter = 0;
  korvex::AssignExportIndices(root, counter);
  Check(counter == nodeCount);
  korvex::LinkExportedNodes(root);

  CountingBuffer records, meshes;
  std::ostream recordStream(&records), meshStream(&meshes);
  korvex::WriteNodeRecords(recordStream, root);
  korvex::WriteMeshBlocks(meshStream, root);
  std::size_t nodeBytes = 0, meshBytes = 0;
  ExpectedSizes(root, nodeBytes, meshBytes);
  Check(records.count == nodeBytes && nodeBytes == korvex::kNodeRecordFileSize * nodeCount);
  Check(meshes.count == meshBytes);
}

void ConvertOnThread(void* context) { Convert(*static_cast<const std::string*>(context)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The import and the walk print their messages; the fuzzer's own report goes to stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvexfuzz::MemoryFile file(data, size);
  std::string path = file.path();
  Check(platform::RunOnLargeStack(ConvertOnThread, &path));
  return 0;
}
