#include "converter/mesh_buffers.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace korvex {
namespace {

// Whether the page holding `address` is still mapped in this process.
bool IsMapped(const void* address) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1));
  unsigned char resident = 0;
  if (mincore(start, page, &resident) == 0) return true;
  EXPECT_EQ(errno, ENOMEM);
  return false;
}

// Buffers of every size a mesh can have, from blocks small and large: each is aligned,
// apart from every other, holds what is written into it, and outlives the pool.
TEST(MeshBufferPoolTest, BuffersAreSeparateAndOutliveThePool) {
  std::vector<MeshBuffer<float>> vertices;
  std::vector<MeshBuffer<std::uint16_t>> indices;
  const std::size_t corners[] = {0, 3, 4, 1000, 60000, 65536, 7, 65536, 65536, 65536};
  {
    MeshBufferPool buffers;
    for (int round = 0; round < 20; ++round) {
      for (std::size_t n : corners) {
        vertices.push_back(buffers.Allocate<float>(3 * n));
        indices.push_back(buffers.Allocate<std::uint16_t>(n + n / 2));
        ASSERT_NE(vertices.back(), nullptr);
        ASSERT_NE(indices.back(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(vertices.back().get()) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(indices.back().get()) % 16, 0u);
        for (std::size_t i = 0; i < 3 * n; ++i) vertices.back()[i] = static_cast<float>(i + round);
        for (std::size_t i = 0; i < n + n / 2; ++i)
          indices.back()[i] = static_cast<std::uint16_t>(i ^ round);
      }
    }
  }
  std::size_t k = 0;
  for (int round = 0; round < 20; ++round) {
    for (std::size_t n : corners) {
      for (std::size_t i = 0; i < 3 * n; ++i)
        ASSERT_EQ(vertices[k][i], static_cast<float>(i + round)) << k;
      for (std::size_t i = 0; i < n + n / 2; ++i)
        ASSERT_EQ(indices[k][i], static_cast<std::uint16_t>(i ^ round)) << k;
      EXPECT_NE(static_cast<const void*>(vertices[k].get()), static_cast<const void*>(indices[k].get()));
      ++k;
    }
  }
}

// Memory goes back to the system once the last buffer of a block is released, in any
// order, and not before; the block being carved goes back only once the pool is gone too.
TEST(MeshBufferPoolTest, BlockIsGivenBackWithItsLastBuffer) {
  auto buffers = std::make_unique<MeshBufferPool>();
  MeshBuffer<float> first = buffers->Allocate<float>(100);
  MeshBuffer<float> second = buffers->Allocate<float>(100);
  const float* inFirstBlock = second.get();
  // Larger than any first block: the pool moves on to another.
  MeshBuffer<float> large = buffers->Allocate<float>(3 * 65536);
  ASSERT_TRUE(IsMapped(inFirstBlock));

  second.reset();
  EXPECT_TRUE(IsMapped(inFirstBlock));  // `first` still lives there
  first.reset();
  EXPECT_FALSE(IsMapped(inFirstBlock));

  const float* inLargeBlock = large.get();
  large.reset();
  EXPECT_TRUE(IsMapped(inLargeBlock));  // the pool may still carve it
  buffers.reset();
  EXPECT_FALSE(IsMapped(inLargeBlock));
}

TEST(MeshBufferPoolTest, ImpossibleSizesAreAllocationFailures) {
  MeshBufferPool buffers;
  EXPECT_THROW(buffers.Allocate<float>(SIZE_MAX / 2), std::bad_alloc);
  EXPECT_THROW(buffers.Allocate<std::uint16_t>(SIZE_MAX), std::bad_alloc);
  // The pool still works after a failure.
  MeshBuffer<std::uint16_t> indices = buffers.Allocate<std::uint16_t>(3);
  EXPECT_NE(indices, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build guards the pool's buffers as it guards arrays from new[]: a write
// one element past the end is caught, also when another buffer follows in the block.
TEST(MeshBufferPoolDeathTest, WritePastABufferIsCaughtUnderTheSanitizer) {
  MeshBufferPool buffers;
  MeshBuffer<std::uint16_t> indices = buffers.Allocate<std::uint16_t>(3);
  MeshBuffer<float> next = buffers.Allocate<float>(3);
  std::uint16_t* volatile past = indices.get() + 3;
  EXPECT_DEATH(*past = 1, "AddressSanitizer");
  EXPECT_NE(next, nullptr);
}
#endif

}  // namespace
}  // namespace korvex
