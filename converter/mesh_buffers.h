// Memory for the records' vertex and index buffers.
//
// A big scene's buffers add up to hundreds of MB of fresh memory, and first touching a
// fresh 4 KiB page costs far more than the conversion writes into it. So the buffers are
// carved out of large blocks that the system may back with 2 MiB pages. Each buffer is
// still its record's own: releasing it is one call, and a block goes back to the system
// when the last buffer carved from it is released, whether or not the pool is still there.
#pragma once

#include <cstddef>
#include <memory>

namespace korvex {

// Releases a buffer from a MeshBufferPool; null does nothing.
struct ReleaseMeshBuffer {
  void operator()(const void* buffer) const;
};

// A buffer of T from a MeshBufferPool, owned like a unique_ptr<T[]>.
template <class T>
using MeshBuffer = std::unique_ptr<T[], ReleaseMeshBuffer>;

class MeshBufferPool {
 public:
  MeshBufferPool() = default;
  MeshBufferPool(const MeshBufferPool&) = delete;
  MeshBufferPool& operator=(const MeshBufferPool&) = delete;
  // Lets go of the block being carved; its buffers keep it alive.
  ~MeshBufferPool();

  // A buffer of `count` elements, not initialised. Throws std::bad_alloc when the memory
  // cannot be had.
  template <class T>
  MeshBuffer<T> Allocate(std::size_t count) {
    static_assert(alignof(T) <= kAlignment);
    if (count > kMaxBytes / sizeof(T)) throw std::bad_alloc();
    return MeshBuffer<T>(static_cast<T*>(AllocateBytes(count * sizeof(T))));
  }

  static constexpr std::size_t kAlignment = 16;
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 40;

  struct Block;

 private:
  void* AllocateBytes(std::size_t bytes);
  void StartBlock(std::size_t bytes);

  Block* block_ = nullptr;  // the block being carved; null before the first buffer
  std::size_t used_ = 0;    // bytes of block_ carved so far, header included
  std::size_t nextBlockSize_ = 0;
};

}  // namespace korvex
