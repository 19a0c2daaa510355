// The Windows functions behind platform.h: the runtime's locale and multibyte
// conversion, and kernel32 for paths, UTF-8, files, the process id and threads.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h maps ReplaceFile to ReplaceFileA; ours is a function of its own.
#undef ReplaceFile

#include <cerrno>
#include <clocale>
#include <cstdlib>

#include "platform/platform.h"

namespace platform {
namespace {

// Our wide characters are UTF-16 code units, as Windows' wchar_t is.
static_assert(sizeof(WideChar) == sizeof(wchar_t));

const wchar_t* AsWin32(const WideChar* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* AsWin32(WideChar* text) { return reinterpret_cast<wchar_t*>(text); }

}  // namespace

void SetJapaneseLocale() { _wsetlocale(LC_ALL, L"Japanese"); }

void Cp932ToWide(const char* text, WideChar* out, std::size_t outSize) {
  if (outSize == 0) return;
  std::size_t converted = 0;
  errno_t result = mbstowcs_s(&converted, AsWin32(out), outSize, text, _TRUNCATE);
  // Text that is not valid in the locale's code page fails (EILSEQ, or a count of -1
  // with some runtimes); whatever the runtime left in the buffer, the result is empty.
  if ((result != 0 && result != STRUNCATE) || converted == static_cast<std::size_t>(-1)) out[0] = 0;
}

std::uint32_t GetFullPath(const WideChar* path, std::uint32_t outSize, WideChar* out) {
  return GetFullPathNameW(AsWin32(path), outSize, AsWin32(out), nullptr);
}

int WideToUtf8(const WideChar* text, char* out, int outSize) {
  // A size of 0 would ask Windows for the size needed instead of converting.
  if (outSize <= 0) return 0;
  return WideCharToMultiByte(CP_UTF8, 0, AsWin32(text), -1, out, outSize, nullptr, nullptr);
}

bool ReplaceFile(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveFile(const char* path) { DeleteFileA(path); }

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

namespace {

struct StackJob {
  void (*body)(void*);
  void* context;
};

DWORD WINAPI RunStackJob(void* job) {
  auto* stackJob = static_cast<StackJob*>(job);
  stackJob->body(stackJob->context);
  return 0;
}

}  // namespace

bool RunOnStack(std::size_t stackBytes, void (*body)(void*), void* context) {
  // As on Linux: reserved address space, committed only as deep calls touch it.
  StackJob job{body, context};
  HANDLE thread = CreateThread(nullptr, stackBytes, RunStackJob, &job,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

// Plain committed memory: large pages on Windows need a privilege the users lack.
// Windows has no request to map private pages ahead of their first write.
void MapForWriting(void*, std::size_t) {}

void* AllocateLarge(std::size_t size) {
  return VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeLarge(void* block, std::size_t) {
  if (block) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace platform
