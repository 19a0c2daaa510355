// Figures of one load, for the benchmark; the converter does not use them.
#pragma once

#include <cstdint>

namespace fbx {

class FbxManager;

struct ImportStats {
  double parseSeconds = 0;    // reading the file into elements
  double checkSeconds = 0;    // decoding and checking the meshes, wall time
  double inflateSeconds = 0;  // inflating, summed over the threads
  std::uint32_t checkThreads = 0;
  std::uint64_t arraysInflated = 0;
  std::uint64_t storedBytes = 0;  // compressed bytes of the inflated arrays
  std::uint64_t inflatedBytes = 0;
  std::uint64_t keptBytes = 0;  // decoded arrays kept for the walk
  bool fileReleased = false;    // the file was closed once the meshes were kept
};

// The figures of the last scene imported in `manager`; null when there is none.
const ImportStats* GetImportStats(const FbxManager* manager);

}  // namespace fbx
