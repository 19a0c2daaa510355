// Linux stand-ins for the Windows functions: code page 932 through iconv, full paths
// resolved by hand with "/" as the separator, UTF-8 written by hand.
#include <iconv.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends the UTF-16 form of `codePoint` to `out`.
void AppendUtf16(char32_t codePoint, std::u16string& out) {
  if (codePoint < 0x10000) {
    out.push_back(static_cast<char16_t>(codePoint));
    return;
  }
  codePoint -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

// Decodes strict UTF-8; false on any malformed sequence.
bool Utf8ToUtf16(const std::string& text, std::u16string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80         ? 1
                 : (lead >> 5) == 6  ? 2
                 : (lead >> 4) == 14 ? 3
                 : (lead >> 3) == 30 ? 4
                                     : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 2) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF))
      return false;
    AppendUtf16(codePoint, out);
    i += length;
  }
  return true;
}

// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD, as Windows does.
std::string Utf16ToUtf8(const WideChar* text) {
  std::string out;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    char32_t codePoint = text[i];
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
      codePoint = kReplacementCharacter;
    }
    if (codePoint < 0x80) {
      out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
      out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
      out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
      out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
  }
  return out;
}

// Joins `path` to the current directory when it is relative and removes "." and ".."
// components, without looking at the file system (as GetFullPathNameW does).
bool ResolveUtf8Path(const std::string& path, std::string& full) {
  std::string joined = path;
  if (path.empty() || path[0] != '/') {
    std::vector<char> cwd(4096);
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return false;
    joined = std::string(cwd.data()) + "/" + path;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  full.clear();
  for (const std::string& part : parts) full += "/" + part;
  if (full.empty() || (joined.back() == '/' && full.back() != '/')) full += "/";
  return true;
}

}  // namespace

void SetJapaneseLocale() { std::setlocale(LC_ALL, "Japanese"); }

void Cp932ToWide(const char* text, WideChar* out, std::size_t outSize) {
  if (outSize == 0) return;
  out[0] = 0;
  // Converting into room for outSize - 1 characters stops cleanly at the limit (E2BIG)
  // and truncates, while a byte sequence that is not code page 932 before the limit
  // (EILSEQ, or EINVAL for a lead byte at the end) leaves the result empty. The room is
  // had before the converter, which would leak were the allocation to throw.
  std::vector<char> utf16((outSize - 1) * 2);
  iconv_t converter = iconv_open("UTF-16LE", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return;
  char* in = const_cast<char*>(text);
  std::size_t inLeft = std::strlen(text);
  char* target = utf16.data();
  std::size_t targetLeft = utf16.size();
  std::size_t result = iconv(converter, &in, &inLeft, &target, &targetLeft);
  bool failed = result == static_cast<std::size_t>(-1) && errno != E2BIG;
  iconv_close(converter);
  if (failed) return;
  std::size_t count = (utf16.size() - targetLeft) / 2;
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<WideChar>(static_cast<unsigned char>(utf16[2 * i]) |
                                   (static_cast<unsigned char>(utf16[2 * i + 1]) << 8));
  }
  out[count] = 0;
}

std::uint32_t GetFullPath(const WideChar* path, std::uint32_t outSize, WideChar* out) {
  if (path[0] == 0) return 0;
  std::string full;
  std::u16string wide;
  if (!ResolveUtf8Path(Utf16ToUtf8(path), full) || !Utf8ToUtf16(full, wide)) return 0;
  if (wide.size() + 1 > outSize) return static_cast<std::uint32_t>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = 0;
  return static_cast<std::uint32_t>(wide.size());
}

int WideToUtf8(const WideChar* text, char* out, int outSize) {
  std::string utf8 = Utf16ToUtf8(text);
  if (outSize <= 0 || utf8.size() + 1 > static_cast<std::size_t>(outSize)) return 0;
  std::memcpy(out, utf8.c_str(), utf8.size() + 1);
  return static_cast<int>(utf8.size() + 1);
}

bool ReplaceFile(const char* from, const char* to) {
  // rename() would replace a read-only file too; Windows refuses to, and so do we, so
  // that a file someone protected is left as it is whoever runs the program.
  struct stat target {};
  if (::stat(to, &target) == 0 && (target.st_mode & 0222) == 0) return false;
  return std::rename(from, to) == 0;
}

void RemoveFile(const char* path) { std::remove(path); }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

namespace {

struct StackJob {
  void (*body)(void*);
  void* context;
};

void* RunStackJob(void* job) {
  auto* stackJob = static_cast<StackJob*>(job);
  stackJob->body(stackJob->context);
  return nullptr;
}

}  // namespace

bool RunOnStack(std::size_t stackBytes, void (*body)(void*), void* context) {
  StackJob job{body, context};
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = pthread_attr_init(&attributes) == 0 &&
                 pthread_attr_setstacksize(
                     &attributes, std::max<std::size_t>(stackBytes, PTHREAD_STACK_MIN)) == 0 &&
                 pthread_create(&thread, &attributes, RunStackJob, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
}

void MapForWriting(void* buffer, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kWorthACall = std::size_t{64} << 10;
  if (size < kWorthACall) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t end = (begin + size) & ~(page - 1);
  // Kernels before 5.14 refuse the request; the pages are then mapped as they are written.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)buffer;
  (void)size;
#endif
}

// A mapping of its own, on 4 KiB pages. Transparent huge pages were tried: where the
// machine is a virtual machine that hands free memory back to its host, a fresh huge page
// is often such memory and costs several times what 4 KiB pages cost (bench/README.md).
void* AllocateLarge(std::size_t size) {
  void* mapped = mmap(nullptr, std::max<std::size_t>(size, 1), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

void FreeLarge(void* block, std::size_t size) {
  if (block) munmap(block, std::max<std::size_t>(size, 1));
}

}  // namespace platform
