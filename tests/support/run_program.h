// Runs korvex as a separate process, the way a user or a build machine does.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  std::string output;   // standard output, byte for byte
  int exitStatus = -1;  // -1 when the program did not exit normally (a crash)
  long peakRssKiB = 0;  // the child's peak resident set size (getrusage's ru_maxrss)
};

// Runs `program` with `arguments` (raw bytes, passed unchanged) in `workingDirectory`
// and captures its standard output and its peak memory use.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory);

// A new empty directory under the system's temporary directory, removed with its
// contents when the object goes.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

}  // namespace testsupport
