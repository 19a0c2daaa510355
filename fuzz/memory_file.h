// The fuzz input as a file that the importer can open by path: an anonymous in-memory
// file (memfd) reached through /proc/self/fd, so no run leaves anything on disk and no
// two runs share a file.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace korvexfuzz {

class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) {
    fd_ = memfd_create("fuzz-input.fbx", MFD_CLOEXEC);
    if (fd_ < 0) std::abort();  // the harness is broken, not the code under test
    for (std::size_t done = 0; done < size;) {
      ssize_t wrote = write(fd_, data + done, size - done);
      if (wrote <= 0) std::abort();
      done += static_cast<std::size_t>(wrote);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace korvexfuzz
