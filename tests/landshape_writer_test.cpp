#include "converter/landshape_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "converter/messages.h"
#include "converter/output_name.h"
#include "tests/support/run_program.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Bytes from hexadecimal pairs separated by spaces: "4C 41 4E".
std::string Hex(const std::string& pairs) {
  std::istringstream in(pairs);
  std::string bytes, pair;
  while (in >> pair) bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
  return bytes;
}

std::string Name(char letter) { return std::string(1, letter) + std::string(31, '\0'); }

// Runs a test in a directory of its own, the current directory being where the writer
// puts its file.
class InTemporaryDirectory : public testing::Test {
 protected:
  InTemporaryDirectory() : previous_(fs::current_path()) { fs::current_path(directory_.path()); }
  ~InTemporaryDirectory() override { fs::current_path(previous_); }

  static std::size_t EntryCount() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("."), fs::directory_iterator()));
  }

  // Writes the file for `root`, returning what went to standard output.
  static std::string Write(NodeRecord& root, const char* argument) {
    testing::internal::CaptureStdout();
    WriteLandShapeFile(root, argument);
    return testing::internal::GetCapturedStdout();
  }

 private:
  testsupport::TempDirectory directory_;
  fs::path previous_;
};

void IdentityTransform(NodeRecord& record) {
  record.rotation[3] = 1;
  record.scale[0] = record.scale[1] = record.scale[2] = 1;
}

// A (null) -> B (mesh: one triangle (0,0,0), (1,0,0), (0,0,1)).
void BuildWorkedTree(NodeRecord& root) {
  root.AllocateChildren(1);
  NodeRecord& a = root.children[0];
  a.attributeType = 1;
  a.name[0] = 'A';
  IdentityTransform(a);
  a.AllocateChildren(1);
  NodeRecord& b = a.children[0];
  b.attributeType = 4;
  b.name[0] = 'B';
  IdentityTransform(b);
  b.vertexCount = 3;
  b.vertices.reset(new float[9]{0, 0, 0, 1, 0, 0, 0, 0, 1});
  b.indexCount = 3;
  b.indices.reset(new std::uint16_t[3]{0, 1, 2});
}

std::string WorkedFile() {
  const std::string identity =
      std::string(24, '\0') + Hex("00 00 80 3F  00 00 80 3F 00 00 80 3F 00 00 80 3F");
  return Hex("4C 41 4E 44 5F 53 48 41 50 45  02 00 00 00") + Hex("00 00 00 00") + Name('A') +
         Hex("FF FF FF FF  01 00 00 00") + identity + Hex("01 00 00 00") + Name('B') +
         Hex("FF FF FF FF  FF FF FF FF") + identity + Hex("03 00 00 00") + std::string(12, '\0') +
         Hex("00 00 80 3F 00 00 00 00 00 00 00 00") + Hex("00 00 00 00 00 00 00 00 00 00 80 3F") +
         Hex("03 00 00 00  00 00 01 00 02 00");
}

TEST(OutputFileNameTest, NamePartOfTheArgument) {
  const struct {
    const char* argument;
    const char* name;
  } cases[] = {
      {"C:\\models\\field.fbx", "field.landshape"},
      {"scene.old.fbx", "scene.old.landshape"},
      {"scene", "scene.landshape"},
      {"my.dir\\scene", "scene.landshape"},
      {".fbx", ".landshape"},
      {"C:scene.fbx", "scene.landshape"},
      {"a/b/scene.fbx", "scene.landshape"},
      {"", ".landshape"},
      // Double-byte characters whose second byte is 0x5C: 表 95 5C, ソ 83 5C.
      {"\x95\x5C.fbx", "\x95\x5C.landshape"},
      {"\x83\x5C\x81[\x83X.fbx", "\x83\x5C\x81[\x83X.landshape"},  // ソース
      {"C:\\\x95\x5C\\\x83\x5C.fbx", "\x83\x5C.landshape"},
      {"dir\\\x95\x5C.\x95\x5C", "\x95\x5C.landshape"},
      {"\x95\x5C", "\x95\x5C.landshape"},
      // A lead byte at the very end takes nothing with it.
      {"a\\b\x95", "b\x95.landshape"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> name = OutputFileName(c.argument);
    ASSERT_TRUE(name.has_value()) << c.argument;
    EXPECT_EQ(*name, c.name) << c.argument;
  }
}

TEST(OutputFileNameTest, NamePartOfMoreThan249BytesIsRefused) {
  const std::string fits = "dir/" + std::string(249, 'n') + ".fbx";
  ASSERT_TRUE(OutputFileName(fits.c_str()).has_value());
  EXPECT_EQ(OutputFileName(fits.c_str())->size(), 259u);
  const std::string tooLong = "dir/" + std::string(250, 'n') + ".fbx";
  EXPECT_FALSE(OutputFileName(tooLong.c_str()).has_value());
}

TEST_F(InTemporaryDirectory, WorkedFileByteForByte) {
  NodeRecord root;
  BuildWorkedTree(root);
  EXPECT_EQ(Write(root, "some/where/worked.fbx"), "");
  const std::string file = ReadFileBytes("worked.landshape");
  EXPECT_EQ(file.size(), 232u);
  EXPECT_EQ(file, WorkedFile());
  EXPECT_EQ(EntryCount(), 1u);  // no temporary file left behind
  EXPECT_EQ(root.exportIndex, -1);
  EXPECT_EQ(root.firstChild, -1);
}

TEST_F(InTemporaryDirectory, RootWithoutChildrenGivesTheHeaderAlone) {
  NodeRecord root;
  root.AllocateChildren(0);
  Write(root, "empty.fbx");
  EXPECT_EQ(ReadFileBytes("empty.landshape"), Hex("4C 41 4E 44 5F 53 48 41 50 45  00 00 00 00"));
}

// Kinds 1 and 3 have no mesh block; a mesh without geometry has one of two zero counts;
// a record of another kind is absent while its exported child is written.
TEST_F(InTemporaryDirectory, MeshBlocksOnlyForMeshRecords) {
  NodeRecord root;
  root.AllocateChildren(3);
  root.children[0].attributeType = 3;
  root.children[1].attributeType = 7;
  root.children[1].AllocateChildren(1);
  root.children[1].children[0].attributeType = 4;
  root.children[2].attributeType = 1;
  Write(root, "kinds.fbx");
  const std::string file = ReadFileBytes("kinds.landshape");
  ASSERT_EQ(file.size(), 14u + 3 * 84 + 8);
  EXPECT_EQ(file.substr(10, 4), Hex("03 00 00 00"));
  EXPECT_EQ(file.substr(14, 4), Hex("00 00 00 00"));            // skeleton
  EXPECT_EQ(file.substr(14 + 84, 4), Hex("01 00 00 00"));       // the mesh below the camera
  EXPECT_EQ(file.substr(14 + 168, 4), Hex("00 00 00 00"));      // null
  EXPECT_EQ(file.substr(14 + 36, 4), Hex("02 00 00 00"));       // skeleton's next: the null
  EXPECT_EQ(file.substr(14 + 84 + 36, 4), Hex("FF FF FF FF"));  // only child of the camera
  EXPECT_EQ(file.substr(14 + 3 * 84), std::string(8, '\0'));
}

TEST_F(InTemporaryDirectory, ExistingLongerFileHoldsOnlyTheNewBytes) {
  WriteFileBytes("worked.landshape", std::string(5000, 'x'));
  NodeRecord root;
  BuildWorkedTree(root);
  Write(root, "worked.fbx");
  EXPECT_EQ(ReadFileBytes("worked.landshape"), WorkedFile());
}

TEST_F(InTemporaryDirectory, TooLongNamePartWritesNothing) {
  NodeRecord root;
  BuildWorkedTree(root);
  const std::string argument = std::string(250, 'n') + ".fbx";
  EXPECT_EQ(Write(root, argument.c_str()), messages::kCannotWriteOutput);
  EXPECT_EQ(EntryCount(), 0u);
}

std::string TemporaryName() { return "~korvex" + std::to_string(getpid()) + ".tmp"; }

// The temporary file cannot be made (a directory holds its name): the old file stays.
TEST_F(InTemporaryDirectory, FileThatCannotBeCreatedLeavesTheOldOne) {
  WriteFileBytes("worked.landshape", "old");
  fs::create_directory(TemporaryName());
  WriteFileBytes(TemporaryName() + "/keep", "");
  NodeRecord root;
  BuildWorkedTree(root);
  EXPECT_EQ(Write(root, "worked.fbx"), messages::kCannotWriteOutput);
  EXPECT_EQ(ReadFileBytes("worked.landshape"), "old");
  EXPECT_TRUE(FileExists(TemporaryName() + "/keep"));
}

// The output name cannot take the finished file (a directory holds it): the temporary
// file goes, and nothing else changes.
TEST_F(InTemporaryDirectory, FileThatCannotBeRenamedIsRemoved) {
  fs::create_directory("worked.landshape");
  WriteFileBytes("worked.landshape/keep", "");
  NodeRecord root;
  BuildWorkedTree(root);
  EXPECT_EQ(Write(root, "worked.fbx"), messages::kCannotWriteOutput);
  EXPECT_TRUE(FileExists("worked.landshape/keep"));
  EXPECT_EQ(EntryCount(), 1u);
}

// A write that fails part way (as on a full disk): simulated with a file-size limit, which
// holds for every user. The old file stays and no partial file is left.
TEST_F(InTemporaryDirectory, FailedWriteLeavesTheOldFileUntouched) {
  WriteFileBytes("big.landshape", "old");
  NodeRecord root;
  root.AllocateChildren(1);
  NodeRecord& mesh = root.children[0];
  mesh.attributeType = 4;
  mesh.vertexCount = 30000;
  mesh.vertices.reset(new float[90000]());

  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = previous;
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string output = Write(root, "big.fbx");
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(output, messages::kCannotWriteOutput);
  EXPECT_EQ(ReadFileBytes("big.landshape"), "old");
  EXPECT_EQ(EntryCount(), 1u);
}

}  // namespace
}  // namespace korvex
