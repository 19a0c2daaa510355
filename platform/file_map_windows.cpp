// Windows file mapping: the UTF-8 path is opened as UTF-16 (the narrow file functions
// would read it in the ANSI code page), then mapped. An empty file cannot be mapped
// and needs no bytes; files whose mapping fails are read, and what is not on a disk is refused.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/file_map.h"

namespace platform {
namespace {

// False when `utf8` is not valid UTF-8.
bool Utf8ToWide(const char* utf8, std::vector<wchar_t>& wide) {
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<std::size_t>(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), length) ==
         length;
}

// Reads the `size` bytes of a disk file that Windows would not map into a buffer from
// malloc; a file that shrank meanwhile gives the bytes it still holds.
FileMap::Error ReadAll(HANDLE file, std::size_t size, unsigned char*& data, std::size_t& used) {
  auto* buffer = static_cast<unsigned char*>(std::malloc(size));
  if (buffer == nullptr) return FileMap::Error::kOutOfMemory;
  used = 0;
  while (used < size) {
    constexpr std::size_t kMaxRead = 1 << 30;  // ReadFile counts in 32 bits
    DWORD wanted = static_cast<DWORD>(std::min(size - used, kMaxRead));
    DWORD got = 0;
    if (!ReadFile(file, buffer + used, wanted, &got, nullptr)) {
      std::free(buffer);
      return FileMap::Error::kCannotOpen;
    }
    if (got == 0) break;
    used += got;
  }
  data = buffer;
  return FileMap::Error::kNone;
}

// Maps all `size` bytes of `file` read-only; null when Windows will not map it.
const unsigned char* MapWhole(HANDLE file) {
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);  // the view keeps the mapping alive
  return static_cast<const unsigned char*>(view);
}

}  // namespace

FileMap::Error FileMap::Open(const char* utf8Path) {
  Close();
  std::vector<wchar_t> path;
  if (!Utf8ToWide(utf8Path, path)) return Error::kCannotOpen;
  DWORD attributes = GetFileAttributesW(path.data());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Error::kIsDirectory;
  }
  HANDLE file =
      CreateFileW(path.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Error::kNotFound
                                                                          : Error::kCannotOpen;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {  // a pipe or a device may never end
    CloseHandle(file);
    return Error::kNotRegularFile;
  }

  LARGE_INTEGER fileSize{};
  Error result = Error::kNone;
  if (!GetFileSizeEx(file, &fileSize)) {
    result = Error::kCannotOpen;
  } else if (static_cast<unsigned long long>(fileSize.QuadPart) >
             std::numeric_limits<std::size_t>::max()) {
    result = Error::kOutOfMemory;
  } else if (fileSize.QuadPart > 0) {  // an empty file has nothing to map
    auto size = static_cast<std::size_t>(fileSize.QuadPart);
    if (const unsigned char* view = MapWhole(file)) {
      data_ = view;
      size_ = size;
      mapped_ = true;
    } else {
      unsigned char* buffer = nullptr;
      result = ReadAll(file, size, buffer, size_);
      data_ = buffer;
    }
  }
  CloseHandle(file);
  return result;
}

void FileMap::Close() {
  if (mapped_) {
    UnmapViewOfFile(data_);
  } else {
    std::free(const_cast<unsigned char*>(data_));
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

}  // namespace platform
