// The arrays of a mesh, kept as references into the file and decoded only when read.
// Loading checks every mesh the scene uses once (exact sizes, every index in range);
// the accessors then decode one mesh at a time on demand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fbx/document.h"
#include "fbx/fbxsdk.h"
#include "fbx/inflate.h"

namespace fbx::detail {

// Where a mesh's two arrays stand; either may be absent (an empty mesh).
struct MeshSource {
  const Element* vertices = nullptr;
  const Element* polygonVertexIndex = nullptr;
  std::string owner;  // "Geometry 'Cube'", for status texts
  // Filled by the check at load time.
  std::uint32_t controlPointCount = 0;
  std::uint32_t polygonCount = 0;
  std::uint32_t cornerCount = 0;
};

// Reads the numbers of one array element: a binary typed array (raw or zlib), an
// ASCII "*N {a: ...}" array, or a plain list of numeric values (6.x).
class ArrayReader {
 public:
  explicit ArrayReader(const Document& document) : document_(document) {}

  // The number of elements the array claims.
  std::uint64_t count(const Element& element) const;
  // Decodes the array; calls store(i, value) for each element in order.
  template <class Store>
  void forEachDouble(const Element& element, Store store);
  template <class Store>
  void forEachIndex(const Element& element, Store store);

 private:
  // Decodes into one of the two callbacks, whose context is `sink`.
  using RealSink = void (*)(void* sink, std::uint64_t index, double value);
  using IntegerSink = void (*)(void* sink, std::uint64_t index, std::int64_t value);
  void decode(const Element& element, RealSink real, IntegerSink integer, void* sink);
  const unsigned char* arrayBytes(const Element& element, const Value& value);
  void decodeText(const Element& element, const Value& value, RealSink real, IntegerSink integer,
                  void* sink);

  const Document& document_;
  Inflater inflater_;
  std::unique_ptr<unsigned char[]> scratch_;  // inflated bytes of the current array
  std::size_t scratchSize_ = 0;
};

template <class Store>
void ArrayReader::forEachDouble(const Element& element, Store store) {
  decode(
      element, [](void* sink, std::uint64_t i, double v) { (*static_cast<Store*>(sink))(i, v); },
      nullptr, &store);
}

template <class Store>
void ArrayReader::forEachIndex(const Element& element, Store store) {
  decode(
      element, nullptr,
      [](void* sink, std::uint64_t i, std::int64_t v) { (*static_cast<Store*>(sink))(i, v); },
      &store);
}

// Checks a mesh: Vertices a multiple of 3, every array decodable to its claimed size,
// every polygon vertex index in range; fills the counts in `mesh`.
void CheckMesh(ArrayReader& reader, MeshSource& mesh);

// Checks every mesh, on a few threads when there are several meshes; reports the
// first broken mesh in the order of `meshes`.
void CheckMeshes(const Document& document, std::vector<MeshSource>& meshes);

// The scene's meshes and the one mesh of each kind that is decoded at a time.
class MeshStore {
 public:
  explicit MeshStore(const Document& document) : reader_(document) {}
  std::vector<MeshSource>& meshes() { return meshes_; }

  std::uint32_t polygonCount(std::uint32_t mesh) const { return meshes_[mesh].polygonCount; }
  int polygonSize(std::uint32_t mesh, int polygon);
  int polygonVertex(std::uint32_t mesh, int polygon, int corner);
  FbxVector4* controlPoints(std::uint32_t mesh);

 private:
  void decodePolygons(std::uint32_t mesh);

  std::vector<MeshSource> meshes_;
  ArrayReader reader_;
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::uint32_t polygonsOf_ = kNone;          // which mesh the polygon arrays hold
  std::vector<std::int32_t> corners_;         // control-point index per corner
  std::vector<std::uint32_t> polygonStarts_;  // first corner of each polygon, then the end
  std::uint32_t pointsOf_ = kNone;
  std::vector<FbxVector4> points_;
};

}  // namespace fbx::detail
