/*
 * Measures the unavoidable cost of converting a binary FBX file: a bounds-checked walk of the
 * mapped file's node records collects the Vertices and PolygonVertexIndex arrays under
 * Objects/Geometry, and the inflate, write and page-touch functions time the remaining work on
 * those arrays and on output-sized data. FindNeededArrays must run first, since both inflate
 * functions read the payload pointers it stores, which point into a MappedFile that has to stay
 * mapped while they run. Every timing function does its allocation and prefaulting before starting
 * the clock, so the figure is the work alone.
 */
#include "bench/floor.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

namespace bench {
namespace {

// Records start right after the header; IsBinaryFbx demands at least this many bytes, which also
// keeps the read at offset 23 inside the file.
constexpr std::size_t kHeaderSize = 27;
// A fixed 4 KiB step, not queried from the system; it only sets how densely pages are touched.
constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kHugePageSize = 2 * 1024 * 1024;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Little-endian; for example the bytes 0x10 0x27 give 0x2710, that is 10000.
std::uint64_t ReadLE(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint64_t(p[i]) << (8 * i);
  return value;
}

// Walks node records without decoding what it does not need. Every offset is checked
// against the file, since a measuring tool may well be pointed at a damaged file.
class RecordWalker {
 public:
  // The four bytes at offset 23 choose the width of every offset and count field: 8 bytes when the
  // value is at least 7500, else 4.
  RecordWalker(const unsigned char* data, std::size_t size, NeededArrays& found)
      : data_(data), size_(size), fieldSize_(ReadLE(data + 23, 4) >= 7500 ? 8 : 4), found_(found) {}

  bool walk(std::string& error) {
    // The top-level list runs from the end of the header to the end of the file.
    if (!walkList(kHeaderSize, size_, 0)) {
      error = error_;
      return false;
    }
    return true;
  }

 private:
  struct Record {
    std::uint64_t end = 0;
    std::uint64_t propertiesAt = 0;
    std::uint64_t propertyCount = 0;
    std::uint64_t childrenAt = 0;
    std::string_view name;
  };

  // Returns false so that callers can write `return fail(...)`; walkList later tells a failure
  // from a normal end of list by error_ being non-empty.
  bool fail(const char* what, std::uint64_t at) {
    error_ = std::string(what) + " at byte " + std::to_string(at);
    return false;
  }

  // Reads the record header at `at`; false at the null record or the end of the list.
  bool readRecord(std::uint64_t at, std::uint64_t listEnd, Record& record) {
    // Three fields plus one name-length byte: 13 bytes with 4-byte fields, 25 with 8-byte ones.
    std::uint64_t headerSize = 3 * fieldSize_ + 1;
    if (at + headerSize > listEnd) return false;
    const unsigned char* p = data_ + at;
    record.end = ReadLE(p, fieldSize_);
    if (record.end == 0) return false;  // the null record that closes a list
    record.propertyCount = ReadLE(p + fieldSize_, fieldSize_);
    std::uint64_t propertyBytes = ReadLE(p + 2 * fieldSize_, fieldSize_);
    std::size_t nameLength = p[3 * fieldSize_];
    record.name = std::string_view(reinterpret_cast<const char*>(p) + headerSize, nameLength);
    record.propertiesAt = at + headerSize + nameLength;
    record.childrenAt = record.propertiesAt + propertyBytes;
    // end <= at is refused so that every step of walkList moves forward and a damaged record
    // cannot loop forever; childrenAt <= end also keeps the name and properties inside the record.
    if (record.end > listEnd || record.childrenAt > record.end || record.end <= at) {
      fail("record runs past its parent", at);
      return false;
    }
    return true;
  }

  bool walkList(std::uint64_t at, std::uint64_t end, int depth) {
    Record record;
    while (readRecord(at, end, record)) {
      // Only three levels are entered, each only under the expected name; every other record is
      // skipped whole by jumping to its end.
      if (depth == 0 && record.name == "Objects") {
        if (!walkList(record.childrenAt, record.end, 1)) return false;
      } else if (depth == 1 && record.name == "Geometry") {
        ++found_.geometries;
        if (!walkList(record.childrenAt, record.end, 2)) return false;
      } else if (depth == 2 && (record.name == "Vertices" || record.name == "PolygonVertexIndex")) {
        if (!takeArray(record)) return false;
      }
      at = record.end;
    }
    // readRecord gives false both at a list's end and on a bad record, so the error string decides
    // which it was.
    return error_.empty();
  }

  bool takeArray(const Record& record) {
    std::uint64_t at = record.propertiesAt;
    // 13 bytes is the array property header: a type byte, then element count, encoding and payload
    // size as 4-byte fields.
    if (record.propertyCount < 1 || at + 13 > record.childrenAt) return fail("no array", at);
    StoredArray array;
    array.type = static_cast<char>(data_[at]);
    array.count = static_cast<std::uint32_t>(ReadLE(data_ + at + 1, 4));
    array.encoding = static_cast<std::uint32_t>(ReadLE(data_ + at + 5, 4));
    array.payloadSize = static_cast<std::uint32_t>(ReadLE(data_ + at + 9, 4));
    array.payload = data_ + at + 13;
    if (at + 13 + array.payloadSize > record.childrenAt)
      return fail("array runs past its record", at);
    // Only these four types are accepted, so inflatedSize never meets an element type it cannot
    // size.
    if (array.type != 'd' && array.type != 'i' && array.type != 'f' && array.type != 'l')
      return fail("unexpected array type", at);
    found_.arrays.push_back(array);
    found_.storedBytes += array.payloadSize;
    found_.inflatedBytes += array.inflatedSize();
    if (array.inflatedSize() > found_.largestInflated)
      found_.largestInflated = array.inflatedSize();
    return true;
  }

  const unsigned char* data_;
  std::size_t size_;
  int fieldSize_;
  NeededArrays& found_;
  std::string error_;
};

bool InflateOne(const StoredArray& array, InflateLibrary library,
                libdeflate_decompressor* decompressor, unsigned char* out) {
  std::size_t expected = array.inflatedSize();
  // Encoding 0 is raw; any other value is treated as a zlib stream. `out` must hold at least
  // inflatedSize() bytes.
  if (array.encoding == 0) {
    // Raw arrays still cost a copy out of the file.
    if (array.payloadSize != expected) return false;
    std::memcpy(out, array.payload, expected);
    return true;
  }
  if (library == InflateLibrary::kLibdeflate) {
    std::size_t produced = 0;
    return libdeflate_zlib_decompress(decompressor, array.payload, array.payloadSize, out, expected,
                                      &produced) == LIBDEFLATE_SUCCESS &&
           produced == expected;
  }
  // uncompress takes the buffer size in `produced` and returns the bytes written in it, so a short
  // stream is caught by comparing with `expected`.
  uLongf produced = expected;
  return uncompress(out, &produced, array.payload, array.payloadSize) == Z_OK &&
         produced == expected;
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_) munmap(const_cast<unsigned char*>(data_), size_);
}

bool MappedFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // An empty file is refused, since a zero-length mapping would fail anyway.
  bool ok = fstat(fd, &info) == 0 && info.st_size > 0;
  if (ok) {
    void* mapped = mmap(nullptr, info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    ok = mapped != MAP_FAILED;
    if (ok) {
      data_ = static_cast<const unsigned char*>(mapped);
      size_ = static_cast<std::size_t>(info.st_size);
    }
  }
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  return ok;
}

std::size_t StoredArray::inflatedSize() const {
  // 'd' and 'l' elements take 8 bytes, all others 4; 3000 doubles give 24000 bytes.
  std::size_t element = (type == 'd' || type == 'l') ? 8 : 4;
  return std::size_t(count) * element;
}

bool IsBinaryFbx(const unsigned char* data, std::size_t size) {
  return size >= kHeaderSize && std::memcmp(data, "Kaydara FBX Binary  \0", 21) == 0;
}

bool FindNeededArrays(const unsigned char* data, std::size_t size, NeededArrays& found,
                      std::string& error) {
  if (!IsBinaryFbx(data, size)) {
    error = "not a binary FBX file";
    return false;
  }
  return RecordWalker(data, size, found).walk(error);
}

const char* LibraryName(InflateLibrary library) {
  return library == InflateLibrary::kLibdeflate ? "libdeflate" : "zlib";
}

double InflateAll(const NeededArrays& needed, InflateLibrary library, bool& ok) {
  // One byte more than the largest array keeps the allocation non-empty when no arrays were found.
  auto buffer = std::make_unique<unsigned char[]>(needed.largestInflated + 1);
  std::memset(buffer.get(), 0, needed.largestInflated + 1);  // warm: no page faults timed
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  ok = decompressor != nullptr;
  auto start = std::chrono::steady_clock::now();
  for (const StoredArray& array : needed.arrays)
    ok = InflateOne(array, library, decompressor, buffer.get()) && ok;
  double seconds = SecondsSince(start);
  libdeflate_free_decompressor(decompressor);
  return seconds;
}

double InflateAllInParallel(const NeededArrays& needed, unsigned threads, bool& ok) {
  // Buffers are allocated and written before the clock starts; only thread start, inflating and
  // joins are timed.
  std::vector<std::unique_ptr<unsigned char[]>> buffers;
  for (unsigned i = 0; i < threads; ++i) {
    buffers.push_back(std::make_unique<unsigned char[]>(needed.largestInflated + 1));
    std::memset(buffers.back().get(), 0, needed.largestInflated + 1);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> allInflated{true};
  auto work = [&](unsigned thread) {
    // One decompressor per thread, so no two threads share one.
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    // Each thread claims the next unclaimed index from the shared counter until it passes the end,
    // so every array is inflated exactly once whatever the thread count.
    for (std::size_t i = next++; i < needed.arrays.size(); i = next++) {
      if (!InflateOne(needed.arrays[i], InflateLibrary::kLibdeflate, decompressor,
                      buffers[thread].get()))
        allInflated = false;
    }
    libdeflate_free_decompressor(decompressor);
  };
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back(work, i);
  for (std::thread& worker : workers) worker.join();
  double seconds = SecondsSince(start);
  ok = allInflated;
  return seconds;
}

double WriteBytes(const std::string& path, std::uint64_t bytes) {
  constexpr std::size_t kChunk = 8 * 1024 * 1024;
  auto buffer = std::make_unique<char[]>(kChunk);
  std::memset(buffer.get(), 0x5a, kChunk);
  // The clock covers open and close but not unlink, which runs after the figure is taken.
  auto start = std::chrono::steady_clock::now();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  bool ok = true;
  // A chunk smaller than 8 MiB comes only at the end: 20 MiB goes out as 8, 8 and 4 MiB; a failed
  // write stops the loop through `ok`.
  for (std::uint64_t left = bytes; left > 0 && ok;) {
    std::size_t chunk = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
    ok = write(fd, buffer.get(), chunk) == static_cast<ssize_t>(chunk);
    left -= chunk;
  }
  ok = close(fd) == 0 && ok;
  double seconds = SecondsSince(start);
  unlink(path.c_str());
  return ok ? seconds : -1;
}

double TouchPages(const MappedFile& file) {
  auto start = std::chrono::steady_clock::now();
  unsigned sum = 0;
  for (std::size_t at = 0; at < file.size(); at += kPageSize) sum += file.data()[at];
  double seconds = SecondsSince(start);
  // Keeps the loop from being optimised away.
  if (sum == 0xFFFFFFFFu) std::fputs("", stderr);
  return seconds;
}

double TouchFreshMemory(std::size_t bytes, bool hugePages) {
  // Mapped directly, 2 MiB-aligned, so that the pages are new to the process whatever the
  // allocator keeps, and so that huge pages can back all of them.
  std::size_t size = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  // Rounded up to whole 2 MiB (5 MiB becomes 6 MiB), with 2 MiB mapped extra so that an aligned
  // start still leaves `size` bytes; zero bytes touch nothing.
  void* mapped = mmap(nullptr, size + kHugePageSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return -1;
  auto address = reinterpret_cast<std::uintptr_t>(mapped);
  auto* aligned = reinterpret_cast<unsigned char*>((address + kHugePageSize - 1) / kHugePageSize *
                                                   kHugePageSize);
  auto start = std::chrono::steady_clock::now();
  // The advice is given inside the timing, so its cost counts in the huge-page figure.
  if (hugePages) madvise(aligned, size, MADV_HUGEPAGE);
  // Volatile writes keep every page touch from being removed.
  volatile unsigned char* touched = aligned;
  for (std::size_t at = 0; at < size; at += kPageSize) touched[at] = 1;
  double seconds = SecondsSince(start);
  munmap(mapped, size + kHugePageSize);
  return seconds;
}

}  // namespace bench
