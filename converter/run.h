// One conversion, from the command line to the exit status.
#pragma once

namespace fbx {
class FbxManager;
}

namespace korvex {

// The stages of a run, in the order they end.
enum class RunStage {
  kImport,          // the file is loaded into the scene
  kWalk,            // the node records are filled
  kSceneDestroyed,  // the FBX manager, with the scene, is gone
  kWrite,           // the land-shape file is written (or its failure reported)
};

// Told as each stage of a run ends, on the thread that ran it; the benchmark times the
// stages through it. `manager` is the FBX manager while it still exists, else null.
class RunObserver {
 public:
  virtual void StageEnded(RunStage stage, const fbx::FbxManager* manager) = 0;

 protected:
  ~RunObserver() = default;
};

// Converts the FBX file named by argv[1] into a land-shape file in the current
// directory, printing its messages to standard output. Always returns 0. The program,
// its tests, the fuzzer and the benchmark all convert through this one function.
int RunKorvex(int argc, char** argv, RunObserver* observer = nullptr);

}  // namespace korvex
