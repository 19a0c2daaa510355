// An output file that cannot be written: korvex says so, leaves no file of its own behind
// (neither a truncated output nor its temporary file) and leaves an existing file as it was.
//
// The tests run as root on the build machines, and root ignores permission bits, so the
// faults are made with mounts (a read-only tmpfs, a tmpfs too small for the output), an
// immutable file and a directory in the output's place. Where the machine allows none of
// them, the test is skipped with the reason.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "converter/messages.h"
#include "tests/support/fbx_test_writer.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunProgram;
using testsupport::TempDirectory;

const std::string kProgram = KORVEX_BINARY;
const std::string kCannotWrite = korvex::messages::kCannotWriteOutput;

// A scene that converts without a message into about 290 KB: a null above a mesh of 4000
// quads (16000 corners, so one block).
std::string SceneBytes() {
  return fbxtest::WriteScene(fbxtest::GridScene(1, 4000, 7), fbxtest::Format::Binary7400);
}

// A tmpfs mounted on a new directory for the life of the object.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& where, unsigned long flags, const std::string& size)
      : path_(where) {
    fs::create_directory(path_);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", flags, ("size=" + size).c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The input lives outside the directory that korvex writes into.
struct InputOutside {
  TempDirectory directory;
  std::string input = directory.path() + "/scene.fbx";
  InputOutside() { testsupport::WriteFileBytes(input, SceneBytes()); }
};

TEST(OutputFaultTest, TheSceneConvertsWhereTheDirectoryIsWritable) {
  InputOutside setup;
  fs::create_directory(setup.directory.path() + "/out");
  auto result = RunProgram(kProgram, {setup.input}, setup.directory.path() + "/out");
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(Entries(setup.directory.path() + "/out"), std::vector<std::string>{"scene.landshape"});
  // Larger than the small tmpfs below, so that one cannot hold it.
  EXPECT_GT(fs::file_size(setup.directory.path() + "/out/scene.landshape"), 64u * 1024);
}

TEST(OutputFaultTest, AReadOnlyDirectoryGetsTheMessageAndNoFile) {
  InputOutside setup;
  TmpfsMount readOnly(setup.directory.path() + "/ro", MS_RDONLY, "64k");
  if (!readOnly.mounted()) {
    if (geteuid() == 0) GTEST_SKIP() << "cannot mount a read-only tmpfs: " << readOnly.error();
    // Without root, permission bits do the same.
    fs::permissions(readOnly.path(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  auto result = RunProgram(kProgram, {setup.input}, readOnly.path());
  EXPECT_EQ(result.output, kCannotWrite);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(Entries(readOnly.path()).empty());
}

TEST(OutputFaultTest, AFullDiskGetsTheMessageNoTruncatedFileAndKeepsAnExistingFile) {
  InputOutside setup;
  TmpfsMount small(setup.directory.path() + "/small", 0, "64k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs: " << small.error();
  for (bool existing : {false, true}) {
    const std::string output = small.path() + "/scene.landshape";
    const std::string before = "an older land-shape file";
    if (existing) testsupport::WriteFileBytes(output, before);
    auto result = RunProgram(kProgram, {setup.input}, small.path());
    EXPECT_EQ(result.output, kCannotWrite);
    EXPECT_EQ(result.exitStatus, 0);
    if (existing) {
      EXPECT_EQ(Entries(small.path()), std::vector<std::string>{"scene.landshape"});
      EXPECT_TRUE(testsupport::ReadFileBytes(output) == before);
    } else {
      EXPECT_TRUE(Entries(small.path()).empty());
    }
  }
}

// A directory of the output's name cannot be replaced by a file, whoever runs korvex.
TEST(OutputFaultTest, ADirectoryInTheOutputsPlaceIsLeftAlone) {
  InputOutside setup;
  const std::string out = setup.directory.path() + "/out";
  fs::create_directories(out + "/scene.landshape");
  testsupport::WriteFileBytes(out + "/scene.landshape/inside", "kept");
  auto result = RunProgram(kProgram, {setup.input}, out);
  EXPECT_EQ(result.output, kCannotWrite);
  EXPECT_EQ(Entries(out), std::vector<std::string>{"scene.landshape"});
  EXPECT_EQ(testsupport::ReadFileBytes(out + "/scene.landshape/inside"), "kept");
}

// An immutable file (chattr +i) cannot be replaced even by root.
TEST(OutputFaultTest, AnImmutableExistingFileIsLeftAlone) {
  InputOutside setup;
  const std::string out = setup.directory.path() + "/out";
  fs::create_directory(out);
  const std::string output = out + "/scene.landshape";
  testsupport::WriteFileBytes(output, "older");
  if (std::system(("chattr +i '" + output + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not available here";
  }
  auto result = RunProgram(kProgram, {setup.input}, out);
  std::system(("chattr -i '" + output + "'").c_str());
  EXPECT_EQ(result.output, kCannotWrite);
  EXPECT_EQ(Entries(out), std::vector<std::string>{"scene.landshape"});
  EXPECT_TRUE(testsupport::ReadFileBytes(output) == "older");
}

// A file without write permission stands for Windows' read-only attribute, which stops the
// replacement whoever runs the program.
TEST(OutputFaultTest, AReadOnlyExistingFileIsLeftAlone) {
  InputOutside setup;
  const std::string out = setup.directory.path() + "/out";
  fs::create_directory(out);
  const std::string output = out + "/scene.landshape";
  testsupport::WriteFileBytes(output, "older");
  fs::permissions(output, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto result = RunProgram(kProgram, {setup.input}, out);
  EXPECT_EQ(result.output, kCannotWrite);
  EXPECT_EQ(Entries(out), std::vector<std::string>{"scene.landshape"});
  EXPECT_TRUE(testsupport::ReadFileBytes(output) == "older");
}

}  // namespace
