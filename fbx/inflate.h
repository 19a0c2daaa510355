// Inflating the zlib streams (RFC 1950: header, deflate data, Adler-32) of compressed
// binary arrays, with libdeflate where the build found it and zlib otherwise.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace fbx::detail {

enum class InflateResult {
  kExact,    // the stream inflated to exactly the expected size
  kShort,    // it ended early: `produced` tells how many bytes it gave
  kTooLong,  // it holds more than the expected size
  kBadData,  // not a valid zlib stream
  kStopped,  // stream() only: the taker wanted no more, and the rest was left unread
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

  // The same check, with the inflated bytes handed to `take` in pieces of kStreamPiece bytes
  // (the last one shorter) and never all held: an array may inflate a thousand times
  // over, and its reader may want only its first elements, or none. `take` sees at most
  // `outSize` bytes in all, and returns false once it wants no more: the stream then stops
  // there, unchecked beyond.
  static constexpr std::size_t kStreamPiece = 64 * 1024;
  using Take = std::function<bool(const unsigned char* bytes, std::size_t size)>;
  InflateResult stream(const void* in, std::size_t inSize, std::size_t outSize, const Take& take,
                       std::size_t& produced);

 private:
  void* state_ = nullptr;
  std::unique_ptr<unsigned char[]> piece_;
};

}  // namespace fbx::detail
