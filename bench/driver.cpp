// The benchmark driver: times one conversion phase by phase inside this process, runs the
// program itself as a user does, measures the floor of the same file, loads it with Assimp,
// and prints figures and ratios. It never fails on a slow machine: it only reports.
//
//   korvex_bench FILE [--runs N] [--assimp-runs N] [--korvex PATH] [--assimp PATH|none]
//
// Every contender runs on a warm page cache: the file is read once before anything is timed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/floor.h"
#include "bench/measure.h"
#include "converter/output_name.h"
#include "converter/run.h"
#include "fbx/fbxsdk.h"
#include "fbx/import_stats.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kMinWriteRuns = 6;

struct Settings {
  std::string file;  // absolute
  int runs = 3;
  int assimpRuns = 3;
  std::string korvex = KORVEX_BINARY;
#ifdef ASSIMP_LOAD_BINARY
  std::string assimp = ASSIMP_LOAD_BINARY;
#else
  std::string assimp = "none";
#endif
};

struct PhaseFigures {
  const char* name;
  double seconds;
  long rssKib;  // resident set at the end of the phase
};

struct InProcessFigures {
  std::vector<PhaseFigures> phases;
  long peakKib = -1;
  bool peakIsOwn = false;  // the peak was reset before the conversion
  std::uint64_t outputBytes = 0;
  bool ok = false;
};

struct FloorFigures {
  double walk = 0, inflateLibdeflate = 0, inflateZlib = 0, inflateThreads = 0, write = 0,
         touchFile = 0;
  double freshPages = 0, freshHugePages = 0;  // first touch of output-sized memory
  bench::NeededArrays needed;
  bool ok = false;
  std::string error;
  double total() const { return walk + inflateLibdeflate + write; }
};

struct ProcessRuns {
  double bestSeconds = 0;
  double medianSeconds = 0;  // the middle run (the slower of the two middle ones)
  long peakKib = 0;
  int runs = 0;
  std::string lastOutput;
  bool ok = false;
};

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::uint64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// SettleWrites: before anything timed that writes, the driver calls sync() (untimed), so
// that the hundreds of MB that the previous run left dirty are not flushed during the next
// one. No timed write includes an fsync of its own: the figures are the cost of handing the
// bytes to the system, which is what the program does.

// Reads the file once so that no contender pays for the disk.
void WarmPageCache(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
  }
}

// The FBX layer's own counters, printed after the walk and before the manager goes: the
// layer alone knows how long it spent inflating (and on how many threads).
void PrintLayerCounters(const fbx::FbxManager* manager) {
  const fbx::ImportStats* stats = fbx::GetImportStats(manager);
  if (!stats) return;
  std::printf(
      "  FBX layer: parse %.3f s; mesh check %.3f s wall on %u threads, inflating %.3f s "
      "summed (%llu arrays, %.1f MB stored -> %.1f MB); kept %.1f MB decoded; file %s\n",
      stats->parseSeconds, stats->checkSeconds, stats->checkThreads, stats->inflateSeconds,
      static_cast<unsigned long long>(stats->arraysInflated), stats->storedBytes / 1e6,
      stats->inflatedBytes / 1e6, stats->keptBytes / 1e6,
      stats->fileReleased ? "closed after load" : "kept open");
}

// Times each stage of a run as it ends, and prints the FBX layer's own counters after the
// walk, while the manager still lives.
class StageClock : public korvex::RunObserver {
 public:
  explicit StageClock(InProcessFigures& figures) : figures_(figures) {}

  void StageEnded(korvex::RunStage stage, const fbx::FbxManager* manager) override {
    static constexpr const char* kNames[] = {"import (Initialize + Import)",
                                             "walk + mesh conversion", "destroy scene", "write"};
    figures_.phases.push_back(
        {kNames[static_cast<int>(stage)], clock_.seconds(), bench::CurrentRssKib()});
    if (stage == korvex::RunStage::kWalk) PrintLayerCounters(manager);
    clock_ = bench::Stopwatch();  // the printing above is not the next stage's
  }

 private:
  InProcessFigures& figures_;
  bench::Stopwatch clock_;
};

// The conversion as the program runs it: korvex's own run function, timed stage by stage.
// The inflate time is inside "import" or "walk", wherever the FBX layer does it; only the
// layer can tell it apart (see PrintLayerCounters).
InProcessFigures ConvertInProcess(const Settings& settings) {
  InProcessFigures figures;
  sync();  // see SettleWrites
  figures.peakIsOwn = bench::ResetPeakRss();
  StageClock clock(figures);
  std::string argument = settings.file;
  char program[] = "korvex";
  char* argv[] = {program, argument.data(), nullptr};
  korvex::RunKorvex(2, argv, &clock);
  figures.peakKib = bench::PeakRssKib();

  std::optional<std::string> output = korvex::OutputFileName(settings.file.c_str());
  if (output) {
    figures.outputBytes = FileSize(*output);
    std::remove(output->c_str());
  }
  figures.ok = figures.outputBytes > 0 && figures.phases.size() == 4;
  return figures;
}

unsigned ThreadCount() { return std::max(1u, std::thread::hardware_concurrency()); }

FloorFigures MeasureFloor(const Settings& settings, std::uint64_t outputBytes) {
  FloorFigures floor;
  for (int run = 0; run < settings.runs; ++run) {
    // A fresh map each run, so every run pays for the page faults of what it reads.
    bench::MappedFile file;
    if (!file.open(settings.file)) {
      floor.error = "cannot map the file";
      return floor;
    }
    bench::NeededArrays needed;
    bench::Stopwatch walkClock;
    if (!bench::FindNeededArrays(file.data(), file.size(), needed, floor.error)) return floor;
    double walk = walkClock.seconds();
    bool inflated = false;
    double libdeflate = bench::InflateAll(needed, bench::InflateLibrary::kLibdeflate, inflated);
    if (!inflated) {
      floor.error = "an array did not inflate";
      return floor;
    }
    double zlib = bench::InflateAll(needed, bench::InflateLibrary::kZlib, inflated);
    double threads = bench::InflateAllInParallel(needed, ThreadCount(), inflated);
    bool first = run == 0;
    floor.walk = first ? walk : std::min(floor.walk, walk);
    floor.inflateLibdeflate = first ? libdeflate : std::min(floor.inflateLibdeflate, libdeflate);
    floor.inflateZlib = first ? zlib : std::min(floor.inflateZlib, zlib);
    floor.inflateThreads = first ? threads : std::min(floor.inflateThreads, threads);
    if (first) floor.needed = std::move(needed);
  }
  // The first big writes after large files were removed are slow for a while (the file
  // system still frees and discards their blocks); a few more runs find the settled cost.
  std::string scratch = DirectoryOf(settings.file) + "/korvex_bench_write.tmp";
  int writeRuns = std::max(settings.runs, kMinWriteRuns);
  for (int run = 0; run < writeRuns; ++run) {
    sync();  // see SettleWrites
    double write = bench::WriteBytes(scratch, outputBytes);
    floor.write = run == 0 ? write : std::min(floor.write, write);
  }
  bench::MappedFile file;
  if (file.open(settings.file)) floor.touchFile = bench::TouchPages(file);
  for (int run = 0; run < settings.runs; ++run) {
    double small = bench::TouchFreshMemory(outputBytes, false);
    double huge = bench::TouchFreshMemory(outputBytes, true);
    floor.freshPages = run == 0 ? small : std::min(floor.freshPages, small);
    floor.freshHugePages = run == 0 ? huge : std::min(floor.freshHugePages, huge);
  }
  floor.ok = floor.write >= 0;
  return floor;
}

// Runs `program` once untimed, then `runs` times timed. With `removeFirst`, that file is
// removed before each run, outside the timing.
//
// The untimed run matters on a virtual machine whose balloon hands free memory back to
// the host: there the first run after other work (generating the file, say) finds its
// fresh memory cold and pays for it (see bench/README.md, "Fresh memory on this machine").
ProcessRuns RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& directory, int runs,
                       const std::string& removeFirst = "") {
  ProcessRuns result;
  std::vector<double> seconds;
  bench::RunProcess(program, arguments, directory);
  for (int run = 0; run < runs; ++run) {
    if (!removeFirst.empty()) std::remove(removeFirst.c_str());
    sync();  // see SettleWrites
    bench::ProcessFigures figures = bench::RunProcess(program, arguments, directory);
    result.lastOutput = figures.output;
    if (figures.exitStatus != 0) return result;
    seconds.push_back(figures.seconds);
    result.peakKib = std::max(result.peakKib, figures.peakRssKib);
    ++result.runs;
  }
  if (seconds.empty()) return result;
  std::sort(seconds.begin(), seconds.end());
  result.bestSeconds = seconds.front();
  result.medianSeconds = seconds[seconds.size() / 2];
  result.ok = true;
  return result;
}

double ReadField(const std::string& text, const char* key) {
  std::size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + std::strlen(key));
}

void PrintInProcess(const InProcessFigures& figures, double inputMB) {
  std::printf("\nin-process conversion (the stages of korvex's run function)\n");
  double total = 0;
  for (const PhaseFigures& phase : figures.phases) {
    total += phase.seconds;
    std::printf("  %-26s %8.3f s   RSS after %8.1f MiB\n", phase.name, phase.seconds,
                phase.rssKib / 1024.0);
  }
  std::printf("  %-26s %8.3f s   %.0f MB/s of input\n", "total", total,
              total > 0 ? inputMB / total : 0);
  std::printf("  peak RSS (VmHWM%s)       %8.1f MiB\n",
              figures.peakIsOwn ? ", reset before the run" : ", whole driver",
              figures.peakKib / 1024.0);
}

void PrintFloor(const FloorFigures& floor, std::uint64_t outputBytes) {
  std::printf("\nfloor (best of the runs; each run maps the file afresh)\n");
  std::printf("  needed arrays: %d geometries, %zu arrays, %.1f MB stored -> %.1f MB inflated\n",
              floor.needed.geometries, floor.needed.arrays.size(), floor.needed.storedBytes / 1e6,
              floor.needed.inflatedBytes / 1e6);
  std::printf("  %-34s %8.3f s\n", "walk the records to the arrays", floor.walk);
  std::printf("  %-34s %8.3f s\n", "inflate (libdeflate)", floor.inflateLibdeflate);
  std::printf("  %-34s %8.3f s   (reference, not in the floor)\n", "inflate (zlib)",
              floor.inflateZlib);
  std::printf("  %-34s %8.3f s   (reference, not in the floor)\n",
              ("inflate (libdeflate, " + std::to_string(ThreadCount()) + " threads)").c_str(),
              floor.inflateThreads);
  std::printf("  write %-28s %8.3f s   (no fsync)\n",
              (std::to_string(outputBytes / 1000000) + " MB of output").c_str(), floor.write);
  std::printf("  %-34s %8.3f s\n", "floor = walk + libdeflate + write", floor.total());
  std::printf("  for reference, not in the floor:\n");
  std::printf("    touch every page of the mapped file %8.4f s\n", floor.touchFile);
  std::printf(
      "    first touch of output-sized fresh memory: %.3f s with 4 KiB pages, %.3f s with "
      "huge pages\n",
      floor.freshPages, floor.freshHugePages);
}

bool ParseArguments(int argc, char** argv, Settings& settings) {
  if (argc < 2) return false;
  char* absolute = realpath(argv[1], nullptr);
  if (!absolute) return false;
  settings.file = absolute;
  std::free(absolute);
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--runs")
      settings.runs = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--assimp-runs")
      settings.assimpRuns = std::max(0, std::atoi(argv[i + 1]));
    else if (option == "--korvex")
      settings.korvex = argv[i + 1];
    else if (option == "--assimp")
      settings.assimp = argv[i + 1];
    else
      return false;
  }
  return argc % 2 == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseArguments(argc, argv, settings)) {
    std::fputs(
        "usage: korvex_bench FILE [--runs N] [--assimp-runs N] [--korvex PATH] "
        "[--assimp PATH|none]\n",
        stderr);
    return 2;
  }
  std::uint64_t inputBytes = FileSize(settings.file);
  double inputMB = inputBytes / 1e6;
  std::string directory = DirectoryOf(settings.file);
  // The in-process conversion writes beside the input, as the program does when run there.
  if (chdir(directory.c_str()) != 0) return 1;
  WarmPageCache(settings.file);

  std::FILE* probe = std::fopen(settings.file.c_str(), "rb");
  char magic[27] = {};
  bool binary = probe && std::fread(magic, 1, sizeof magic, probe) == sizeof magic &&
                bench::IsBinaryFbx(reinterpret_cast<const unsigned char*>(magic), sizeof magic);
  if (probe) std::fclose(probe);
  std::printf("file %s: %.1f MB (%.1f MiB), %s\n", settings.file.c_str(), inputMB,
              inputBytes / kMiB, binary ? "binary" : "ASCII");
  // Other work on the machine shows in every figure; say how busy it was.
  std::ifstream loadFile("/proc/loadavg");
  std::string load;
  std::getline(loadFile, load);
  std::printf("load average at the start: %s\n", load.c_str());

  InProcessFigures inProcess = ConvertInProcess(settings);
  PrintInProcess(inProcess, inputMB);
  std::uint64_t outputBytes = inProcess.outputBytes;

  // Replacing an output of the same size adds the system's work of freeing the old file's
  // pages and blocks (about 0.15 s for 246 MB on the machine of bench/README.md). The
  // targets are taken on runs into a new file; the replacing runs are shown beside them.
  std::string output = directory + "/" + korvex::OutputFileName(settings.file.c_str()).value_or("");
  ProcessRuns korvex =
      RunProgram(settings.korvex, {settings.file}, directory, settings.runs, output);
  if (outputBytes == 0) outputBytes = FileSize(output);
  ProcessRuns replacing = RunProgram(settings.korvex, {settings.file}, directory, settings.runs);
  std::remove(output.c_str());
  std::printf("\nkorvex as a process (%s, best of %d, each run writing a new file)\n",
              settings.korvex.c_str(), korvex.runs);
  if (korvex.ok) {
    std::printf("  wall %.3f s, %.0f MB/s of input, peak RSS %.1f MiB, output %.1f MB\n",
                korvex.bestSeconds, inputMB / korvex.bestSeconds, korvex.peakKib / 1024.0,
                outputBytes / 1e6);
    std::printf("  median of the runs %.3f s\n", korvex.medianSeconds);
    if (replacing.ok) {
      std::printf("  replacing the previous output instead: best %.3f s, median %.3f s\n",
                  replacing.bestSeconds, replacing.medianSeconds);
    }
  } else {
    std::printf("  failed:\n%s\n", korvex.lastOutput.c_str());
  }

  FloorFigures floor;
  if (binary) {
    floor = MeasureFloor(settings, outputBytes);
    if (floor.ok)
      PrintFloor(floor, outputBytes);
    else
      std::printf("\nfloor: not measured (%s)\n", floor.error.c_str());
  }

  ProcessRuns assimp;
  if (settings.assimp != "none" && settings.assimpRuns > 0) {
    assimp = RunProgram(settings.assimp, {settings.file}, directory, settings.assimpRuns);
    std::printf("\nAssimp ReadFile, no flags (%s, best of %d)\n", settings.assimp.c_str(),
                assimp.runs);
    if (assimp.ok) {
      std::printf("  wall %.3f s (ReadFile alone, last run: %.3f s), peak RSS %.1f MiB\n",
                  assimp.bestSeconds, ReadField(assimp.lastOutput, "seconds="),
                  assimp.peakKib / 1024.0);
      std::printf("  median of the runs %.3f s\n", assimp.medianSeconds);
    } else {
      std::printf("  failed:\n%s\n", assimp.lastOutput.c_str());
    }
  }

  if (floor.ok && inProcess.ok) {
    double total = 0;
    for (const PhaseFigures& phase : inProcess.phases) total += phase.seconds;
    std::printf("\nbeyond the floor (by difference; only the layer can split its own time)\n");
    std::printf(
        "  in-process total %.3f s = floor %.3f s + %.3f s of other work "
        "(parsing, object model, decoding, conversion, any repeated inflate)\n",
        total, floor.total(), total - floor.total());
  }

  // The ratios the targets are stated in, all from this one run on this machine.
  std::printf("\nratios\n");
  double conversion = korvex.ok ? korvex.bestSeconds : 0;
  double peakRatio = korvex.ok ? korvex.peakKib * 1024.0 / double(inputBytes + outputBytes) : 0;
  double floorRatio = floor.ok && conversion > 0 ? conversion / floor.total() : 0;
  double assimpRatio = assimp.ok && conversion > 0 ? assimp.bestSeconds / conversion : 0;
  if (floorRatio > 0)
    std::printf("  korvex / floor            %6.2f   (target <= 1.5)\n", floorRatio);
  double medianRatio = assimp.ok && korvex.ok ? assimp.medianSeconds / korvex.medianSeconds : 0;
  if (assimpRatio > 0)
    std::printf("  Assimp / korvex           %6.2f   (target >= %s; medians: %.2f)\n", assimpRatio,
                binary ? "10" : "8", medianRatio);
  if (peakRatio > 0)
    std::printf("  peak / (input + output)   %6.2f   (target <= 1.1)\n", peakRatio);

  // One line for scripts: bench/run.sh builds its table from these.
  std::printf(
      "\nRESULT file=%s format=%s input_mb=%.1f output_mb=%.1f korvex_s=%.3f "
      "korvex_mbps=%.0f korvex_peak_mib=%.1f floor_s=%.3f assimp_s=%.3f "
      "assimp_peak_mib=%.1f korvex_over_floor=%.2f assimp_over_korvex=%.2f "
      "peak_over_io=%.2f korvex_median_s=%.3f assimp_median_s=%.3f assimp_over_korvex_median=%.2f "
      "korvex_replacing_s=%.3f korvex_replacing_median_s=%.3f\n",
      settings.file.c_str(), binary ? "binary" : "ascii", inputMB, outputBytes / 1e6, conversion,
      conversion > 0 ? inputMB / conversion : 0, korvex.peakKib / 1024.0,
      floor.ok ? floor.total() : 0, assimp.ok ? assimp.bestSeconds : 0, assimp.peakKib / 1024.0,
      floorRatio, assimpRatio, peakRatio, korvex.ok ? korvex.medianSeconds : 0,
      assimp.ok ? assimp.medianSeconds : 0, medianRatio, replacing.ok ? replacing.bestSeconds : 0,
      replacing.ok ? replacing.medianSeconds : 0);
  return 0;
}
