// Reads a land-shape file back for the tests: its records and mesh blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// One 84-byte node record of the file.
struct FileRecord {
  std::int32_t meshFlag = 0;
  std::string nameField;  // all 32 bytes
  std::string name;       // up to the terminator
  std::int32_t nextSibling = 0;
  std::int32_t firstChild = 0;
  float translation[3] = {};
  float rotation[4] = {};
  float scale[3] = {};
};

struct MeshBlock {
  std::vector<float> vertices;  // x, y, z per vertex
  std::vector<int> indices;
};

struct LandShape {
  std::vector<FileRecord> records;
  std::vector<MeshBlock> meshes;
};

// Reads little-endian values in order; the host is little-endian too.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool Has(std::size_t size) const { return size <= bytes_.size() - offset_; }
  std::string Bytes(std::size_t size) {
    std::string part = bytes_.substr(offset_, size);
    offset_ += size;
    return part;
  }
  template <typename T>
  T Value() {
    T value;
    std::memcpy(&value, bytes_.data() + offset_, sizeof value);  // the host is little-endian
    offset_ += sizeof value;
    return value;
  }
  bool AtEnd() const { return offset_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t offset_ = 0;
};

inline FileRecord ReadRecord(Reader& in) {
  FileRecord record;
  record.meshFlag = in.Value<std::int32_t>();
  record.nameField = in.Bytes(32);
  record.name = record.nameField.substr(0, record.nameField.find('\0'));
  record.nextSibling = in.Value<std::int32_t>();
  record.firstChild = in.Value<std::int32_t>();
  for (float& v : record.translation) v = in.Value<float>();
  for (float& v : record.rotation) v = in.Value<float>();
  for (float& v : record.scale) v = in.Value<float>();
  return record;
}

// Parses the whole file, checking its frame: the magic, N records of 84 bytes, one mesh
// block per record of mesh flag 1, nothing after.
inline bool ParseLandShape(const std::string& bytes, LandShape& shape) {
  Reader in(bytes);
  if (!in.Has(14) || in.Bytes(10) != "LAND_SHAPE") return false;
  const auto count = in.Value<std::int32_t>();
  if (count < 0 || !in.Has(84 * std::size_t(count))) return false;
  for (int k = 0; k < count; ++k) shape.records.push_back(ReadRecord(in));
  for (const FileRecord& record : shape.records) {
    if (record.meshFlag != 1) continue;
    MeshBlock block;
    if (!in.Has(4)) return false;
    const auto vertexCount = in.Value<std::int32_t>();
    if (vertexCount < 0 || !in.Has(12 * std::size_t(vertexCount) + 4)) return false;
    for (int i = 0; i < 3 * vertexCount; ++i) block.vertices.push_back(in.Value<float>());
    const auto indexCount = in.Value<std::int32_t>();
    if (indexCount < 0 || !in.Has(2 * std::size_t(indexCount))) return false;
    for (int i = 0; i < indexCount; ++i) block.indices.push_back(in.Value<std::uint16_t>());
    shape.meshes.push_back(std::move(block));
  }
  return in.AtEnd();
}

}  // namespace testsupport
