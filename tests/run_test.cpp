// The run from the command line to the imported scene, as a user sees it: the bytes on
// standard output, the exit status and the files left in the current directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "converter/messages.h"
#include "tests/support/fbx_test_writer.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunProgram;
using testsupport::TempDirectory;

const std::string kProgram = KORVEX_BINARY;
const std::string kInitFailed = korvex::messages::kImporterInitFailed;
const std::string kHyoCp932 = "\x95\x5C";  // 表 in code page 932
const std::string kHyoUtf8 = "\xE8\xA1\xA8";

// A binary FBX header that declares `version`, followed by an empty top level.
std::string BinaryHeader(std::uint32_t version) {
  std::string bytes("Kaydara FBX Binary  \0\x1A\0", 23);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(version >> (8 * i)));
  return bytes + std::string(13, '\0');
}

std::size_t CountEntries(const std::string& directory) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

// The status text of a failed initialisation; fails the test when the two lines are
// not there or anything but `rest` follows them.
std::string StatusText(const std::string& output, const std::string& rest = "") {
  const std::string prefix = kInitFailed + "Error returned: ";
  EXPECT_EQ(output.compare(0, prefix.size(), prefix), 0) << output;
  std::size_t end = output.find("\n\n", prefix.size());
  EXPECT_NE(end, std::string::npos) << output;
  if (end == std::string::npos) return "";
  EXPECT_EQ(output.substr(end + 2), rest);
  return output.substr(prefix.size(), end - prefix.size());
}

std::string VersionLines(const std::string& utf8Path, const std::string& fileVersion) {
  char sdk[256], file[1024];
  std::snprintf(sdk, sizeof sdk, korvex::messages::kSdkVersion, 7, 5, 0);
  std::snprintf(file, sizeof file, korvex::messages::kFileVersion, utf8Path.c_str(),
                fileVersion[0] - '0', fileVersion[2] - '0', fileVersion[4] - '0');
  return std::string(sdk) + file;
}

TEST(Run, WithoutAnArgumentPrintsTheUsageAndWritesNothing) {
  TempDirectory directory;
  auto result = RunProgram(kProgram, {}, directory.path());
  EXPECT_EQ(result.output, korvex::messages::kUsage);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(CountEntries(directory.path()), 0u);
}

TEST(Run, FilesThatCannotBeImportedGiveTheTwoFailureLinesAndNoFile) {
  TempDirectory directory;
  fs::create_directory(directory.path() + "/folder.fbx");
  testsupport::WriteFileBytes(directory.path() + "/empty.fbx", "");
  testsupport::WriteFileBytes(directory.path() + "/notes.fbx",
                              "These are my notes, not a scene.\n");
  testsupport::WriteFileBytes(directory.path() + "/model.obj",
                              "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  for (std::string name : {"missing.fbx", "folder.fbx", "empty.fbx", "notes.fbx", "model.obj"}) {
    auto result = RunProgram(kProgram, {name}, directory.path());
    EXPECT_FALSE(StatusText(result.output).empty()) << name;
    EXPECT_EQ(result.exitStatus, 0);
  }
  EXPECT_EQ(CountEntries(directory.path()), 4u);  // only the files the test made
}

TEST(Run, AnArgumentThatIsNotCodePage932IsReportedNotIgnored) {
  TempDirectory directory;
  auto result = RunProgram(kProgram, {"\x83\x20.fbx"}, directory.path());
  EXPECT_NE(StatusText(result.output).find("code page 932"), std::string::npos);
}

TEST(Run, UnsupportedVersionShowsBothVersionsAndTheResolvedFullPath) {
  TempDirectory directory;
  fs::create_directory(directory.path() + "/sub");
  testsupport::WriteFileBytes(directory.path() + "/sub/future.fbx", BinaryHeader(8000));
  auto result = RunProgram(kProgram, {"sub/../sub/./future.fbx"}, directory.path());
  std::string fullPath = fs::canonical(directory.path()).string() + "/sub/future.fbx";
  StatusText(result.output, VersionLines(fullPath, "8.0.0"));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(CountEntries(directory.path()), 1u);
}

// A small scene, and what korvex makes of it when run from a short path.
std::string SmallScene() {
  fbxtest::SceneDescription scene;
  scene.meshes.push_back({{0, 0, 0, 1, 0, 0, 0, 1, 0}, fbxtest::PolygonVertexIndex({{0, 1, 2}})});
  fbxtest::NodeDescription mesh{"Tri", fbxtest::Kind::Mesh};
  mesh.mesh = 0;
  scene.roots.push_back(mesh);
  return fbxtest::WriteScene(scene, fbxtest::Format::Binary7400);
}

std::string ExpectedLandShape() {
  TempDirectory directory;
  testsupport::WriteFileBytes(directory.path() + "/s.fbx", SmallScene());
  auto result = RunProgram(kProgram, {"s.fbx"}, directory.path());
  EXPECT_EQ(result.output, "");
  return testsupport::ReadFileBytes(directory.path() + "/s.landshape");
}

// The argument reaches the import whole, however long; a double-byte character counts
// as one wide character.
TEST(Run, TheWholeArgumentReachesTheImport) {
  TempDirectory directory;
  const std::string expected = ExpectedLandShape();
  std::string stemUtf8 = std::string(110, 'a'), stemCp932 = stemUtf8;
  for (int i = 0; i < 5; ++i) {
    stemUtf8 += kHyoUtf8;
    stemCp932 += kHyoCp932;
  }
  // 119 and 120 characters with ".fbx": both are opened and converted.
  for (const std::string& tail : {std::string(""), std::string("X")}) {
    testsupport::WriteFileBytes(directory.path() + "/" + stemUtf8 + tail + ".fbx", SmallScene());
    auto result = RunProgram(kProgram, {stemCp932 + tail + ".fbx", "ignored.fbx", "also-ignored"},
                             directory.path());
    EXPECT_EQ(result.output, "") << tail;
    EXPECT_EQ(result.exitStatus, 0);
    // The output is named after the argument's bytes.
    EXPECT_EQ(testsupport::ReadFileBytes(directory.path() + "/" + stemCp932 + tail + ".landshape"),
              expected)
        << tail;
  }
  // An argument whose first 119 characters name an existing file names another file,
  // which does not exist: nothing is converted in its place.
  fs::remove(directory.path() + "/" + stemCp932 + ".landshape");
  auto missing = RunProgram(kProgram, {stemCp932 + ".fbxY"}, directory.path());
  EXPECT_EQ(StatusText(missing.output), "Cannot open the file: it does not exist");
  EXPECT_FALSE(testsupport::FileExists(directory.path() + "/" + stemCp932 + ".landshape"));
}

// A working directory whose full path has exactly `length` characters.
std::string MakeDirectoryOfLength(const std::string& base, std::size_t length) {
  std::string path = fs::canonical(base).string();
  while (path.size() < length) {
    std::size_t part = std::min<std::size_t>(100, length - path.size() - 1);
    if (part == 0) part = 1;
    path.append("/").append(part, 'd');
    fs::create_directory(path);
  }
  EXPECT_EQ(path.size(), length);
  return path;
}

TEST(Run, FullPathsOf259CharactersAreOpenedAndLongerOnesAreRefused) {
  TempDirectory directory;
  // "/" + "v.fbx" is 6 characters after the directory.
  std::string fits = MakeDirectoryOfLength(directory.path(), 253);
  testsupport::WriteFileBytes(fits + "/v.fbx", BinaryHeader(8000));
  auto accepted = RunProgram(kProgram, {"v.fbx"}, fits);
  StatusText(accepted.output, VersionLines(fits + "/v.fbx", "8.0.0"));

  testsupport::WriteFileBytes(fits + "/vv.fbx", BinaryHeader(8000));
  auto refused = RunProgram(kProgram, {"vv.fbx"}, fits);
  EXPECT_EQ(StatusText(refused.output),
            "The full path is longer than 259 characters (260 characters)");
  EXPECT_EQ(refused.exitStatus, 0);
}

// A dropped file arrives as its full path, from wherever the program was started; the
// output goes to the current directory. Full paths of up to 259 characters are opened.
TEST(Run, ADroppedFileIsOpenedByItsFullPathOfUpTo259Characters) {
  TempDirectory current;
  const std::string expected = ExpectedLandShape();
  for (std::size_t length : {200u, 259u, 260u}) {
    TempDirectory directory;
    // "/" + "v.fbx" is 6 characters after the directory.
    const std::string folder = MakeDirectoryOfLength(directory.path(), length - 6);
    const std::string fullPath = folder + "/v.fbx";
    ASSERT_EQ(fullPath.size(), length);
    testsupport::WriteFileBytes(fullPath, SmallScene());
    auto result = RunProgram(kProgram, {fullPath}, current.path());
    EXPECT_EQ(result.exitStatus, 0);
    if (length <= 259) {
      EXPECT_EQ(result.output, "") << length;
      EXPECT_EQ(testsupport::ReadFileBytes(current.path() + "/v.landshape"), expected) << length;
    } else {
      EXPECT_EQ(StatusText(result.output),
                "The full path is longer than 259 characters (260 characters)");
      EXPECT_FALSE(testsupport::FileExists(current.path() + "/v.landshape"));
    }
    fs::remove(current.path() + "/v.landshape");
  }
}

// The UTF-8 form must fit in twice the full path's length plus 2 bytes. These paths
// lie at the root of the file system, so that the full path is exactly what is passed.
TEST(Run, TheUtf8FormOfTheFullPathMustFitItsRoom) {
  std::string directoryUtf8 = "/x";
  for (int i = 0; i < 6; ++i) directoryUtf8 += kHyoUtf8;
  std::error_code error;
  fs::create_directory(directoryUtf8, error);
  if (error) GTEST_SKIP() << "cannot create a directory at the root: " << error.message();
  struct RemoveAfterwards {
    std::string path;
    ~RemoveAfterwards() { fs::remove_all(path); }
  } cleanup{directoryUtf8};

  std::string directoryCp932 = "/x";
  for (int i = 0; i < 6; ++i) directoryCp932 += kHyoCp932;
  auto path = [&](int japaneseInName, bool utf8) {
    std::string name = utf8 ? directoryUtf8 : directoryCp932;
    name += "/";
    for (int i = 0; i < japaneseInName; ++i) name += utf8 ? kHyoUtf8 : kHyoCp932;
    return name + "y.fbx";
  };
  // 8 ASCII and 9 Japanese characters: 36 bytes in a room of 36.
  testsupport::WriteFileBytes(path(3, true), BinaryHeader(8000));
  auto fits = RunProgram(kProgram, {path(3, false)}, "/");
  StatusText(fits.output, VersionLines(path(3, true), "8.0.0"));
  // 8 ASCII and 12 Japanese characters: 45 bytes in a room of 42.
  testsupport::WriteFileBytes(path(6, true), BinaryHeader(8000));
  auto refused = RunProgram(kProgram, {path(6, false)}, "/");
  EXPECT_EQ(StatusText(refused.output),
            "The full path does not fit in its UTF-8 buffer (45 bytes, room for 42)");
}

}  // namespace
