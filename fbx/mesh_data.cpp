#include "fbx/mesh_data.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <thread>

#include "fbx/ascii_number.h"
#include "fbx/error.h"

namespace fbx::detail {
namespace {

std::size_t ElementSize(char type) {
  switch (type) {
    case 'd':
    case 'l':
      return 8;
    case 'f':
    case 'i':
      return 4;
    default:
      return 1;
  }
}

template <class T>
T LoadAt(const unsigned char* bytes, std::uint64_t index) {
  T value;
  std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
  return value;
}

bool IsDelimiter(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::uint64_t ArrayReader::count(const Element& element) const {
  const Value* values = document_.valuesOf(element);
  if (element.valueCount == 1 &&
      (values[0].kind == ValueKind::kArray || values[0].kind == ValueKind::kTextArray)) {
    return values[0].count;
  }
  return element.valueCount;
}

// The bytes of a binary array: in the file when raw, else inflated into scratch_.
const unsigned char* ArrayReader::arrayBytes(const Element& element, const Value& value) {
  std::uint64_t bytes = std::uint64_t(value.count) * ElementSize(value.arrayType);
  if (value.encoding == 0) return reinterpret_cast<const unsigned char*>(value.text);
  Require(value.encoding == 1, "array '", element.name, "' at ", document_.where(value.offset),
          " has unknown encoding ", value.encoding);
  if (scratchSize_ < bytes) {
    scratch_.reset();
    scratch_.reset(new unsigned char[bytes]);
    scratchSize_ = bytes;
  }
  std::size_t produced = 0;
  InflateResult result = inflater_.inflate(value.text, value.size, scratch_.get(), bytes, produced);
  Require(result != InflateResult::kBadData, "array '", element.name, "' at ",
          document_.where(value.offset), " holds compressed data that does not inflate");
  Require(result != InflateResult::kTooLong, "array '", element.name, "' at ",
          document_.where(value.offset), " inflates to more than the ", bytes,
          " bytes its header gives");
  Require(result == InflateResult::kExact, "array '", element.name, "' at ",
          document_.where(value.offset), " inflates to ", produced, " bytes, its header says ",
          bytes);
  return scratch_.get();
}

void ArrayReader::decode(const Element& element, RealSink real, IntegerSink integer, void* sink) {
  const Value* values = document_.valuesOf(element);
  if (element.valueCount == 1 && values[0].kind == ValueKind::kArray) {
    const Value& value = values[0];
    bool integral = value.arrayType == 'i' || value.arrayType == 'l';
    Require(real || integral, "array '", element.name, "' at ", document_.where(value.offset),
            " holds '", value.arrayType, "' elements where integers belong");
    const unsigned char* bytes = arrayBytes(element, value);
    for (std::uint64_t i = 0; i < value.count; ++i) {
      switch (value.arrayType) {
        case 'd':
          real(sink, i, LoadAt<double>(bytes, i));
          break;
        case 'f':
          real(sink, i, LoadAt<float>(bytes, i));
          break;
        case 'i': {
          auto v = LoadAt<std::int32_t>(bytes, i);
          real ? real(sink, i, v) : integer(sink, i, v);
          break;
        }
        case 'l': {
          auto v = LoadAt<std::int64_t>(bytes, i);
          real ? real(sink, i, double(v)) : integer(sink, i, v);
          break;
        }
        default:
          real(sink, i, bytes[i]);
          break;
      }
    }
    return;
  }
  if (element.valueCount == 1 && values[0].kind == ValueKind::kTextArray) {
    decodeText(element, values[0], real, integer, sink);
    return;
  }
  for (std::uint32_t i = 0; i < element.valueCount; ++i) {
    const Value& value = values[i];
    Require(value.isNumeric() && (real || value.kind == ValueKind::kInteger), "'", element.name,
            "' at ", document_.where(element.offset), " holds a value that is not ",
            real ? "a number" : "an integer", " (value ", i, ")");
    real ? real(sink, i, value.asDouble()) : integer(sink, i, value.integer);
  }
}

void ArrayReader::decodeText(const Element& element, const Value& array, RealSink real,
                             IntegerSink integer, void* sink) {
  const char* p = array.text;
  const char* end = p + array.size;
  std::uint64_t index = 0;
  std::uint64_t line = array.offset;
  for (;;) {
    while (p < end && IsDelimiter(*p)) line += *p++ == '\n';
    if (p == end) break;
    const char* start = p;
    while (p < end && !IsDelimiter(*p)) ++p;
    Value value;
    bool ok = ParseAsciiNumber(std::string_view(start, p - start), value);
    Require(ok && (real || value.kind == ValueKind::kInteger), "line ", line, ": array '",
            element.name, "' holds '",
            std::string_view(start, std::min<std::size_t>(p - start, 24)), "', which is not ",
            real ? "a number" : "an integer");
    Require(index < array.count, "line ", line, ": array '", element.name, "' holds more than the ",
            array.count, " elements it claims");
    real ? real(sink, index, value.asDouble()) : integer(sink, index, value.integer);
    ++index;
  }
  Require(index == array.count, "line ", array.offset, ": array '", element.name, "' holds ", index,
          " elements, it claims ", array.count);
}

void CheckMesh(ArrayReader& reader, MeshSource& mesh) {
  std::uint64_t scalars = 0;
  if (mesh.vertices) {
    scalars = reader.count(*mesh.vertices);
    Require(scalars % 3 == 0, mesh.owner, " has ", scalars,
            " vertex coordinates, which is not a multiple of 3");
    reader.forEachDouble(*mesh.vertices, [](std::uint64_t, double) {});
  }
  mesh.controlPointCount = static_cast<std::uint32_t>(scalars / 3);
  mesh.polygonCount = 0;
  mesh.cornerCount = 0;
  if (!mesh.polygonVertexIndex) return;
  std::uint64_t corners = reader.count(*mesh.polygonVertexIndex);
  std::int64_t limit = mesh.controlPointCount;
  std::uint32_t polygons = 0;
  bool open = false;
  reader.forEachIndex(*mesh.polygonVertexIndex, [&](std::uint64_t corner, std::int64_t index) {
    std::int64_t point = index < 0 ? ~index : index;
    Require(point < limit, mesh.owner, " polygon vertex index ", point, " (corner ", corner,
            ") is out of range (", limit, " control points)");
    open = index >= 0;
    polygons += !open;
  });
  mesh.polygonCount = polygons + (open ? 1 : 0);  // a last polygon without its end marker
  mesh.cornerCount = static_cast<std::uint32_t>(corners);
}

void CheckMeshes(const Document& document, std::vector<MeshSource>& meshes) {
  constexpr unsigned kMaxWorkers = 4;
  constexpr std::uint64_t kElementsPerWorker =
      1 << 20;  // below this a thread costs more than it saves
  ArrayReader counter(document);
  std::uint64_t elements = 0;
  for (const MeshSource& mesh : meshes) {
    if (mesh.vertices) elements += counter.count(*mesh.vertices);
    if (mesh.polygonVertexIndex) elements += counter.count(*mesh.polygonVertexIndex);
  }
  unsigned workers = static_cast<unsigned>(
      std::min<std::uint64_t>({std::max(1u, std::thread::hardware_concurrency()), kMaxWorkers,
                               meshes.size(), 1 + elements / kElementsPerWorker}));
  std::vector<std::unique_ptr<ArrayReader>> readers;
  for (unsigned i = 0; i < workers; ++i) readers.push_back(std::make_unique<ArrayReader>(document));
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(meshes.size());
  auto work = [&](ArrayReader* reader) {
    for (std::size_t i; (i = next++) < meshes.size();) {
      try {
        CheckMesh(*reader, meshes[i]);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) {
    try {
      threads.emplace_back(work, readers[i].get());
    } catch (const std::system_error&) {
      break;  // no more threads: the calling thread does the rest
    }
  }
  if (workers > 0) work(readers[0].get());
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

void MeshStore::decodePolygons(std::uint32_t mesh) {
  const MeshSource& source = meshes_[mesh];
  std::vector<std::int32_t>().swap(corners_);  // release the previous mesh first
  std::vector<std::uint32_t>().swap(polygonStarts_);
  polygonsOf_ = mesh;
  corners_.resize(source.cornerCount);
  polygonStarts_.resize(std::size_t(source.polygonCount) + 1);
  polygonStarts_[0] = 0;
  std::uint32_t polygon = 0;
  if (source.polygonVertexIndex) {
    reader_.forEachIndex(*source.polygonVertexIndex, [&](std::uint64_t corner, std::int64_t index) {
      corners_[corner] = static_cast<std::int32_t>(index < 0 ? ~index : index);
      if (index < 0) polygonStarts_[++polygon] = static_cast<std::uint32_t>(corner + 1);
    });
  }
  polygonStarts_[source.polygonCount] = source.cornerCount;
}

int MeshStore::polygonSize(std::uint32_t mesh, int polygon) {
  if (polygon < 0 || std::uint32_t(polygon) >= meshes_[mesh].polygonCount) return -1;
  if (polygonsOf_ != mesh) decodePolygons(mesh);
  return static_cast<int>(polygonStarts_[polygon + 1] - polygonStarts_[polygon]);
}

int MeshStore::polygonVertex(std::uint32_t mesh, int polygon, int corner) {
  int size = polygonSize(mesh, polygon);
  if (corner < 0 || corner >= size) return -1;
  return corners_[polygonStarts_[polygon] + corner];
}

FbxVector4* MeshStore::controlPoints(std::uint32_t mesh) {
  if (pointsOf_ == mesh) return points_.data();
  std::vector<FbxVector4>().swap(points_);
  pointsOf_ = mesh;
  const MeshSource& source = meshes_[mesh];
  points_.resize(source.controlPointCount);
  if (source.vertices) {
    reader_.forEachDouble(*source.vertices, [&](std::uint64_t i, double value) {
      points_[i / 3].mData[i % 3] = value;
    });
  }
  return points_.data();
}

}  // namespace fbx::detail
