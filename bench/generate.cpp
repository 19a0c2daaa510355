// Writes a big FBX scene for the benchmark, deterministically: a root Null with many grid
// meshes of 15,000 quads (60,000 corners) each, with the layers Blender writes and korvex
// skips (per-corner normals, UVs, edges, a material, a take).
//
//   korvex_bench_generate OUTPUT SIZE_MB [bin74|bin75|ascii74|ascii75] [SEED]
//
// The size picks the mesh count: the file comes out within one mesh of SIZE_MB.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fbx_test_writer.h"

namespace {

constexpr int kQuadsPerMesh = 15000;  // 60,000 corners: below the 65,536 a mesh may have
constexpr std::uint32_t kDefaultSeed = 20261214;

struct Settings {
  std::string output;
  double megabytes = 0;
  fbxtest::Format format = fbxtest::Format::Binary7400;
  std::uint32_t seed = kDefaultSeed;
};

bool ParseFormat(const std::string& text, fbxtest::Format& format) {
  if (text == "bin74")
    format = fbxtest::Format::Binary7400;
  else if (text == "bin75")
    format = fbxtest::Format::Binary7500;
  else if (text == "ascii74")
    format = fbxtest::Format::Ascii7400;
  else if (text == "ascii75")
    format = fbxtest::Format::Ascii7500;
  else
    return false;
  return true;
}

template <typename T>
std::vector<T> ArrayValues(const fbxtest::Prop& prop) {
  std::vector<T> values(prop.bytes.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), prop.bytes.data(), prop.bytes.size());
  return values;
}

fbxtest::Element* FindChild(fbxtest::Element& parent, const std::string& name) {
  for (fbxtest::Element& child : parent.children)
    if (child.name == name) return &child;
  return nullptr;
}

// Smooth normals of the mesh, one per corner, as Blender writes them. The writer's own
// normals are all (0, 0, 1), which zlib squeezes to almost nothing; real normals are
// varied doubles that compress little, and skipping their bytes is a large part of what
// a fast reader must do well.
std::vector<double> CornerNormals(const std::vector<double>& points,
                                  const std::vector<std::int32_t>& corners) {
  std::vector<double> vertexNormals(points.size(), 0.0);
  std::size_t first = 0;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    if (corners[i] >= 0) continue;
    // Newell's method: works for any polygon, sums to twice its area times its normal.
    double n[3] = {0, 0, 0};
    for (std::size_t c = first; c <= i; ++c) {
      std::size_t next = c == i ? first : c + 1;
      const double* a = &points[3 * std::size_t(corners[c] < 0 ? ~corners[c] : corners[c])];
      const double* b =
          &points[3 * std::size_t(corners[next] < 0 ? ~corners[next] : corners[next])];
      n[0] += (a[1] - b[1]) * (a[2] + b[2]);
      n[1] += (a[2] - b[2]) * (a[0] + b[0]);
      n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    for (std::size_t c = first; c <= i; ++c) {
      std::size_t vertex = std::size_t(corners[c] < 0 ? ~corners[c] : corners[c]);
      for (int k = 0; k < 3; ++k) vertexNormals[3 * vertex + k] += n[k];
    }
    first = i + 1;
  }
  for (std::size_t v = 0; v + 2 < vertexNormals.size(); v += 3) {
    double* n = &vertexNormals[v];
    double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length > 0)
      for (int k = 0; k < 3; ++k) n[k] /= length;
  }
  std::vector<double> normals;
  normals.reserve(corners.size() * 3);
  for (std::int32_t corner : corners) {
    const double* n = &vertexNormals[3 * std::size_t(corner < 0 ? ~corner : corner)];
    normals.insert(normals.end(), {n[0], n[1], n[2]});
  }
  return normals;
}

void UseRealNormals(std::vector<fbxtest::Element>& top) {
  for (fbxtest::Element& section : top) {
    if (section.name != "Objects") continue;
    for (fbxtest::Element& object : section.children) {
      if (object.name != "Geometry") continue;
      fbxtest::Element* vertices = FindChild(object, "Vertices");
      fbxtest::Element* corners = FindChild(object, "PolygonVertexIndex");
      fbxtest::Element* layer = FindChild(object, "LayerElementNormal");
      fbxtest::Element* normals = layer ? FindChild(*layer, "Normals") : nullptr;
      if (!vertices || !corners || !normals) continue;
      normals->props.at(0) =
          fbxtest::Prop::Doubles(CornerNormals(ArrayValues<double>(vertices->props.at(0)),
                                               ArrayValues<std::int32_t>(corners->props.at(0))));
    }
  }
}

void CollectArrays(std::vector<fbxtest::Element>& elements, std::size_t compressAbove,
                   std::vector<fbxtest::Prop*>& arrays) {
  for (fbxtest::Element& element : elements) {
    for (fbxtest::Prop& prop : element.props)
      if (prop.isArray() && prop.bytes.size() > compressAbove && !prop.payload)
        arrays.push_back(&prop);
    CollectArrays(element.children, compressAbove, arrays);
  }
}

// Compresses the arrays on every core before the writer sees them. The writer would
// compress them one by one with the same zlib call (level 1, like Blender), so the bytes
// are the same; only the minutes are fewer.
void CompressArraysInParallel(std::vector<fbxtest::Element>& top, std::size_t compressAbove) {
  std::vector<fbxtest::Prop*> arrays;
  CollectArrays(top, compressAbove, arrays);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < arrays.size(); i = next++) {
      fbxtest::Prop& prop = *arrays[i];
      uLongf length = compressBound(static_cast<uLong>(prop.bytes.size()));
      std::string packed(length, '\0');
      if (compress2(reinterpret_cast<Bytef*>(packed.data()), &length,
                    reinterpret_cast<const Bytef*>(prop.bytes.data()),
                    static_cast<uLong>(prop.bytes.size()), 1) != Z_OK)
        std::abort();  // only a lack of memory gets here
      packed.resize(length);
      prop.count = static_cast<std::uint32_t>(prop.arraySize());
      prop.encoding = 1;
      prop.payload = std::move(packed);
      std::string().swap(prop.bytes);
    }
  };
  std::vector<std::thread> threads;
  unsigned count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
}

std::string SceneBytes(int meshCount, const Settings& settings) {
  fbxtest::SceneOptions options;
  options.extraLayers = true;
  std::vector<fbxtest::Element> top = fbxtest::SceneElements(
      fbxtest::GridScene(meshCount, kQuadsPerMesh, settings.seed), settings.format, options);
  UseRealNormals(top);
  int version = fbxtest::FormatVersion(settings.format);
  if (!fbxtest::IsBinary(settings.format)) return fbxtest::WriteAscii(top, version, options.ascii);
  CompressArraysInParallel(top, options.binary.compressAbove);
  return fbxtest::WriteBinary(top, version, options.binary);
}

// Meshes of one seed differ only in their jitter, so the size grows by the same step per
// mesh; two small scenes give that step.
int MeshCountFor(const Settings& settings) {
  double one = static_cast<double>(SceneBytes(1, settings).size());
  double step = static_cast<double>(SceneBytes(2, settings).size()) - one;
  double wanted = settings.megabytes * 1e6;
  return std::max(1, static_cast<int>(std::lround((wanted - (one - step)) / step)));
}

bool ParseArguments(int argc, char** argv, Settings& settings) {
  if (argc < 3 || argc > 5) return false;
  settings.output = argv[1];
  settings.megabytes = std::atof(argv[2]);
  if (settings.megabytes <= 0) return false;
  if (argc > 3 && !ParseFormat(argv[3], settings.format)) return false;
  if (argc > 4) settings.seed = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseArguments(argc, argv, settings)) {
    std::fputs("usage: korvex_bench_generate OUTPUT SIZE_MB [bin74|bin75|ascii74|ascii75] [SEED]\n",
               stderr);
    return 2;
  }
  try {
    int meshes = MeshCountFor(settings);
    std::string bytes = SceneBytes(meshes, settings);
    fbxtest::WriteFile(settings.output, bytes);
    std::printf("%s: %.1f MB, %d meshes of %d quads, seed %u\n", settings.output.c_str(),
                bytes.size() / 1e6, meshes, kQuadsPerMesh, settings.seed);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "korvex_bench_generate: %s\n", error.what());
    return 1;
  }
  return 0;
}
