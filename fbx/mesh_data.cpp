#include "mesh_data.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "ascii_number.h"
#include "error.h"
#include "platform/platform.h"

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

bool IsBinaryArray(const Element& element, const Value* values) {
  return element.valueCount == 1 && values[0].kind == ValueKind::kArray;
}

bool IsTextArray(const Element& element, const Value* values) {
  return element.valueCount == 1 && values[0].kind == ValueKind::kTextArray;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::size_t RoundUp8(std::uint64_t bytes) { return static_cast<std::size_t>((bytes + 7) & ~7ull); }

// Widens `n` elements of a binary array of `type` to doubles.
void Widen(char type, const unsigned char* bytes, std::uint64_t n, double* out) {
  for (std::uint64_t i = 0; i < n; ++i) {
    switch (type) {
      case 'd':
        out[i] = LoadAt<double>(bytes, i);
        break;
      case 'f':
        out[i] = LoadAt<float>(bytes, i);
        break;
      case 'i':
        out[i] = LoadAt<std::int32_t>(bytes, i);
        break;
      case 'l':
        out[i] = double(LoadAt<std::int64_t>(bytes, i));
        break;
      default:
        out[i] = bytes[i];
        break;
    }
  }
}

}  // namespace

LargeBlock::LargeBlock(std::size_t size)
    : data_(static_cast<unsigned char*>(platform::AllocateLarge(size))), size_(size) {
  if (!data_) throw std::bad_alloc();
}

LargeBlock::~LargeBlock() { platform::FreeLarge(data_, size_); }

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
  if (this != &other) {
    platform::FreeLarge(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

std::uint64_t ArrayReader::count(const Element& element) const {
  const Value* values = document_.valuesOf(element);
  if (IsBinaryArray(element, values) || IsTextArray(element, values)) return values[0].count;
  return element.valueCount;
}

bool ArrayReader::plausible(const Element& element) const {
  const Value* values = document_.valuesOf(element);
  // The binary parser already bounds a compressed array by deflate's best ratio.
  if (IsBinaryArray(element, values)) return values[0].encoding <= 1;
  // Every number takes at least one character and one delimiter.
  if (IsTextArray(element, values)) return values[0].count <= values[0].size / 2 + 1;
  return true;
}

// The bytes of a binary array: inflated into `into` (or scratch_ when null), or, when the
// array is raw, copied into `into` (or left in the file when null).
const unsigned char* ArrayReader::arrayBytes(const Element& element, const Value& value,
                                             void* into) {
  std::uint64_t bytes = std::uint64_t(value.count) * ElementSize(value.arrayType);
  if (value.encoding == 0) {
    if (!into) return reinterpret_cast<const unsigned char*>(value.text);
    std::memcpy(into, value.text, bytes);
    return static_cast<const unsigned char*>(into);
  }
  checkEncoding(element, value);
  if (!into) {
    if (scratchSize_ < bytes) {
      scratch_.reset();
      scratch_.reset(new unsigned char[bytes]);
      scratchSize_ = bytes;
    }
    into = scratch_.get();
  }
  auto start = std::chrono::steady_clock::now();
  std::size_t produced = 0;
  InflateResult result = inflater_.inflate(value.text, value.size, into, bytes, produced);
  countInflate(start, value, produced);
  checkInflated(element, value, result, produced, bytes);
  return static_cast<const unsigned char*>(into);
}

void ArrayReader::countInflate(std::chrono::steady_clock::time_point start, const Value& value,
                               std::size_t produced) {
  counters_.inflateSeconds += Seconds(start);
  counters_.arraysInflated += 1;
  counters_.storedBytes += value.size;
  counters_.inflatedBytes += produced;
}

void ArrayReader::checkEncoding(const Element& element, const Value& value) const {
  Require(value.encoding == 1, "array '", element.name(), "' at ", document_.where(value.offset),
          " has unknown encoding ", value.encoding,
          value.encoding == Value::kEncodingCap ? " or above" : "");
}

void ArrayReader::checkInflated(const Element& element, const Value& value, InflateResult result,
                                std::size_t produced, std::uint64_t bytes) const {
  Require(result != InflateResult::kBadData, "array '", element.name(), "' at ",
          document_.where(value.offset), " holds compressed data that does not inflate");
  Require(result != InflateResult::kTooLong, "array '", element.name(), "' at ",
          document_.where(value.offset), " inflates to more than the ", bytes,
          " bytes its header gives");
  Require(result == InflateResult::kExact, "array '", element.name(), "' at ",
          document_.where(value.offset), " inflates to ", produced, " bytes, its header says ",
          bytes);
}

// Inflates a compressed binary array a piece at a time, calling visit(bytes, first, n)
// with the whole elements of each piece (pieces are a multiple of eight bytes long, so
// no element straddles two); visit returns false once it wants no more, and the array is
// then left unchecked beyond that point.
template <class Visit>
void ArrayReader::streamElements(const Element& element, const Value& value, Visit visit) {
  checkEncoding(element, value);
  const std::size_t size = ElementSize(value.arrayType);
  const std::uint64_t bytes = std::uint64_t(value.count) * size;
  std::uint64_t first = 0;
  auto take = [&](const unsigned char* piece, std::size_t pieceSize) {
    const std::uint64_t n = pieceSize / size;
    bool more = visit(piece, first, n);
    first += n;
    return more;
  };
  auto start = std::chrono::steady_clock::now();
  std::size_t produced = 0;
  InflateResult result = inflater_.stream(value.text, value.size, bytes, take, produced);
  countInflate(start, value, produced);
  if (result != InflateResult::kStopped) checkInflated(element, value, result, produced, bytes);
}

// Calls visit(index, value) for each number of an ASCII "*N {a: ...}" array.
template <class Visit>
void ArrayReader::forEachTextNumber(const Element& element, const Value& array, bool integral,
                                    Visit visit) {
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
    Require(ok && (!integral || value.kind == ValueKind::kInteger), "line ", line, ": array '",
            element.name(), "' holds '",
            std::string_view(start, std::min<std::size_t>(p - start, 24)), "', which is not ",
            integral ? "an integer" : "a number");
    Require(index < array.count, "line ", line, ": array '", element.name(),
            "' holds more than the ", array.count, " elements it claims");
    visit(index, value);
    ++index;
  }
  Require(index == array.count, "line ", array.offset, ": array '", element.name(), "' holds ",
          index, " elements, it claims ", array.count);
}

void ArrayReader::readDoubles(const Element& element, double* out) {
  decodeDoubles(element, out, count(element));
}

void ArrayReader::readDoublePrefix(const Element& element, double* out, std::uint64_t wanted) {
  decodeDoubles(element, out, std::min(wanted, count(element)));
}

// The first `wanted` numbers into `out`; with a null `out`, a check of them all.
void ArrayReader::decodeDoubles(const Element& element, double* out, std::uint64_t wanted) {
  const Value* values = document_.valuesOf(element);
  if (IsBinaryArray(element, values)) {
    const Value& value = values[0];
    if (out && wanted == value.count) {  // the whole array, at full speed
      if (value.arrayType == 'd') {
        arrayBytes(element, value, out);  // straight into place
      } else {
        Widen(value.arrayType, arrayBytes(element, value, nullptr), wanted, out);
      }
    } else if (value.encoding == 0) {
      if (out)
        Widen(value.arrayType, reinterpret_cast<const unsigned char*>(value.text), wanted, out);
    } else {
      streamElements(element, value,
                     [&](const unsigned char* bytes, std::uint64_t first, std::uint64_t n) {
                       if (!out) return true;  // a check reads the whole stream
                       if (first < wanted)
                         Widen(value.arrayType, bytes, std::min(n, wanted - first), out + first);
                       return first + n < wanted;
                     });
    }
    return;
  }
  if (IsTextArray(element, values)) {
    forEachTextNumber(element, values[0], false, [&](std::uint64_t i, const Value& value) {
      if (out && i < wanted) out[i] = value.asDouble();
    });
    return;
  }
  for (std::uint32_t i = 0; i < element.valueCount; ++i) {
    const Value& value = values[i];
    Require(value.isNumeric(), "'", element.name(), "' at ", document_.where(element.offset()),
            " holds a value that is not a number (value ", i, ")");
    if (out && i < wanted) out[i] = value.asDouble();
  }
}

ArrayReader::PolygonScan ArrayReader::readPolygonVertices(const Element& element, std::int32_t* out,
                                                          std::int64_t limit,
                                                          const std::string& owner) {
  std::uint32_t polygons = 0;
  std::int64_t highest = -1;
  bool open = false;
  // Every index is checked as it is stored; once in range it fits 32 bits, since
  // `limit` is at most 2^32 / 3.
  auto store = [&](std::uint64_t corner, std::int64_t index) {
    std::int64_t point = index < 0 ? ~index : index;
    if (point >= limit) {
      Require(false, owner, " polygon vertex index ", point, " (corner ", corner,
              ") is out of range (", limit, " control points)");
    }
    if (out) out[corner] = static_cast<std::int32_t>(index);
    highest = std::max(highest, point);
    open = index >= 0;
    polygons += !open;
  };
  const Value* values = document_.valuesOf(element);
  if (IsBinaryArray(element, values)) {
    const Value& value = values[0];
    Require(value.arrayType == 'i' || value.arrayType == 'l', "array '", element.name(), "' at ",
            document_.where(value.offset), " holds '", value.arrayType,
            "' elements where integers belong");
    if (!out && value.encoding != 0) {  // a check: streamed, never held whole
      streamElements(element, value,
                     [&](const unsigned char* bytes, std::uint64_t first, std::uint64_t n) {
                       for (std::uint64_t i = 0; i < n; ++i) {
                         store(first + i, value.arrayType == 'i' ? LoadAt<std::int32_t>(bytes, i)
                                                                 : LoadAt<std::int64_t>(bytes, i));
                       }
                       return true;
                     });
      return {polygons + (open ? 1 : 0), static_cast<std::uint32_t>(highest + 1)};
    }
    const unsigned char* bytes =
        arrayBytes(element, value, value.arrayType == 'i' ? static_cast<void*>(out) : nullptr);
    if (value.arrayType == 'i') {
      for (std::uint64_t i = 0; i < value.count; ++i) store(i, LoadAt<std::int32_t>(bytes, i));
    } else {
      for (std::uint64_t i = 0; i < value.count; ++i) store(i, LoadAt<std::int64_t>(bytes, i));
    }
  } else if (IsTextArray(element, values)) {
    forEachTextNumber(element, values[0], true,
                      [&](std::uint64_t i, const Value& value) { store(i, value.integer); });
  } else {
    for (std::uint32_t i = 0; i < element.valueCount; ++i) {
      const Value& value = values[i];
      Require(value.kind == ValueKind::kInteger, "'", element.name(), "' at ",
              document_.where(element.offset()), " holds a value that is not an integer (value ", i,
              ")");
      store(i, value.integer);
    }
  }
  // A last polygon may lack its end marker. Every point is below `limit`, itself at most
  // 2^32 / 3, so one past the highest fits 32 bits.
  return {polygons + (open ? 1 : 0), static_cast<std::uint32_t>(highest + 1)};
}

namespace {

// Checks a mesh: Vertices a multiple of 3, every array decodable to its claimed size,
// every polygon vertex index in range; fills the counts in `mesh`. Decodes into
// `coordinates` and `corners` when they are given, and then points the mesh at them.
void CheckMesh(ArrayReader& reader, MeshSource& mesh, double* coordinates, std::int32_t* corners) {
  std::uint64_t scalars = 0;
  if (mesh.vertices) {
    scalars = reader.count(*mesh.vertices);
    Require(scalars % 3 == 0, mesh.owner, " has ", scalars,
            " vertex coordinates, which is not a multiple of 3");
    reader.readDoubles(*mesh.vertices, coordinates);
  }
  mesh.controlPointCount = static_cast<std::uint32_t>(scalars / 3);
  mesh.polygonCount = 0;
  mesh.cornerCount = 0;
  mesh.usedPointCount = 0;
  if (mesh.polygonVertexIndex) {
    ArrayReader::PolygonScan scan = reader.readPolygonVertices(*mesh.polygonVertexIndex, corners,
                                                               mesh.controlPointCount, mesh.owner);
    mesh.polygonCount = scan.polygons;
    mesh.usedPointCount = scan.usedPoints;
    mesh.cornerCount = static_cast<std::uint32_t>(reader.count(*mesh.polygonVertexIndex));
  }
  mesh.coordinates = coordinates;
  mesh.polygonVertices = corners;
}

}  // namespace

void MeshStore::load(std::size_t fileSize, ImportStats& stats) {
  auto start = std::chrono::steady_clock::now();
  constexpr unsigned kMaxWorkers = 8;
  constexpr std::uint64_t kElementsPerWorker = 1 << 20;  // below this a thread costs more
  // Kept arrays are bounded by the file's size, so that a small file of very
  // compressible arrays cannot make the reader hold gigabytes.
  const std::uint64_t budget = 2 * std::uint64_t(fileSize);

  // Place every mesh's kept arrays in one block, sized once.
  struct Place {
    std::size_t coordinates = 0, corners = 0;
    bool kept = false;
  };
  std::vector<Place> places(meshes_.size());
  std::vector<std::size_t> notKept;
  std::uint64_t elements = 0;
  std::uint64_t keptBytes = 0;
  for (std::size_t i = 0; i < meshes_.size(); ++i) {
    const MeshSource& mesh = meshes_[i];
    std::uint64_t scalars = mesh.vertices ? reader_.count(*mesh.vertices) : 0;
    std::uint64_t corners = mesh.polygonVertexIndex ? reader_.count(*mesh.polygonVertexIndex) : 0;
    elements += scalars + corners;
    bool plausible = (!mesh.vertices || reader_.plausible(*mesh.vertices)) &&
                     (!mesh.polygonVertexIndex || reader_.plausible(*mesh.polygonVertexIndex));
    std::uint64_t bytes = RoundUp8(scalars * 8) + RoundUp8(corners * 4);
    if (plausible && keptBytes + bytes <= budget) {
      places[i] = {static_cast<std::size_t>(keptBytes),
                   static_cast<std::size_t>(keptBytes + RoundUp8(scalars * 8)), true};
      keptBytes += bytes;
    } else {
      notKept.push_back(i);
    }
  }
  allKept_ = notKept.empty();
  kept_ = LargeBlock(static_cast<std::size_t>(keptBytes));
  copyStoredBytes(notKept);

  unsigned workers = static_cast<unsigned>(
      std::min<std::uint64_t>({std::max(1u, std::thread::hardware_concurrency()), kMaxWorkers,
                               meshes_.size(), 1 + elements / kElementsPerWorker}));
  std::vector<std::unique_ptr<ArrayReader>> readers;
  for (unsigned i = 0; i < workers; ++i)
    readers.push_back(std::make_unique<ArrayReader>(document_));
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(meshes_.size());
  auto work = [&](ArrayReader* reader) {
    for (std::size_t i; (i = next++) < meshes_.size();) {
      try {
        const Place& place = places[i];
        unsigned char* base = kept_.data();
        CheckMesh(*reader, meshes_[i],
                  place.kept ? reinterpret_cast<double*>(base + place.coordinates) : nullptr,
                  place.kept ? reinterpret_cast<std::int32_t*>(base + place.corners) : nullptr);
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

  // The walk's buffers, sized once for the largest mesh. Their pages are only touched
  // as meshes are read.
  std::uint64_t points = 0;
  std::uint64_t polygons = 0;
  for (const MeshSource& mesh : meshes_) {
    points = std::max<std::uint64_t>(points, pointsFilled(mesh));
    polygons = std::max<std::uint64_t>(polygons, mesh.polygonCount);
  }
  points_ = LargeBlock(static_cast<std::size_t>(points * sizeof(FbxVector4)));
  polygonStarts_ = LargeBlock(static_cast<std::size_t>((polygons + 1) * sizeof(std::uint32_t)));

  for (const auto& reader : readers) {
    const ImportStats& counters = reader->counters();
    stats.inflateSeconds += counters.inflateSeconds;
    stats.arraysInflated += counters.arraysInflated;
    stats.storedBytes += counters.storedBytes;
    stats.inflatedBytes += counters.inflatedBytes;
  }
  stats.checkThreads = std::max(1u, static_cast<unsigned>(threads.size() + 1));
  stats.keptBytes = keptBytes;
  stats.checkSeconds = Seconds(start);
}

// Copies the stored bytes of every array that is not kept (a binary array's payload, an
// ASCII array's text) into one block and points the array's value there, before the check
// reads it. The check and every later decoding then read the same bytes, and after loading
// nothing reads the file, which may be changed or cut short meanwhile: a file cut short
// would fault a read through its mapping. The values of plain lists hold their numbers
// themselves. The copies take at most the file's size, far less than the arrays decoded.
void MeshStore::copyStoredBytes(const std::vector<std::size_t>& notKept) {
  std::vector<Value*> stored;
  std::uint64_t bytes = 0;
  for (std::size_t i : notKept) {
    for (const Element* element : {meshes_[i].vertices, meshes_[i].polygonVertexIndex}) {
      if (!element || element->valueCount != 1) continue;
      Value& value = document_.values[element->firstValue];
      if (value.kind != ValueKind::kArray && value.kind != ValueKind::kTextArray) continue;
      stored.push_back(&value);
      bytes += value.size;
    }
  }
  if (stored.empty()) return;
  stored_ = LargeBlock(static_cast<std::size_t>(bytes));
  char* next = reinterpret_cast<char*>(stored_.data());
  for (Value* value : stored) {
    if (value->size > 0) std::memcpy(next, value->text, value->size);
    value->text = next;
    next += value->size;
  }
}

// A kept mesh hands out all its control points. One decoded again hands out only those
// its polygons use: its arrays may hold a thousand times more, all alike.
std::uint32_t MeshStore::pointsFilled(const MeshSource& mesh) {
  return mesh.coordinates ? mesh.controlPointCount : mesh.usedPointCount;
}

void MeshStore::forgetElements() {
  for (MeshSource& mesh : meshes_) {
    mesh.vertices = nullptr;
    mesh.polygonVertexIndex = nullptr;
  }
}

// The polygon vertices of a mesh: kept, or decoded again from the copy of the bytes that
// were checked, which decodes as it did then. Should it not, the mesh reads as polygons
// without corners (null). Running out of memory is not hidden: std::bad_alloc goes to the
// caller, so that no mesh is ever cut short for want of memory without a word.
const std::int32_t* MeshStore::polygonVerticesOf(const MeshSource& source) {
  if (source.polygonVertices || source.cornerCount == 0) return source.polygonVertices;
  rereadCorners_.assign(source.cornerCount, 0);
  try {
    ArrayReader::PolygonScan scan = reader_.readPolygonVertices(
        *source.polygonVertexIndex, rereadCorners_.data(), source.controlPointCount, source.owner);
    if (scan.polygons == source.polygonCount && scan.usedPoints == source.usedPointCount)
      return rereadCorners_.data();
  } catch (const LoadError&) {
  }
  return nullptr;
}

// The coordinates of a mesh, as polygonVerticesOf; null (all points zero) should the
// decoding fail. Only the control points the polygons use are decoded: the others can
// never be asked for.
const double* MeshStore::coordinatesOf(const MeshSource& source) {
  if (source.coordinates || source.usedPointCount == 0) return source.coordinates;
  const std::size_t wanted = std::size_t(source.usedPointCount) * 3;
  rereadCoordinates_.assign(wanted, 0.0);
  try {
    reader_.readDoublePrefix(*source.vertices, rereadCoordinates_.data(), wanted);
    return rereadCoordinates_.data();
  } catch (const LoadError&) {
  }
  return nullptr;
}

void MeshStore::readPolygons(std::uint32_t mesh, const FbxMesh& reader) {
  const MeshSource& source = meshes_[mesh];
  const std::int32_t* corners = polygonVerticesOf(source);
  auto* starts = reinterpret_cast<std::uint32_t*>(polygonStarts_.data());
  polygons_ = {&reader, starts, corners};
  if (!corners) {  // every polygon reads as empty
    std::fill_n(starts, std::size_t(source.polygonCount) + 1, 0u);
    return;
  }
  // The check found exactly polygonCount end markers (or one fewer and an open last
  // polygon), so `polygon` stays in range.
  std::uint32_t polygon = 0;
  starts[0] = 0;
  for (std::uint32_t corner = 0; corner < source.cornerCount; ++corner) {
    if (corners[corner] < 0) starts[++polygon] = corner + 1;
  }
  starts[source.polygonCount] = source.cornerCount;
}

FbxVector4* MeshStore::controlPoints(std::uint32_t mesh) {
  auto* points = reinterpret_cast<FbxVector4*>(points_.data());
  if (pointsOf_ == mesh) return points;
  pointsOf_ = mesh;
  const MeshSource& source = meshes_[mesh];
  const double* coordinates = coordinatesOf(source);
  for (std::uint32_t i = 0; i < pointsFilled(source); ++i) {
    if (coordinates) {
      points[i] =
          FbxVector4{{coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2], 0}};
    } else {
      points[i] = FbxVector4{};
    }
  }
  return points;
}

}  // namespace fbx::detail
