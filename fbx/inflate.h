// Inflating the zlib streams (RFC 1950: header, deflate data, Adler-32) of compressed
// binary arrays, with libdeflate where the build found it and zlib otherwise.
#pragma once

#include <cstddef>

namespace fbx::detail {

enum class InflateResult {
  kExact,    // the stream inflated to exactly the expected size
  kShort,    // it ended early: `produced` tells how many bytes it gave
  kTooLong,  // it holds more than the expected size
  kBadData,  // not a valid zlib stream
};

// One inflater per thread: it may keep state between calls.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  InflateResult inflate(const void* in, std::size_t inSize, void* out, std::size_t outSize,
                        std::size_t& produced);

 private:
  void* state_ = nullptr;
};

}  // namespace fbx::detail
