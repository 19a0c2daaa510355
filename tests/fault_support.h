// Shared by the fault tests: running korvex on bytes, and judging what a run left behind.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "converter/messages.h"
#include "converter/run.h"
#include "tests/support/run_program.h"

namespace faulttest {

inline const std::string kProgram = KORVEX_BINARY;

// What one run of korvex on one input file left: its console output and its output file.
struct Run {
  std::string output;
  int exitStatus = -1;
  bool wroteFile = false;
  std::string landShape;  // the output file's bytes when there is one
  long peakRssKiB = 0;
};

// Runs korvex as a process on `bytes` saved as in.fbx in `directory`, then removes both
// the input and the output so that the directory can be used again.
inline Run RunOnBytes(const std::string& bytes, const std::string& directory) {
  const std::string input = directory + "/in.fbx", output = directory + "/in.landshape";
  testsupport::WriteFileBytes(input, bytes);
  testsupport::ProgramResult result = testsupport::RunProgram(kProgram, {"in.fbx"}, directory);
  Run run{result.output, result.exitStatus, testsupport::FileExists(output), "", result.peakRssKiB};
  if (run.wroteFile) run.landShape = testsupport::ReadFileBytes(output);
  std::remove(input.c_str());
  std::remove(output.c_str());
  return run;
}

// True in the sanitizer builds, whose memory figures and address space are the sanitizers'.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// korvex's entry point run inside this process on in.fbx in the current directory, with
// standard output captured; `around` is told just before and just after the run.
inline std::string RunKorvexInProcess(int& exitStatus,
                                      const std::function<void(bool)>& around = {}) {
  std::fflush(stdout);
  const int savedStdout = dup(STDOUT_FILENO);
  std::FILE* captured = std::tmpfile();
  dup2(fileno(captured), STDOUT_FILENO);
  char program[] = "korvex", argument[] = "in.fbx";
  char* argv[] = {program, argument, nullptr};
  if (around) around(true);
  exitStatus = korvex::RunKorvex(2, argv);
  if (around) around(false);
  std::fflush(stdout);
  dup2(savedStdout, STDOUT_FILENO);
  close(savedStdout);
  std::rewind(captured);
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, captured)) > 0;)
    output.append(buffer, got);
  std::fclose(captured);
  return output;
}

// The same run inside this process, for sweeps of thousands of files: korvex's entry
// point with the working directory and standard output switched for the call.
inline Run RunInProcess(const std::string& bytes, const std::string& directory) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(directory);
  testsupport::WriteFileBytes("in.fbx", bytes);
  Run run;
  run.output = RunKorvexInProcess(run.exitStatus);
  run.wroteFile = testsupport::FileExists("in.landshape");
  if (run.wroteFile) run.landShape = testsupport::ReadFileBytes("in.landshape");
  std::remove("in.fbx");
  std::remove("in.landshape");
  std::filesystem::current_path(previous);
  return run;
}

inline std::int32_t ReadInt32(const std::string& bytes, std::size_t at) {
  std::int32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Checks the land-shape layout from end to end: the magic, N records of 84 bytes with a
// terminated name and links that point forward in pre-order, then exactly one mesh block
// per mesh record whose triangles name vertices of their own block, and nothing after the
// last block. A truncated or padded file fails here. Returns N.
inline std::int32_t ExpectWholeLandShape(const std::string& file) {
  EXPECT_GE(file.size(), 14u);
  if (file.size() < 14) return -1;
  EXPECT_EQ(file.substr(0, 10), "LAND_SHAPE");
  const std::int32_t n = ReadInt32(file, 10);
  EXPECT_GE(n, 0);
  if (n < 0 || file.size() < 14 + 84 * std::size_t(n)) {
    ADD_FAILURE() << "the file holds fewer than " << n << " records";
    return -1;
  }
  std::size_t meshes = 0;
  for (std::int32_t k = 0; k < n; ++k) {
    const std::size_t at = 14 + 84 * std::size_t(k);
    const std::int32_t meshFlag = ReadInt32(file, at);
    const std::string name = file.substr(at + 4, 32);
    const std::size_t end = name.find('\0');
    const std::int32_t next = ReadInt32(file, at + 36), child = ReadInt32(file, at + 40);
    if (meshFlag != 0 && meshFlag != 1)
      ADD_FAILURE() << "record " << k << " mesh flag " << meshFlag;
    if (end == std::string::npos || name.find_first_not_of('\0', end) != std::string::npos) {
      ADD_FAILURE() << "record " << k << " name is not terminated and zero-padded";
    }
    if (next != -1 && (next <= k || next >= n))
      ADD_FAILURE() << "record " << k << " next sibling " << next;
    if (child != -1 && (child <= k || child >= n))
      ADD_FAILURE() << "record " << k << " first child " << child;
    meshes += meshFlag == 1;
  }
  std::size_t at = 14 + 84 * std::size_t(n);
  for (std::size_t m = 0; m < meshes; ++m) {
    if (file.size() < at + 4) {
      ADD_FAILURE() << "mesh block " << m << " is missing";
      return n;
    }
    const std::int32_t v = ReadInt32(file, at);
    if (v < 0 || file.size() < at + 8 + 12 * std::size_t(v)) {
      ADD_FAILURE() << "mesh block " << m << " is cut in its vertices";
      return n;
    }
    at += 4 + 12 * std::size_t(v);
    const std::int32_t i = ReadInt32(file, at);
    if (i < 0 || i % 3 != 0 || file.size() < at + 4 + 2 * std::size_t(i)) {
      ADD_FAILURE() << "mesh block " << m << " has a bad index count " << i;
      return n;
    }
    for (std::int32_t k = 0; k < i; ++k) {
      std::uint16_t index;
      std::memcpy(&index, file.data() + at + 4 + 2 * k, 2);
      if (index >= v) {
        ADD_FAILURE() << "mesh block " << m << " index " << index << " of " << v << " vertices";
        return n;
      }
    }
    at += 4 + 2 * std::size_t(i);
  }
  EXPECT_EQ(at, file.size()) << "bytes after the last mesh block";
  return n;
}

// A refused file: the two failure lines with a status text, and for a version the reader
// does not take, the two version lines after them; no output file; exit status 0.
inline void ExpectRefused(const Run& run, const std::string& what) {
  const std::string prefix =
      std::string(korvex::messages::kImporterInitFailed) + "Error returned: ";
  EXPECT_EQ(run.exitStatus, 0) << what;
  EXPECT_FALSE(run.wroteFile) << what;
  ASSERT_EQ(run.output.compare(0, prefix.size(), prefix), 0) << what << ": " << run.output;
  const std::size_t end = run.output.find("\n\n", prefix.size());
  ASSERT_NE(end, std::string::npos) << what;
  EXPECT_GT(end, prefix.size()) << what << ": empty status text";
  const std::string rest = run.output.substr(end + 2);
  const std::string sdkLine(korvex::messages::kSdkVersion, 12);  // up to the first %
  EXPECT_TRUE(rest.empty() || rest.compare(0, sdkLine.size(), sdkLine) == 0)
      << what << ": " << rest;
}

// A file that is either read, giving a whole land-shape file, or refused as above.
inline void ExpectConvertedOrRefused(const Run& run, const std::string& what) {
  EXPECT_EQ(run.exitStatus, 0) << what;
  if (run.wroteFile) {
    SCOPED_TRACE(what);
    ExpectWholeLandShape(run.landShape);
    EXPECT_EQ(run.output.find(korvex::messages::kImporterInitFailed), std::string::npos) << what;
  } else {
    ExpectRefused(run, what);
  }
}

// The zlib stream of `size` zero bytes, made without holding them all in memory.
inline std::string ZlibOfZeros(std::size_t size) {
  z_stream stream{};
  deflateInit(&stream, Z_BEST_COMPRESSION);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::string buffer(1 << 16, '\0');
  std::size_t left = size;
  int flush;
  do {
    const std::size_t part = std::min(left, zeros.size());
    left -= part;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(part);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return out;
}

}  // namespace faulttest
