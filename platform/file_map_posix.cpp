// POSIX file mapping with mmap; a regular file that cannot be mapped is read into
// memory instead. Pipes and devices are refused: they may never end.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>

#include "platform/file_map.h"

namespace platform {
namespace {

// Reads the `size` bytes of a regular file that could not be mapped into a buffer from
// malloc; a file that shrank meanwhile gives the bytes it still holds.
FileMap::Error ReadAll(int fd, std::size_t size, unsigned char*& data, std::size_t& used) {
  auto* buffer = static_cast<unsigned char*>(std::malloc(size));
  if (buffer == nullptr) return FileMap::Error::kOutOfMemory;
  used = 0;
  while (used < size) {
    ssize_t got = ::read(fd, buffer + used, size - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::free(buffer);
      return FileMap::Error::kCannotOpen;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  data = buffer;
  return FileMap::Error::kNone;
}

}  // namespace

FileMap::Error FileMap::Open(const char* utf8Path) {
  Close();
  // Opening a named pipe for reading waits for a writer, which may never come:
  // O_NONBLOCK returns at once, and the check below refuses what is not a regular file.
  int fd = ::open(utf8Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return errno == EISDIR                       ? Error::kIsDirectory
           : errno == ENOENT || errno == ENOTDIR ? Error::kNotFound
                                                 : Error::kCannotOpen;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return Error::kCannotOpen;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return S_ISDIR(info.st_mode) ? Error::kIsDirectory : Error::kNotRegularFile;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // plain reads from here on
  Error result = Error::kNone;
  if (static_cast<unsigned long long>(info.st_size) > std::numeric_limits<std::size_t>::max()) {
    result = Error::kOutOfMemory;
  } else if (info.st_size > 0) {
    auto size = static_cast<std::size_t>(info.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (view != MAP_FAILED) {
      data_ = static_cast<const unsigned char*>(view);
      size_ = size;
      mapped_ = true;
    } else {
      unsigned char* buffer = nullptr;
      result = ReadAll(fd, size, buffer, size_);
      data_ = buffer;
    }
  }
  ::close(fd);
  return result;
}

void FileMap::Close() {
  if (mapped_) {
    ::munmap(const_cast<unsigned char*>(data_), size_);
  } else {
    std::free(const_cast<unsigned char*>(data_));
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

}  // namespace platform
