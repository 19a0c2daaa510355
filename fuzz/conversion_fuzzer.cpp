// Fuzzes the whole conversion exactly as the program runs it: korvex's run function on the
// input, which writes its land-shape file into a scratch directory. Whatever file a run
// leaves must be whole: every record, link, mesh block and index inside the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "converter/run.h"
#include "fuzz/memory_file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::int32_t ReadInt32(const std::string& file, std::size_t at) {
  std::int32_t value;
  std::memcpy(&value, file.data() + at, sizeof value);
  return value;
}

// The header and the 84-byte node records; returns the number of mesh records.
std::size_t CheckNodeRecords(const std::string& file, std::int32_t count) {
  std::size_t meshes = 0;
  for (std::int32_t k = 0; k < count; ++k) {
    const std::size_t at = 14 + 84 * std::size_t(k);
    const std::int32_t meshFlag = ReadInt32(file, at);
    const std::int32_t next = ReadInt32(file, at + 36), child = ReadInt32(file, at + 40);
    Check(meshFlag == 0 || meshFlag == 1);
    Check(std::memchr(file.data() + at + 4, '\0', 32) != nullptr);
    Check(next == -1 || (next > k && next < count));
    // Pre-order: both follow the record. A first child need not come next: exported
    // records below a child of another kind come first, linked from none but siblings.
    Check(child == -1 || (child > k && child < count));
    meshes += static_cast<std::size_t>(meshFlag);
  }
  return meshes;
}

// A land-shape file as the writer lays it out, ending exactly after the last mesh block.
void CheckLandShape(const std::string& file) {
  Check(file.size() >= 14 && file.compare(0, 10, "LAND_SHAPE") == 0);
  const std::int32_t count = ReadInt32(file, 10);
  Check(count >= 0 && file.size() >= 14 + 84 * std::size_t(count));
  const std::size_t meshes = CheckNodeRecords(file, count);
  std::size_t at = 14 + 84 * std::size_t(count);
  for (std::size_t m = 0; m < meshes; ++m) {
    Check(file.size() >= at + 4);
    const std::int32_t vertices = ReadInt32(file, at);
    Check(vertices >= 0 && vertices <= 65536 && file.size() >= at + 8 + 12 * std::size_t(vertices));
    at += 4 + 12 * std::size_t(vertices);
    const std::int32_t indices = ReadInt32(file, at);
    Check(indices >= 0 && indices % 3 == 0 && file.size() >= at + 4 + 2 * std::size_t(indices));
    at += 4;
    for (std::int32_t i = 0; i < indices; ++i, at += 2) {
      std::uint16_t index;
      std::memcpy(&index, file.data() + at, sizeof index);
      Check(index < vertices);
    }
  }
  Check(at == file.size());
}

// The output name korvex gives `inputPath`: its file name without the extension.
std::string OutputName(const std::string& inputPath) {
  return inputPath.substr(inputPath.rfind('/') + 1) + ".landshape";
}

// The run writes into the current directory: it gets a scratch directory of its own, and
// the fuzzer's own directory back before libFuzzer reads its next input by a relative path.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string path = (std::filesystem::temp_directory_path() / "korvex-fuzz-XXXXXX").string();
    if (mkdtemp(path.data()) == nullptr) std::abort();
    path_ = path;
  }
  ~ScratchDirectory() { rmdir(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The run prints its messages; the fuzzer's own report goes to stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchDirectory scratch;
  korvexfuzz::MemoryFile input(data, size);
  std::string path = input.path();
  char program[] = "korvex";
  char* argv[] = {program, path.data(), nullptr};
  const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Check(home >= 0 && chdir(scratch.path().c_str()) == 0);
  Check(korvex::RunKorvex(2, argv) == 0);
  const std::string output = OutputName(path);
  std::ifstream written(output, std::ios::binary);
  if (written) {
    CheckLandShape(std::string(std::istreambuf_iterator<char>(written), {}));
    std::remove(output.c_str());
  }
  Check(fchdir(home) == 0);
  close(home);
  return 0;
}
