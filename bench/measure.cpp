/*
 * Reads this process's memory figures from /proc/self/status and runs a child program while timing
 * it. CurrentRssKib and PeakRssKib each look up one status field; ResetPeakRss writes to
 * clear_refs so that a later PeakRssKib covers only what follows. RunProcess forks, routes the
 * child's standard output and error into one pipe, drains it, then reaps the child with wait4 to
 * get its ru_maxrss.
 */
#include "bench/measure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bench {
namespace {

long StatusFieldKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    // The colon check keeps a field from matching a longer name with the same prefix; strtol skips
    // the spaces before the number.
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
      return std::strtol(line.c_str() + length + 1, nullptr, 10);
  }
  return -1;
}

}  // namespace

long CurrentRssKib() { return StatusFieldKib("VmRSS"); }
long PeakRssKib() { return StatusFieldKib("VmHWM"); }

bool ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

ProcessFigures RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory) {
  ProcessFigures figures;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return figures;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  Stopwatch clock;
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    if (chdir(directory.c_str()) != 0) _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Closing the parent's write end lets read see end of file once the child's copies close;
  // draining before wait4 keeps a chatty child from blocking on a full pipe.
  close(pipeEnds[1]);
  if (child < 0) {
    close(pipeEnds[0]);
    return figures;
  }
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) figures.output.append(buffer, got);
  close(pipeEnds[0]);

  int status = 0;
  struct rusage usage {};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  figures.seconds = clock.seconds();
  figures.peakRssKib = usage.ru_maxrss;
  figures.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return figures;
}

}  // namespace bench
