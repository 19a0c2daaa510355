// The arrays of a mesh. Loading decodes and checks every mesh the scene uses once, on a
// few threads (exact sizes, every index in range), and keeps the decoded arrays in one
// block, so that the walk neither decodes again nor touches the file. Only arrays that
// would take far more memory than the file itself (a small file of very compressible
// arrays) are kept as the file stores them and decoded again when read: their stored
// bytes are copied out of the file before they are checked, so the walk decodes exactly
// the bytes that were checked, whatever happens to the file meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "fbx/fbxsdk.h"
#include "import_stats.h"
#include "inflate.h"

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
  std::uint32_t usedPointCount = 0;  // one past the highest control point a polygon names
  // The decoded arrays when the check kept them; null when they are decoded again.
  const double* coordinates = nullptr;            // x, y, z per control point
  const std::int32_t* polygonVertices = nullptr;  // as in the file: ~index ends a polygon
};

// A zero-filled block from platform::AllocateLarge, freed with it.
class LargeBlock {
 public:
  LargeBlock() = default;
  explicit LargeBlock(std::size_t size);  // throws std::bad_alloc
  ~LargeBlock();
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  LargeBlock& operator=(LargeBlock&& other) noexcept;
  unsigned char* data() const { return data_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Decodes the numbers of one array element: a binary typed array (raw or zlib), an
// ASCII "*N {a: ...}" array, or a plain list of numeric values (6.x). Throws LoadError
// on anything that does not decode to exactly the count the array claims.
class ArrayReader {
 public:
  explicit ArrayReader(const Document& document) : document_(document) {}

  // The number of elements the array claims.
  std::uint64_t count(const Element& element) const;
  // False when the bytes that hold the array cannot hold that many elements, so that no
  // buffer is ever sized by a claim the file cannot back.
  bool plausible(const Element& element) const;
  // Decodes count(element) numbers into `out`; with a null `out`, only checks them, and
  // then a compressed array passes through a small piece at a time, never held whole.
  void readDoubles(const Element& element, double* out);
  // Decodes the first `wanted` numbers into `out` and stops there: a compressed array is
  // inflated no further than they are.
  void readDoublePrefix(const Element& element, double* out, std::uint64_t wanted);
  struct PolygonScan {
    std::uint32_t polygons = 0;
    std::uint32_t usedPoints = 0;  // one past the highest control point named
  };
  // Decodes the polygon vertex indices into `out` (or only checks them when it is null,
  // streaming them as readDoubles does), checking each against `limit` control points.
  PolygonScan readPolygonVertices(const Element& element, std::int32_t* out, std::int64_t limit,
                                  const std::string& owner);

  const ImportStats& counters() const { return counters_; }

 private:
  void decodeDoubles(const Element& element, double* out, std::uint64_t wanted);
  void countInflate(std::chrono::steady_clock::time_point start, const Value& value,
                    std::size_t produced);
  void checkEncoding(const Element& element, const Value& value) const;
  void checkInflated(const Element& element, const Value& value, InflateResult result,
                     std::size_t produced, std::uint64_t bytes) const;
  const unsigned char* arrayBytes(const Element& element, const Value& value, void* into);
  template <class Visit>
  void streamElements(const Element& element, const Value& value, Visit visit);
  template <class Visit>
  void forEachTextNumber(const Element& element, const Value& array, bool integral, Visit visit);

  const Document& document_;
  Inflater inflater_;
  std::unique_ptr<unsigned char[]> scratch_;  // inflated bytes of arrays not kept
  std::size_t scratchSize_ = 0;
  ImportStats counters_;  // inflate figures only
};

// The scene's meshes, their kept arrays, and the buffers the accessors hand out for the
// mesh being read. After load() the accessors throw nothing but std::bad_alloc, when a
// mesh that was not kept cannot get the memory to be decoded again.
class MeshStore {
 public:
  // Array values of meshes that are not kept are pointed at copies of their bytes.
  explicit MeshStore(Document& document) : document_(document), reader_(document) {}
  std::vector<MeshSource>& meshes() { return meshes_; }

  // Checks every mesh, on a few threads when there are several; reports the first
  // broken mesh in the order of meshes(). Keeps decoded arrays up to twice
  // `fileSize` bytes in all. Adds its figures to `stats`.
  void load(std::size_t fileSize, ImportStats& stats);
  // True when every mesh's arrays were kept, so the file is no longer needed.
  bool allKept() const { return allKept_; }
  void forgetElements();  // once the file is gone

  std::uint32_t polygonCount(std::uint32_t mesh) const { return meshes_[mesh].polygonCount; }
  // The arrays every mesh of the scene reads its polygons from, one mesh at a time.
  const FbxMesh::PolygonArrays& polygonArrays() const { return polygons_; }
  // Fills polygonArrays() with the polygons of `mesh`, read through `reader`.
  void readPolygons(std::uint32_t mesh, const FbxMesh& reader);
  FbxVector4* controlPoints(std::uint32_t mesh);

 private:
  static std::uint32_t pointsFilled(const MeshSource& mesh);
  void copyStoredBytes(const std::vector<std::size_t>& notKept);
  const std::int32_t* polygonVerticesOf(const MeshSource& source);
  const double* coordinatesOf(const MeshSource& source);

  Document& document_;
  std::vector<MeshSource> meshes_;
  ArrayReader reader_;  // for arrays that are not kept
  LargeBlock kept_;     // every kept array, in mesh order
  LargeBlock stored_;   // the stored bytes of the arrays that are not kept
  bool allKept_ = true;

  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  FbxMesh::PolygonArrays polygons_;  // vertices null when the mesh's are unreadable
  LargeBlock polygonStarts_;         // polygons_.starts; sized once for the largest mesh
  std::uint32_t pointsOf_ = kNone;
  LargeBlock points_;  // FbxVector4 per control point, sized once for the largest mesh
  // Arrays decoded again, for meshes that were not kept.
  std::vector<std::int32_t> rereadCorners_;
  std::vector<double> rereadCoordinates_;
};

}  // namespace fbx::detail
