// Clocks, memory figures and child processes for the benchmark driver (Linux only).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bench {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// This process's resident set now (VmRSS) and at its peak (VmHWM), in KiB; -1 if unknown.
long CurrentRssKib();
long PeakRssKib();
// Starts the peak over from the current resident set, so that one phase's peak can be
// told from what came before it. False where the kernel does not allow it.
bool ResetPeakRss();

struct ProcessFigures {
  double seconds = 0;   // wall time from fork to exit
  long peakRssKib = 0;  // the child's ru_maxrss
  int exitStatus = -1;  // -1 when it did not exit normally
  std::string output;   // its standard output and standard error
};

// Runs `program` with `arguments` in `directory`, as a user would, and waits for it.
ProcessFigures RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory);

}  // namespace bench
