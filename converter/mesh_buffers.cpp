#include "converter/mesh_buffers.h"

#include <algorithm>
#include <new>

#include "platform/platform.h"

// Under AddressSanitizer the pool marks all of a block but its buffers as unusable, so a
// write past a buffer is caught as it would be past an array from new[].
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVEX_ASAN 1
#endif
#if defined(KORVEX_ASAN)
#include <sanitizer/asan_interface.h>
#define KORVEX_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KORVEX_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define KORVEX_POISON(address, size) ((void)(address), (void)(size))
#define KORVEX_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace korvex {

// The start of every block. `holds` counts the buffers carved from it that are not yet
// released, plus one while the pool is still carving it.
struct alignas(MeshBufferPool::kAlignment) MeshBufferPool::Block {
  std::size_t size;
  std::size_t holds;
};

namespace {

using Block = MeshBufferPool::Block;
constexpr std::size_t kAlignment = MeshBufferPool::kAlignment;

// Every buffer is preceded by the address of its block, so that releasing it needs
// nothing but the buffer.
constexpr std::size_t kPrefix = kAlignment;
static_assert(sizeof(Block*) <= kPrefix && sizeof(Block) == kAlignment);

// Blocks grow from small, so that a small scene stays small, to large, so that a big one
// gets whole huge pages and few blocks.
constexpr std::size_t kFirstBlockSize = std::size_t{64} << 10;
constexpr std::size_t kLargestBlockSize = std::size_t{32} << 20;

std::size_t RoundUp(std::size_t bytes) { return (bytes + kAlignment - 1) & ~(kAlignment - 1); }

void Drop(Block* block) {
  if (--block->holds > 0) return;
  KORVEX_UNPOISON(block, block->size);  // the memory may be mapped again for others
  platform::FreeLarge(block, block->size);
}

}  // namespace

void ReleaseMeshBuffer::operator()(const void* buffer) const {
  if (buffer == nullptr) return;
  const auto* prefix = static_cast<const unsigned char*>(buffer) - kPrefix;
  Drop(*reinterpret_cast<Block* const*>(prefix));
}

MeshBufferPool::~MeshBufferPool() {
  if (block_) Drop(block_);
}

void MeshBufferPool::StartBlock(std::size_t bytes) {
  nextBlockSize_ = std::max(nextBlockSize_, kFirstBlockSize);
  const std::size_t size = std::max(nextBlockSize_, sizeof(Block) + bytes);
  void* memory = platform::AllocateLarge(size);
  if (memory == nullptr) throw std::bad_alloc();
  if (block_) Drop(block_);
  block_ = new (memory) Block{size, 1};
  used_ = sizeof(Block);
  KORVEX_POISON(static_cast<unsigned char*>(memory) + used_, size - used_);
  nextBlockSize_ = std::min(2 * nextBlockSize_, kLargestBlockSize);
}

void* MeshBufferPool::AllocateBytes(std::size_t bytes) {
  // Bounded by kMaxBytes, so none of these sums wraps.
  const std::size_t needed = kPrefix + RoundUp(std::max<std::size_t>(bytes, 1));
  if (block_ == nullptr || block_->size - used_ < needed) StartBlock(needed);
  unsigned char* prefix = reinterpret_cast<unsigned char*>(block_) + used_;
  KORVEX_UNPOISON(prefix, kPrefix + bytes);
  new (prefix) Block*(block_);
  used_ += needed;
  ++block_->holds;
  return prefix + kPrefix;
}

}  // namespace korvex
