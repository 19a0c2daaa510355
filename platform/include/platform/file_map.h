// Read-only access to a whole file as one block of bytes: memory-mapped where the
// system allows it, else read into memory. The FBX layer parses straight from it.
#pragma once

#include <cstddef>

namespace platform {

class FileMap {
 public:
  enum class Error { kNone, kNotFound, kCannotOpen, kIsDirectory, kNotRegularFile, kOutOfMemory };

  FileMap() = default;
  ~FileMap() { Close(); }
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;

  // Opens the file at the UTF-8 `path` for reading and makes its bytes available.
  // A file that is already open is closed first.
  Error Open(const char* utf8Path);
  void Close();

  // The file's bytes; null when the file is empty or not open.
  const unsigned char* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;  // false: data_ was read into memory allocated here
};

}  // namespace platform
