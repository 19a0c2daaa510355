// The converter's own copy of one scene node, and the tree that those copies form.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

namespace korvex {

// One scene node as the converter keeps it once the FBX scene is gone. The fields from
// `meshFlag` through `scale` are the node record of the land-shape file, byte for byte,
// and are written straight out of memory (see the checks below the struct).
//
// A record owns its child array, its vertex buffer and its index buffer. Records live in
// their parent's child array, made once at its final size, and never move; so the type
// can be neither copied nor moved.
struct NodeRecord {
  std::int32_t attributeType = 0;  // FBX node attribute type; 0 for none

  // --- the 84 bytes of the file's node record ---
  std::int32_t meshFlag = 0;  // 1 for a mesh node; set by the writer
  char name[32] = {};         // zero-terminated, zero-padded
  std::int32_t nextSibling = 0;
  std::int32_t firstChild = 0;
  float translation[3] = {};
  float rotation[4] = {};  // quaternion x, y, z, w
  float scale[3] = {};
  // --- end of the file's node record ---

  std::int32_t exportIndex = -1;  // place among the exported records; -1 when not exported
  std::unique_ptr<NodeRecord[]> children;
  std::int32_t childCount = 0;
  std::unique_ptr<float[]> vertices;  // x, y, z per vertex
  std::int32_t vertexCount = 0;
  std::unique_ptr<std::uint16_t[]> indices;  // three per triangle
  std::int32_t indexCount = 0;

  NodeRecord() = default;
  NodeRecord(const NodeRecord&) = delete;
  NodeRecord& operator=(const NodeRecord&) = delete;

  // Frees the vertex buffer, then the index buffer, then the children from the last to
  // the first, each with its whole subtree.
  ~NodeRecord();

  // Makes the child array: `count` new records (count >= 0), the first made first.
  // Called once, on a record without children. Throws std::bad_alloc when the array
  // cannot be had.
  void AllocateChildren(std::int32_t count);
};

// The file's node record, as it lies inside a NodeRecord.
inline constexpr std::size_t kNodeRecordFileSize = 84;

static_assert(std::endian::native == std::endian::little,
              "node records are written straight from memory into a little-endian file");
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);
// Clang 14 with libstdc++ 12 does not count a class holding unique_ptr<T[]> (whose deleter
// is a [[no_unique_address]] member) as standard layout, though its layout is the same as
// with GCC; there the offsets below, which are what the writer relies on, are still checked.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winvalid-offsetof"
#else
static_assert(std::is_standard_layout_v<NodeRecord>, "field offsets must be well defined");
#endif
static_assert(offsetof(NodeRecord, name) == offsetof(NodeRecord, meshFlag) + 4);
static_assert(offsetof(NodeRecord, nextSibling) == offsetof(NodeRecord, meshFlag) + 36);
static_assert(offsetof(NodeRecord, firstChild) == offsetof(NodeRecord, meshFlag) + 40);
static_assert(offsetof(NodeRecord, translation) == offsetof(NodeRecord, meshFlag) + 44);
static_assert(offsetof(NodeRecord, rotation) == offsetof(NodeRecord, meshFlag) + 56);
static_assert(offsetof(NodeRecord, scale) == offsetof(NodeRecord, meshFlag) + 72);
static_assert(offsetof(NodeRecord, scale) + sizeof(NodeRecord::scale) ==
              offsetof(NodeRecord, meshFlag) + kNodeRecordFileSize);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// The file's node record of `record`: kNodeRecordFileSize bytes from `meshFlag` on.
inline const char* FileRecordBytes(const NodeRecord& record) {
  return reinterpret_cast<const char*>(&record.meshFlag);
}

}  // namespace korvex
