#include "converter/node_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Every array allocation and release of the test binary goes through these, so a test can
// see the order in which a tree of records frees its buffers.
namespace {

struct Block {
  const char* begin;
  std::size_t size;
};
bool recording = false;
std::vector<Block>* allocated = nullptr;  // blocks made while recording
std::vector<const void*>* released = nullptr;

void* AllocateArray(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (recording) {
    recording = false;  // the vector's own allocation is not one of ours
    allocated->push_back({static_cast<const char*>(block), size});
    recording = true;
  }
  return block;
}

void ReleaseArray(void* block) {
  if (recording && block != nullptr) {
    recording = false;
    released->push_back(block);
    recording = true;
  }
  std::free(block);
}

}  // namespace

void* operator new[](std::size_t size) { return AllocateArray(size); }
void operator delete[](void* block) noexcept { ReleaseArray(block); }
void operator delete[](void* block, std::size_t) noexcept { ReleaseArray(block); }

namespace korvex {
namespace {

TEST(NodeRecordTest, NewRecordIsClearedWithNoExportIndex) {
  NodeRecord record;
  EXPECT_EQ(record.attributeType, 0);
  EXPECT_EQ(record.meshFlag, 0);
  EXPECT_EQ(std::string(record.name, 32), std::string(32, '\0'));
  EXPECT_EQ(record.nextSibling, 0);
  EXPECT_EQ(record.firstChild, 0);
  for (float value : record.translation) EXPECT_EQ(value, 0.0f);
  for (float value : record.rotation) EXPECT_EQ(value, 0.0f);  // not the identity
  for (float value : record.scale) EXPECT_EQ(value, 0.0f);     // not a unit scale
  EXPECT_EQ(record.exportIndex, -1);
  EXPECT_EQ(record.children, nullptr);
  EXPECT_EQ(record.childCount, 0);
  EXPECT_EQ(record.vertices, nullptr);
  EXPECT_EQ(record.vertexCount, 0);
  EXPECT_EQ(record.indices, nullptr);
  EXPECT_EQ(record.indexCount, 0);
}

TEST(NodeRecordTest, AllocateChildrenMakesNewRecords) {
  NodeRecord record;
  record.AllocateChildren(3);
  ASSERT_EQ(record.childCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(record.children[i].attributeType, 0);
    EXPECT_EQ(record.children[i].exportIndex, -1);
    EXPECT_EQ(record.children[i].childCount, 0);
  }

  NodeRecord empty;
  empty.AllocateChildren(0);
  EXPECT_EQ(empty.childCount, 0);
}

TEST(NodeRecordTest, NegativeChildCountIsAnAllocationFailure) {
  NodeRecord record;
  EXPECT_THROW(record.AllocateChildren(-1), std::bad_alloc);
  EXPECT_EQ(record.childCount, 0);
}

// The 84 bytes of the file's node record, as they stand in a record's memory.
TEST(NodeRecordTest, FileRecordBytesAreTheFileLayout) {
  NodeRecord record;
  record.attributeType = 4;
  record.meshFlag = 1;
  std::memcpy(record.name, "Node", 4);
  record.nextSibling = -1;
  record.firstChild = 0x01020304;
  record.translation[0] = 1.0f;   // 00 00 80 3F
  record.translation[1] = -2.0f;  // 00 00 00 C0
  record.translation[2] = 0.5f;   // 00 00 00 3F
  record.rotation[3] = 1.0f;
  record.scale[0] = record.scale[1] = record.scale[2] = 2.0f;  // 00 00 00 40
  record.exportIndex = 7;

  std::string expected;
  expected += std::string("\x01\x00\x00\x00", 4);
  expected += std::string("Node") + std::string(28, '\0');
  expected += std::string("\xFF\xFF\xFF\xFF", 4);
  expected += std::string("\x04\x03\x02\x01", 4);
  expected += std::string("\x00\x00\x80\x3F\x00\x00\x00\xC0\x00\x00\x00\x3F", 12);
  expected += std::string(12, '\0') + std::string("\x00\x00\x80\x3F", 4);
  expected += std::string("\x00\x00\x00\x40\x00\x00\x00\x40\x00\x00\x00\x40", 12);
  ASSERT_EQ(expected.size(), kNodeRecordFileSize);
  EXPECT_EQ(std::string(FileRecordBytes(record), kNodeRecordFileSize), expected);
}

void GiveMesh(NodeRecord& record, bool withIndices) {
  record.vertexCount = 1;
  record.vertices.reset(new float[3]);
  if (withIndices) {
    record.indexCount = 3;
    record.indices.reset(new std::uint16_t[3]);
  }
}

// The index of the recorded block that holds `address`; -1 when none does.
int BlockHolding(const void* address) {
  const auto* byte = static_cast<const char*>(address);
  for (std::size_t i = 0; i < allocated->size(); ++i) {
    const Block& block = (*allocated)[i];
    if (byte >= block.begin && byte < block.begin + block.size) return static_cast<int>(i);
  }
  return -1;
}

// A record frees its vertex buffer, then its index buffer, then its children from the
// last to the first (each with its subtree), then the child array; each exactly once.
TEST(NodeRecordTest, DestructionReleasesEverythingOnceInOrder) {
  std::vector<Block> blocks;
  std::vector<const void*> frees;
  blocks.reserve(64);
  frees.reserve(64);
  allocated = &blocks;
  released = &frees;
  recording = true;
  std::vector<const void*> expected;  // the blocks, in the order they must be released
  {
    auto* root = new NodeRecord;
    GiveMesh(*root, true);
    root->AllocateChildren(2);
    NodeRecord& first = root->children[0];
    NodeRecord& second = root->children[1];
    GiveMesh(first, true);
    first.AllocateChildren(1);
    GiveMesh(first.children[0], true);
    GiveMesh(second, false);  // a refused mesh would have no indices at all

    expected = {root->vertices.get(),
                root->indices.get(),
                second.vertices.get(),
                first.vertices.get(),
                first.indices.get(),
                first.children[0].vertices.get(),
                first.children[0].indices.get(),
                first.children.get(),
                root->children.get()};
    delete root;
  }
  recording = false;

  ASSERT_EQ(frees.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A child array is released from its start, which may lie before its first record.
    EXPECT_EQ(BlockHolding(frees[i]), BlockHolding(expected[i])) << "release " << i;
    EXPECT_NE(BlockHolding(frees[i]), -1);
  }
  allocated = nullptr;
  released = nullptr;
}

}  // namespace
}  // namespace korvex
