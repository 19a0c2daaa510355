// Micro-benchmarks of the hot loops of a conversion, on one mesh of the benchmark's shape
// (a jittered grid of 15,000 quads, 60,000 corners):
// - inflating its two needed arrays with libdeflate and with zlib;
// - the mesh conversion (korvex::ConvertMesh) through the FbxMesh interface;
// - parsing its control points from ASCII FBX text with std::from_chars and with strtod.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "converter/mesh_conversion.h"
#include "converter/node_record.h"
#include "fbx/fbxsdk.h"
#include "tests/support/fbx_test_writer.h"

namespace {

constexpr int kQuads = 15000;
constexpr std::uint32_t kSeed = 20261214;

const fbxtest::MeshDescription& OneMesh() {
  static const fbxtest::MeshDescription mesh = fbxtest::GridScene(1, kQuads, kSeed).meshes.at(0);
  return mesh;
}

std::string Compressed(const void* data, std::size_t size) {
  uLongf length = compressBound(static_cast<uLong>(size));
  std::string packed(length, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &length, static_cast<const Bytef*>(data),
            static_cast<uLong>(size), 1);  // Blender's level
  packed.resize(length);
  return packed;
}

struct PackedArrays {
  std::string vertices, corners;
  std::size_t verticesSize = 0, cornersSize = 0;
};

PackedArrays Pack() {
  const fbxtest::MeshDescription& mesh = OneMesh();
  PackedArrays packed;
  packed.verticesSize = mesh.controlPoints.size() * sizeof(double);
  packed.cornersSize = mesh.polygonVertexIndex.size() * sizeof(std::int32_t);
  packed.vertices = Compressed(mesh.controlPoints.data(), packed.verticesSize);
  packed.corners = Compressed(mesh.polygonVertexIndex.data(), packed.cornersSize);
  return packed;
}

void BM_InflateLibdeflate(benchmark::State& state) {
  PackedArrays packed = Pack();
  std::vector<unsigned char> out(packed.verticesSize + packed.cornersSize);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    libdeflate_zlib_decompress(decompressor, packed.vertices.data(), packed.vertices.size(),
                               out.data(), packed.verticesSize, nullptr);
    libdeflate_zlib_decompress(decompressor, packed.corners.data(), packed.corners.size(),
                               out.data() + packed.verticesSize, packed.cornersSize, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(decompressor);
  state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}
BENCHMARK(BM_InflateLibdeflate);

void BM_InflateZlib(benchmark::State& state) {
  PackedArrays packed = Pack();
  std::vector<unsigned char> out(packed.verticesSize + packed.cornersSize);
  for (auto _ : state) {
    uLongf length = packed.verticesSize;
    uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(packed.vertices.data()),
               packed.vertices.size());
    length = packed.cornersSize;
    uncompress(out.data() + packed.verticesSize, &length,
               reinterpret_cast<const Bytef*>(packed.corners.data()), packed.corners.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}
BENCHMARK(BM_InflateZlib);

// A mesh behind the layer's interface, as plain as a layer could make it: the file's
// arrays, with the start of every polygon found once.
class GridMesh : public fbx::FbxMesh {
 public:
  explicit GridMesh(const fbxtest::MeshDescription& spec) : FbxMesh(0, arrays_) {
    const std::vector<std::int32_t>& corners = spec.polygonVertexIndex;
    starts_.push_back(0);
    for (std::size_t i = 0; i < corners.size(); ++i) {
      if (corners[i] < 0) starts_.push_back(static_cast<std::uint32_t>(i + 1));
    }
    vertices_ = corners;
    arrays_ = {this, starts_.data(), vertices_.data()};
    SetPolygonCount(static_cast<int>(starts_.size()) - 1);
    for (std::size_t i = 0; i + 2 < spec.controlPoints.size(); i += 3) {
      fbx::FbxVector4 point;
      for (int k = 0; k < 3; ++k) point.mData[k] = spec.controlPoints[i + k];
      points_.push_back(point);
    }
  }
  fbx::FbxVector4* GetControlPoints(fbx::FbxStatus*) const override {
    return const_cast<fbx::FbxVector4*>(points_.data());
  }

 protected:
  void ReadPolygons() const override {}

 private:
  PolygonArrays arrays_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::int32_t> vertices_;
  std::vector<fbx::FbxVector4> points_;
};

void BM_ConvertMesh(benchmark::State& state) {
  GridMesh mesh(OneMesh());
  for (auto _ : state) {
    // A new record each time, as in a conversion: its buffers are fresh memory.
    korvex::NodeRecord record;
    korvex::ConvertMesh(mesh, record);
    benchmark::DoNotOptimize(record.vertices.get());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kQuads) * 4);  // corners
}
BENCHMARK(BM_ConvertMesh);

// The same conversion with the meshes of the real FBX layer, read from a two-mesh binary
// 7.4 file of the benchmark's shape: what the walk pays per mesh. The layer decodes the
// arrays at load, but lays out the polygons and control points of one mesh at a time, so
// alternating between two pays for that every time.
void BM_LayerMeshConversion(benchmark::State& state) {
  fbxtest::SceneOptions options;
  options.extraLayers = true;
  std::string path = "/tmp/korvex_bench_micro_" + std::to_string(getpid()) + ".fbx";
  fbxtest::WriteFile(path, fbxtest::WriteScene(fbxtest::GridScene(2, kQuads, kSeed),
                                               fbxtest::Format::Binary7400, options));
  fbx::FbxManager* manager = fbx::FbxManager::Create();
  fbx::FbxImporter* importer = fbx::FbxImporter::Create(manager, "");
  fbx::FbxScene* scene = fbx::FbxScene::Create(manager, "");
  if (!importer->Initialize(path.c_str()) || !importer->Import(scene)) {
    state.SkipWithError(importer->GetStatus().GetErrorString());
  }
  importer->Destroy();
  std::vector<const fbx::FbxMesh*> meshes;
  fbx::FbxNode* grid = scene->GetRootNode() ? scene->GetRootNode()->GetChild(0) : nullptr;
  for (int i = 0; grid && i < grid->GetChildCount(); ++i) {
    fbx::FbxNodeAttribute* attribute = grid->GetChild(i)->GetNodeAttribute();
    if (attribute && attribute->GetAttributeType() == fbx::FbxNodeAttribute::eMesh)
      meshes.push_back(static_cast<const fbx::FbxMesh*>(attribute));
  }
  if (meshes.size() != 2) state.SkipWithError("the file did not load as two meshes");
  for (auto _ : state) {
    for (const fbx::FbxMesh* mesh : meshes) {
      korvex::NodeRecord record;
      korvex::ConvertMesh(*mesh, record);
      benchmark::DoNotOptimize(record.vertices.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kQuads) * 4 * 2);  // corners
  manager->Destroy();
  std::remove(path.c_str());
}
BENCHMARK(BM_LayerMeshConversion);

// The control points as an ASCII 7.x file spells them: "a: x,y,z,x,y,z,...".
std::string AsciiVertices() {
  std::string text = "a: ";
  char number[32];
  for (double value : OneMesh().controlPoints) {
    auto result = std::to_chars(number, number + sizeof number, value);
    text.append(number, result.ptr);
    text.push_back(',');
  }
  text.back() = '\n';
  return text;
}

void BM_ParseAsciiFromChars(benchmark::State& state) {
  std::string text = AsciiVertices();
  std::vector<double> values(OneMesh().controlPoints.size());
  for (auto _ : state) {
    const char* at = text.data() + 3;
    const char* end = text.data() + text.size();
    for (double& value : values) {
      at = std::from_chars(at, end, value).ptr + 1;  // past the comma
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
  state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}
BENCHMARK(BM_ParseAsciiFromChars);

void BM_ParseAsciiStrtod(benchmark::State& state) {
  std::string text = AsciiVertices();
  std::vector<double> values(OneMesh().controlPoints.size());
  for (auto _ : state) {
    const char* at = text.data() + 3;
    for (double& value : values) {
      char* next = nullptr;
      value = std::strtod(at, &next);
      at = next + 1;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
  state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}
BENCHMARK(BM_ParseAsciiStrtod);

}  // namespace

BENCHMARK_MAIN();
