// The real Windows functions behind platform.h and file_map.h, checked where the
// Linux stand-ins are checked against them, and on what cannot travel through a
// command line from Linux (invalid code page 932, empty and unreadable files).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#undef ReplaceFile

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/file_map.h"
#include "platform/platform.h"

namespace {

using platform::WideChar;

const std::string kHyo = "\x95\x5C";  // 表, whose second byte is a backslash

std::u16string ToWide(const std::string& cp932, std::size_t capacity = 120) {
  std::u16string buffer(capacity, u'?');
  platform::Cp932ToWide(cp932.c_str(), buffer.data(), capacity);
  return std::u16string(buffer.c_str());
}

// The locale is set once for the whole program, as the converter does before any
// conversion.
class Cp932ToWide : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::SetJapaneseLocale(); }
};

TEST_F(Cp932ToWide, ConvertsDoubleByteCharactersAsOneWideCharacterEach) {
  EXPECT_EQ(ToWide("a" + kHyo + ".fbx"), u"a\u8868.fbx");
  EXPECT_EQ(ToWide("\x83\x5C\x81\x5B\x83\x58"), u"\u30BD\u30FC\u30B9");  // ソース
}

TEST_F(Cp932ToWide, KeepsAtMost119Characters) {
  struct Case {
    std::string argument;
    std::u16string expected;
  } cases[] = {
      {std::string(119, 'a'), std::u16string(119, u'a')},
      {std::string(120, 'a'), std::u16string(119, u'a')},
      {std::string(118, 'a') + kHyo, std::u16string(118, u'a') + u"\u8868"},
      {std::string(119, 'a') + kHyo, std::u16string(119, u'a')},
      {std::string(130, 'a'), std::u16string(119, u'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(ToWide(c.argument), c.expected) << c.argument.size();
}

TEST_F(Cp932ToWide, InvalidTextLeavesTheResultEmpty) {
  for (std::string invalid : {std::string("abc\x83"), std::string("\x83\x20.fbx")}) {
    EXPECT_EQ(ToWide(invalid), u"") << invalid;
  }
}

std::u16string CurrentDirectory() {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

TEST(GetFullPath, ResolvesRelativePathsAndRemovesDotComponents) {
  std::u16string cwd = CurrentDirectory();
  if (!cwd.empty() && cwd.back() == u'\\') cwd.pop_back();  // a drive's root
  struct Case {
    std::u16string path, expected;
  } cases[] = {
      {u"scene.fbx", cwd + u"\\scene.fbx"},
      {u".\\sub\\..\\scene.fbx", cwd + u"\\scene.fbx"},
      {u"sub/scene.fbx", cwd + u"\\sub\\scene.fbx"},
      {u"C:\\a\\b\\..\\c\\.\\d.fbx", u"C:\\a\\c\\d.fbx"},
      {u"C:\\..\\x.fbx", u"C:\\x.fbx"},
  };
  for (const Case& c : cases) {
    WideChar out[260];
    std::uint32_t length = platform::GetFullPath(c.path.c_str(), 260, out);
    EXPECT_EQ(std::u16string(out), c.expected);
    EXPECT_EQ(length, c.expected.size());
  }
}

TEST(GetFullPath, ReportsTheSizeNeededWhenTheBufferIsTooSmall) {
  // "C:\" + 256 characters is 259 characters: it fits 260 with the terminator.
  std::u16string fits = u"C:\\" + std::u16string(256, u'x');
  std::u16string tooLong = fits + u"y";
  WideChar out[260];
  EXPECT_EQ(platform::GetFullPath(fits.c_str(), 260, out), 259u);
  EXPECT_EQ(std::u16string(out), fits);
  EXPECT_EQ(platform::GetFullPath(tooLong.c_str(), 260, out), 261u);
  EXPECT_EQ(platform::GetFullPath(u"", 260, out), 0u);
}

TEST(WideToUtf8, FitsOnlyWhenTheWholeFormAndTerminatorFit) {
  char out[16];
  EXPECT_EQ(platform::WideToUtf8(u"a\u8868", out, 5), 5);  // 1 + 3 bytes + terminator
  EXPECT_EQ(std::string(out), "a\xE8\xA1\xA8");
  EXPECT_EQ(platform::WideToUtf8(u"a\u8868", out, 4), 0);
  EXPECT_EQ(platform::WideToUtf8(u"a", out, 0), 0);
  EXPECT_EQ(platform::WideToUtf8(u"\U0001F600", out, 16), 5);  // a surrogate pair: 4 bytes
  EXPECT_EQ(std::string(out), "\xF0\x9F\x98\x80");
  const WideChar unpaired[] = {0xD800, u'x', 0};
  EXPECT_EQ(platform::WideToUtf8(unpaired, out, 16), 5);
  EXPECT_EQ(std::string(out), "\xEF\xBF\xBDx");
}

// A directory of its own under the system's temporary directory, named in ASCII so
// the narrow functions reach it whatever the code page; removed with its files.
class TempDirectory {
 public:
  TempDirectory() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "korvex-test-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempDirectory() {
    // Only our own files and one level of directories are ever made here.
    WIN32_FIND_DATAW entry;
    std::wstring pattern = Wide() + L"\\*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring full = Wide() + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryW(full.c_str());
        } else {
          DeleteFileW(full.c_str());
        }
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
    RemoveDirectoryA(path_.c_str());
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::wstring Wide() const { return std::wstring(path_.begin(), path_.end()); }

 private:
  std::string path_;
};

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  ASSERT_EQ(written, bytes.size());
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ReplaceFile, ReplacesAnExistingFile) {
  TempDirectory directory;
  std::string from = directory.path() + "\\new", to = directory.path() + "\\old";
  WriteBytes(directory.Wide() + L"\\new", "new");
  WriteBytes(directory.Wide() + L"\\old", "old and longer");
  ASSERT_TRUE(platform::ReplaceFile(from.c_str(), to.c_str()));
  EXPECT_EQ(ReadBytes(to), "new");
  EXPECT_EQ(GetFileAttributesA(from.c_str()), INVALID_FILE_ATTRIBUTES);
  platform::RemoveFile(to.c_str());
  EXPECT_EQ(GetFileAttributesA(to.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(RunOnStack, RunsRecursionAsDeepAsItsStackAllows) {
  struct Depth {
    static int Recurse(int n) {
      volatile char frame[512] = {};
      return n == 0 ? frame[0] : Recurse(n - 1) + 1 + frame[1];
    }
  };
  int reached = 0;
  auto body = [](void* context) { *static_cast<int*>(context) = Depth::Recurse(200000); };
  // 200,000 frames of a little over 512 bytes: far more than a main thread's stack.
  ASSERT_TRUE(platform::RunOnStack(std::size_t{256} << 20, body, &reached));
  EXPECT_EQ(reached, 200000);
}

TEST(RunOnStack, AStackThatCannotBeHadRunsNothing) {
  bool ran = false;
  auto body = [](void* context) { *static_cast<bool*>(context) = true; };
  EXPECT_FALSE(platform::RunOnStack(std::size_t{1} << 62, body, &ran));
  EXPECT_FALSE(ran);
}

// The UTF-8 form of a path in the temporary directory.
std::string Utf8(const std::wstring& path) {
  int size = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();
  return utf8;
}

TEST(FileMap, OpensFilesByTheirUtf8PathWhateverTheCodePage) {
  TempDirectory directory;
  const std::string bytes("Kaydara\0\x1A\r\n", 11);
  // 表 exists in code page 932, 한 does not: both open through the UTF-8 path.
  for (std::wstring name : {L"scene.fbx", L"\u8868.fbx", L"\uD55C.fbx"}) {
    std::wstring path = directory.Wide() + L"\\" + name;
    WriteBytes(path, bytes);
    platform::FileMap file;
    ASSERT_EQ(file.Open(Utf8(path).c_str()), platform::FileMap::Error::kNone) << Utf8(path);
    ASSERT_EQ(file.Size(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data()), file.Size()), bytes);
  }
}

TEST(FileMap, AnEmptyFileOpensWithNoBytes) {
  TempDirectory directory;
  WriteBytes(directory.Wide() + L"\\empty.fbx", "");
  platform::FileMap file;
  ASSERT_EQ(file.Open((directory.path() + "\\empty.fbx").c_str()), platform::FileMap::Error::kNone);
  EXPECT_EQ(file.Data(), nullptr);
  EXPECT_EQ(file.Size(), 0u);
}

TEST(FileMap, DirectoriesDevicesAndMissingFilesAreRefused) {
  TempDirectory directory;
  CreateDirectoryW((directory.Wide() + L"\\folder.fbx").c_str(), nullptr);
  platform::FileMap file;
  EXPECT_EQ(file.Open((directory.path() + "\\folder.fbx").c_str()),
            platform::FileMap::Error::kIsDirectory);
  EXPECT_EQ(file.Open((directory.path() + "\\missing.fbx").c_str()),
            platform::FileMap::Error::kNotFound);
  EXPECT_EQ(file.Open("NUL"), platform::FileMap::Error::kNotRegularFile);  // a device never ends
  EXPECT_EQ(file.Open("\xE8\xA1.fbx"), platform::FileMap::Error::kCannotOpen);  // not UTF-8
  EXPECT_EQ(file.Data(), nullptr);
}

// A named pipe with a server waiting and nothing written: opening it returns at once and
// it is refused, never read until a writer comes. Two instances, in case looking at the
// path's attributes takes one.
TEST(FileMap, ANamedPipeIsRefusedAtOnce) {
  const std::wstring name = L"\\\\.\\pipe\\korvex-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE servers[2];
  for (HANDLE& server : servers) {
    server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 2, 0,
                              0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
  }
  platform::FileMap file;
  EXPECT_EQ(file.Open(Utf8(name).c_str()), platform::FileMap::Error::kNotRegularFile);
  EXPECT_EQ(file.Data(), nullptr);
  for (HANDLE server : servers) CloseHandle(server);
}

}  // namespace
