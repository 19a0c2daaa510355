// The Linux stand-ins must behave like the Windows functions the converter was built on.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using platform::WideChar;

// Converts into a buffer of capacity characters filled with '?', then cuts the copy at the first
// null character. The test therefore sees exactly what Cp932ToWide terminated, and a call that
// wrote no terminator would show up as '?' characters rather than as an empty string.
std::u16string ToWide(const std::string& cp932, std::size_t capacity = 120) {
  std::u16string buffer(capacity, u'?');
  platform::Cp932ToWide(cp932.c_str(), buffer.data(), capacity);
  return std::u16string(buffer.c_str());
}

const std::string kHyo = "\x95\x5C";  // 表, whose second byte is a backslash

TEST(Cp932ToWide, ConvertsDoubleByteCharactersAsOneWideCharacterEach) {
  EXPECT_EQ(ToWide("a" + kHyo + ".fbx"), u"a\u8868.fbx");
  EXPECT_EQ(ToWide("\x83\x5C\x81\x5B\x83\x58"), u"\u30BD\u30FC\u30B9");  // ソース
}

// With the default capacity of 120, one slot holds the terminator, so 119 characters remain. A
// double-byte character that would be the 120th is dropped whole: 119 'a' plus kHyo gives just the
// 119 'a'.
TEST(Cp932ToWide, KeepsAtMost119Characters) {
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

// Each input is rejected as a whole. The expected result is empty, not the characters converted
// before the bad byte, such as "abc".
TEST(Cp932ToWide, InvalidTextLeavesTheResultEmpty) {
  for (std::string invalid : {std::string("abc\x83"), std::string("\x83\x20.fbx")}) {
    EXPECT_EQ(ToWide(invalid), u"") << invalid;
  }
}

// Returns an empty string if getcwd fails. The expected paths then start at "/", so the test fails
// instead of crashing.
std::string CurrentDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Widens byte by byte, which is right only for ASCII. A non-ASCII working directory would give
// wrong expected paths.
std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

TEST(GetFullPath, ResolvesRelativePathsAndRemovesDotComponents) {
  std::u16string cwd = Widen(CurrentDirectory());
  struct Case {
    std::u16string path, expected;
  } cases[] = {
      {u"scene.fbx", cwd + u"/scene.fbx"},
      {u"./sub/../scene.fbx", cwd + u"/scene.fbx"},
      {u"/a/b/../c/./d.fbx", u"/a/c/d.fbx"},
      {u"/../x.fbx", u"/x.fbx"},
  };
  // Relative paths are joined to the working directory with "/", and ".." at the root stays at the
  // root. The returned length counts characters without the terminator.
  for (const Case& c : cases) {
    WideChar out[260];
    std::uint32_t length = platform::GetFullPath(c.path.c_str(), 260, out);
    EXPECT_EQ(std::u16string(out), c.expected);
    EXPECT_EQ(length, c.expected.size());
  }
}

// fits has 259 characters and needs 260 slots with the terminator, so it is written and 259 is
// returned. tooLong would need 261 slots, and that count, terminator included, is returned
// instead. An empty path gives 0.
TEST(GetFullPath, ReportsTheSizeNeededWhenTheBufferIsTooSmall) {
  // "/" + 258 characters is 259 characters: it fits 260 with the terminator.
  std::u16string fits = u"/" + std::u16string(258, u'x');
  std::u16string tooLong = fits + u"y";
  WideChar out[260];
  EXPECT_EQ(platform::GetFullPath(fits.c_str(), 260, out), 259u);
  EXPECT_EQ(std::u16string(out), fits);
  EXPECT_EQ(platform::GetFullPath(tooLong.c_str(), 260, out), 261u);
  EXPECT_EQ(platform::GetFullPath(u"", 260, out), 0u);
}

// Returns the byte count including the terminator. With 5 bytes, 'a' (1) + 3 + terminator fits and
// 5 comes back. With 4 bytes, 0 is returned and nothing is truncated. An unpaired surrogate
// becomes a 3-byte sequence, so "x" still fits within 5.
TEST(WideToUtf8, FitsOnlyWhenTheWholeFormAndTerminatorFit) {
  char out[16];
  EXPECT_EQ(platform::WideToUtf8(u"a\u8868", out, 5), 5);  // 1 + 3 bytes + terminator
  EXPECT_EQ(std::string(out), "a\xE8\xA1\xA8");
  EXPECT_EQ(platform::WideToUtf8(u"a\u8868", out, 4), 0);
  EXPECT_EQ(platform::WideToUtf8(u"\U0001F600", out, 16), 5);  // a surrogate pair: 4 bytes
  EXPECT_EQ(std::string(out), "\xF0\x9F\x98\x80");
  const WideChar unpaired[] = {0xD800, u'x', 0};
  EXPECT_EQ(platform::WideToUtf8(unpaired, out, 16), 5);
  EXPECT_EQ(std::string(out), "\xEF\xBF\xBDx");
}

TEST(ReplaceFile, ReplacesAnExistingFile) {
  testsupport::TempDirectory directory;
  std::string from = directory.path() + "/new", to = directory.path() + "/old";
  testsupport::WriteFileBytes(from, "new");
  testsupport::WriteFileBytes(to, "old and longer");
  // The shorter "new" must replace all of "old and longer" with nothing left over, and the source
  // name must disappear.
  ASSERT_TRUE(platform::ReplaceFile(from.c_str(), to.c_str()));
  EXPECT_EQ(testsupport::ReadFileBytes(to), "new");
  EXPECT_FALSE(testsupport::FileExists(from));
}

TEST(RunOnStack, RunsRecursionAsDeepAsItsStackAllows) {
  struct Depth {
    // The volatile frame keeps each level's 512 bytes on the stack. Each level adds 1 + frame[1] =
    // 1, so the result equals n.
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

// 1 << 62 bytes cannot be had, so RunOnStack returns false without calling body.
TEST(RunOnStack, AStackThatCannotBeHadRunsNothing) {
  bool ran = false;
  auto body = [](void* context) { *static_cast<bool*>(context) = true; };
  EXPECT_FALSE(platform::RunOnStack(std::size_t{1} << 62, body, &ran));
  EXPECT_FALSE(ran);
}

// The pages wholly inside the range are mapped ahead of their first write, and nothing in
// or around the range changes: neither bytes already written nor the neighbours'.
TEST(MapForWriting, MapsTheRangesPagesAndChangesNoByte) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = 64 * page;
  auto* block = static_cast<unsigned char*>(
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(block, MAP_FAILED);
  // Only the first three pages get a pattern; the rest stay zero from the anonymous mapping.
  for (std::size_t i = 0; i < 3 * page; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);

  // An unaligned range: from the middle of the first page into the middle of the last.
  platform::MapForWriting(block + page / 2, size - page);

  std::vector<unsigned char> resident(size / page);
  ASSERT_EQ(mincore(block, size, resident.data()), 0);
  // The range runs from page/2 to size - page/2, so only pages 1 to 62 lie wholly inside. The
  // partial first and last pages are not checked. mincore marks a resident page in bit 0.
  for (std::size_t i = 1; i + 1 < resident.size(); ++i)
    EXPECT_TRUE(resident[i] & 1) << "page " << i;
  for (std::size_t i = 0; i < 3 * page; ++i)
    ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7 + 1)) << i;
  // Pages never written must still read zero, so the mapping wrote no byte.
  for (std::size_t i = 3 * page; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
  munmap(block, size);
}

}  // namespace
