// The floor of a conversion: the work that korvex cannot avoid on a binary FBX file.
// It has to read the file, inflate the arrays it needs (the control points and the polygon
// corners of every mesh) and write its output; everything else (normals, UVs, edges, the
// object model) is overhead. These functions measure that floor with as little code as
// possible: a plain walk of the node records, then one library call per array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// A whole file mapped read-only.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool open(const std::string& path);
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// One array property as the file stores it.
struct StoredArray {
  const unsigned char* payload = nullptr;  // inside the mapped file
  std::uint32_t payloadSize = 0;           // bytes in the file
  std::uint32_t count = 0;                 // elements
  std::uint32_t encoding = 0;              // 0 raw, 1 zlib
  char type = 0;                           // 'd', 'i', ...
  std::size_t inflatedSize() const;
};

// The arrays korvex needs: "Vertices" and "PolygonVertexIndex" of every Objects/Geometry.
struct NeededArrays {
  std::vector<StoredArray> arrays;
  std::uint64_t storedBytes = 0;
  std::uint64_t inflatedBytes = 0;
  std::size_t largestInflated = 0;
  int geometries = 0;
};

// True for a file that starts with the binary FBX header.
bool IsBinaryFbx(const unsigned char* data, std::size_t size);

// Walks the node records of a binary FBX file down to Objects/Geometry and collects the
// needed arrays. False, with `error` set, on a file it cannot walk.
bool FindNeededArrays(const unsigned char* data, std::size_t size, NeededArrays& found,
                      std::string& error);

enum class InflateLibrary { kLibdeflate, kZlib };
const char* LibraryName(InflateLibrary library);

// Inflates every needed array into one buffer sized once for the largest, so the figure is
// the library's work alone and not the cost of fresh memory. Returns the seconds taken;
// false in `ok` when a stream did not inflate to its expected size.
double InflateAll(const NeededArrays& needed, InflateLibrary library, bool& ok);

// The same with libdeflate on `threads` worker threads, each with its own buffer: what
// inflating can come down to when a layer spreads it over the cores.
double InflateAllInParallel(const NeededArrays& needed, unsigned threads, bool& ok);

// Writes `bytes` bytes to a new file at `path` in large chunks from one warm buffer, closes
// it and removes it. Returns the seconds taken (no fsync: the figure is the cost of handing
// the bytes to the system, as the converter does); negative on a write error.
double WriteBytes(const std::string& path, std::uint64_t bytes);

// Touches one byte per page of the mapped file and returns the seconds taken: the cost of
// bringing the whole file into the address space.
double TouchPages(const MappedFile& file);

// Touches `bytes` bytes of freshly allocated memory, one write per page, with or without
// transparent huge pages; returns the seconds taken. What a conversion pays for every
// new buffer it fills.
double TouchFreshMemory(std::size_t bytes, bool hugePages);

}  // namespace bench
