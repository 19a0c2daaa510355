// Running out of memory, wherever it happens in a run: korvex reports it, writes no file,
// leaves an older output as it was and exits with status 0.
//
// In this process every allocation goes through the operator new below, so that a run of
// korvex's entry point can have its n-th allocation fail, or every one from the n-th on.
// The built program is also run as a process under an address-space limit, on scenes whose
// load or whose walk needs more than the limit leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "converter/messages.h"
#include "converter/run.h"
#include "fbx/fbxsdk.h"
#include "fbx/import_stats.h"
#include "tests/fault_support.h"
#include "tests/support/fbx_test_writer.h"
#include "tests/support/run_program.h"

namespace {

// When armed, the allocation numbered `failAt` (from 0) fails, and with `keepFailing` every
// later one too; `seen` counts the allocations made while armed.
struct AllocationFailure {
  std::atomic<bool> armed{false};
  std::atomic<long> failAt{LONG_MAX};
  std::atomic<bool> keepFailing{false};
  std::atomic<long> seen{0};
};
AllocationFailure injected;  // read by the replaced operator new, which takes no context

void* Allocate(std::size_t size) {
  if (injected.armed.load(std::memory_order_relaxed)) {
    const long number = injected.seen.fetch_add(1);
    const long failAt = injected.failAt.load();
    if (number == failAt || (number > failAt && injected.keepFailing.load())) return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

namespace fs = std::filesystem;
using testsupport::TempDirectory;

const std::string kOlderOutput = "an older output, to be kept";
const std::string kOutOfMemory = korvex::messages::kOutOfMemory;
const std::string kLoadOutOfMemory = std::string(korvex::messages::kImporterInitFailed) +
                                     "Error returned: Out of memory while reading the file\n\n";

using faulttest::kSanitized;

// A null with a mesh of a triangle and a quad and a bone below it.
std::string SmallScene() {
  fbxtest::SceneDescription scene;
  scene.meshes.push_back({{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 2, 0},
                          fbxtest::PolygonVertexIndex({{0, 1, 2, 3}, {3, 2, 4}})});
  fbxtest::NodeDescription parent{"Parent", fbxtest::Kind::Null};
  fbxtest::NodeDescription mesh{"Quad", fbxtest::Kind::Mesh};
  mesh.mesh = 0;
  parent.children = {mesh, fbxtest::NodeDescription{"Bone", fbxtest::Kind::Skeleton}};
  scene.roots.push_back(parent);
  return fbxtest::WriteScene(scene, fbxtest::Format::Binary7400);
}

// A mesh of 20000 control points, all alike but one, whose arrays decoded take so much
// more than the file that the walk decodes them again.
std::string SceneWithAMeshDecodedAgain() {
  fbxtest::MeshDescription mesh;
  for (int k = 0; k < 20000; ++k) mesh.controlPoints.insert(mesh.controlPoints.end(), {1, 2, 3});
  mesh.controlPoints.back() = 4;
  mesh.polygonVertexIndex = fbxtest::PolygonVertexIndex({{0, 1, 19999}});
  fbxtest::SceneDescription scene;
  scene.meshes.push_back(mesh);
  fbxtest::NodeDescription node{"Rocks", fbxtest::Kind::Mesh};
  node.mesh = 0;
  scene.roots.push_back(node);
  fbxtest::SceneOptions options;
  options.binary.compressAbove = 0;
  return fbxtest::WriteScene(scene, fbxtest::Format::Binary7400, options);
}

// The bytes of decoded arrays that loading `scene` keeps.
std::uint64_t KeptBytes(const std::string& scene) {
  TempDirectory directory;
  const std::string path = directory.path() + "/scene.fbx";
  testsupport::WriteFileBytes(path, scene);
  fbx::FbxManager* manager = fbx::FbxManager::Create();
  fbx::FbxImporter* importer = fbx::FbxImporter::Create(manager, "");
  std::uint64_t kept = ~std::uint64_t{0};
  if (importer->Initialize(path.c_str())) {
    importer->Import(fbx::FbxScene::Create(manager, ""));
    kept = fbx::GetImportStats(manager)->keptBytes;
  }
  manager->Destroy();
  return kept;
}

std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

// What a run left: its console output, its exit status, the names in its directory and
// the bytes of in.landshape.
struct Outcome {
  std::string output;
  int exitStatus = -1;
  std::set<std::string> entries;
  std::string landShape;
};

// Runs korvex's entry point in this process on in.fbx in `directory`, beside an older
// in.landshape, with the allocations of the run failing from `failAt` on as armed here.
// Returns the number of allocations the run made in `allocations`.
Outcome RunFailing(const std::string& directory, long failAt, bool keepFailing, long& allocations) {
  testsupport::WriteFileBytes(directory + "/in.landshape", kOlderOutput);
  const fs::path previous = fs::current_path();
  fs::current_path(directory);
  injected.failAt = failAt;
  injected.keepFailing = keepFailing;
  injected.seen = 0;
  Outcome outcome;
  outcome.output = faulttest::RunKorvexInProcess(outcome.exitStatus,
                                                 [](bool before) { injected.armed = before; });
  allocations = injected.seen;
  fs::current_path(previous);
  outcome.entries = Entries(directory);
  outcome.landShape = testsupport::ReadFileBytes(directory + "/in.landshape");
  return outcome;
}

// Every allocation of a run on `scene` fails in turn, alone or with all that follow it.
// Each run either ends as a run without the failure does (the failure was absorbed) or
// prints one of the messages of running out of memory, and then writes nothing and keeps
// the older output.
void ExpectEveryAllocationMayFail(const std::string& scene) {
  TempDirectory directory;
  testsupport::WriteFileBytes(directory.path() + "/in.fbx", scene);
  long allocations = 0;
  const Outcome normal = RunFailing(directory.path(), LONG_MAX, false, allocations);
  ASSERT_EQ(normal.output, "");
  ASSERT_NE(normal.landShape, kOlderOutput);
  ASSERT_GT(allocations, 10);
  std::printf("a run makes %ld allocations\n", allocations);

  const std::set<std::string> untouched = {"in.fbx", "in.landshape"};
  const std::map<std::string, std::string> roads = {
      {korvex::messages::kManagerFailed, "no manager"},
      {korvex::messages::kSceneFailed, "no scene"},
      {kLoadOutOfMemory, "the load's own status"},
      {kOutOfMemory, "the run's message"}};
  for (bool keepFailing : {false, true}) {
    const std::string mode = keepFailing ? "from the n-th on" : "the n-th alone";
    std::map<std::string, int> taken;
    for (long failAt = 0; failAt < allocations; ++failAt) {
      long made = 0;
      const Outcome run = RunFailing(directory.path(), failAt, keepFailing, made);
      const std::string what = "allocation " + std::to_string(failAt) + ", " + mode;
      EXPECT_EQ(run.exitStatus, 0) << what;
      EXPECT_EQ(run.entries, untouched) << what;
      if (run.output == normal.output) {
        EXPECT_EQ(run.landShape, normal.landShape) << what;
        ++taken["converted all the same"];
        continue;
      }
      const auto road = roads.find(run.output);
      if (road == roads.end()) {
        ADD_FAILURE() << what << ": " << run.output;
        continue;
      }
      EXPECT_EQ(run.landShape, kOlderOutput) << what;
      ++taken[road->second];
    }
    std::printf("%s:", mode.c_str());
    for (const auto& [road, runs] : taken) std::printf(" %s %d;", road.c_str(), runs);
    std::printf("\n");
    // Every road is taken. When nothing more can be had, the load's status text cannot be
    // made either, and the run's message stands for it.
    for (const auto& [output, road] : roads) {
      if (keepFailing && output == kLoadOutOfMemory) continue;
      EXPECT_GT(taken[road], 0) << road << ", " << mode;
    }
  }
}

TEST(OutOfMemoryTest, EveryAllocationOfARunMayFail) { ExpectEveryAllocationMayFail(SmallScene()); }

// Decoding a mesh again allocates during the walk: a failure there is reported, never
// taken for a mesh without polygons or points.
TEST(OutOfMemoryTest, EveryAllocationOfARunThatDecodesAMeshAgainMayFail) {
  const std::string scene = SceneWithAMeshDecodedAgain();
  ASSERT_EQ(KeptBytes(scene), 0u) << "the mesh was kept decoded";
  ExpectEveryAllocationMayFail(scene);
}

// ---------------------------------------------------------------------------------------------
// The built program under an address-space limit (ulimit -v). The limits are set above a
// baseline measured here, what korvex takes to convert a scene of one null under the same
// kind of limit (its libraries, its threads' stacks, its heaps), so that they hold whatever
// the program reserves for itself. Under the sanitizers a limit stops the sanitizer itself.

// Runs the built program on in.fbx in `directory`, beside an older in.landshape, with its
// address space limited to `limitKiB`.
Outcome RunLimited(const std::string& directory, long limitKiB) {
  testsupport::WriteFileBytes(directory + "/in.landshape", kOlderOutput);
  const testsupport::ProgramResult result = testsupport::RunProgram(
      "/bin/sh",
      {"-c", "ulimit -v " + std::to_string(limitKiB) + " && exec \"$0\" in.fbx",
       faulttest::kProgram},
      directory);
  return {result.output, result.exitStatus, Entries(directory),
          testsupport::ReadFileBytes(directory + "/in.landshape")};
}

class AddressSpaceLimitTest : public ::testing::Test {
 protected:
  // Far more than the scenes below need to be loaded beyond the baseline, far less than
  // what they need next.
  static constexpr long kHeadroomKiB = 256 * 1024;

  // The smallest limit, to within 1 MiB, under which the program converts a scene of one
  // null; 0 when it does not convert even under 64 GiB.
  static void SetUpTestSuite() {
    if (kSanitized) return;
    TempDirectory directory;
    fbxtest::SceneDescription scene;
    scene.roots.push_back({"Only", fbxtest::Kind::Null});
    testsupport::WriteFileBytes(directory.path() + "/in.fbx",
                                fbxtest::WriteScene(scene, fbxtest::Format::Binary7400));
    auto converts = [&](long limitKiB) {
      const Outcome run = RunLimited(directory.path(), limitKiB);
      return run.exitStatus == 0 && run.output.empty() && run.landShape != kOlderOutput;
    };
    long fails = 0, works = 64L << 20;
    if (!converts(works)) return;
    while (works - fails > 1024) {
      const long middle = fails + (works - fails) / 2;
      (converts(middle) ? works : fails) = middle;
    }
    baselineKiB = works;
    std::printf("baseline limit: %ld KiB\n", baselineKiB);
  }

  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "an address-space limit stops the sanitizer itself";
    ASSERT_GT(baselineKiB, 0) << "the program does not convert a scene of one null";
  }

  static inline long baselineKiB = 0;
};

// 1024 nodes share one mesh of 65536 corners: a file of a few hundred KiB that loads in
// little memory, but every node's record gets its own copy of the mesh, about 1 MiB each,
// so the walk needs a GiB.
TEST_F(AddressSpaceLimitTest, RunningOutInTheWalkPrintsTheMessageAndWritesNothing) {
  fbxtest::SceneDescription scene;
  scene.meshes.push_back(
      {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},
       fbxtest::PolygonVertexIndex(std::vector<std::vector<std::int32_t>>(16384, {0, 1, 2, 3}))});
  for (int i = 0; i < 1024; ++i) {
    fbxtest::NodeDescription node{"Rock" + std::to_string(i), fbxtest::Kind::Mesh};
    node.mesh = 0;
    scene.roots.push_back(node);
  }
  TempDirectory directory;
  testsupport::WriteFileBytes(directory.path() + "/in.fbx",
                              fbxtest::WriteScene(scene, fbxtest::Format::Binary7400));
  const Outcome run = RunLimited(directory.path(), baselineKiB + kHeadroomKiB);
  EXPECT_EQ(run.output, kOutOfMemory);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.entries, (std::set<std::string>{"in.fbx", "in.landshape"}));
  EXPECT_EQ(run.landShape, kOlderOutput);
}

// A mesh of 16M control points (zeros, a few hundred KiB compressed) with a triangle that
// names the last one: the load sets aside 32 bytes for each point the polygons reach,
// 512 MiB, and fails with its own status.
TEST_F(AddressSpaceLimitTest, RunningOutInTheLoadGivesTheLoadsOwnStatus) {
  constexpr std::uint32_t kPoints = 16u << 20;
  fbxtest::SceneDescription scene;
  scene.meshes.push_back(
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, ~static_cast<std::int32_t>(kPoints - 1)}});
  fbxtest::NodeDescription node{"Far", fbxtest::Kind::Mesh};
  node.mesh = 0;
  scene.roots.push_back(node);
  std::vector<fbxtest::Element> top = fbxtest::SceneElements(scene, fbxtest::Format::Binary7400);
  for (fbxtest::Element& object : top) {
    if (object.name != "Objects") continue;
    for (fbxtest::Element& geometry : object.children) {
      for (fbxtest::Element& child : geometry.children) {
        if (child.name != "Vertices") continue;
        fbxtest::Prop& vertices = child.props[0];
        vertices.type = 'f';
        vertices.compress = true;
        vertices.count = 3 * kPoints;
        vertices.payload = faulttest::ZlibOfZeros(std::size_t(3) * kPoints * sizeof(float));
      }
    }
  }
  TempDirectory directory;
  testsupport::WriteFileBytes(directory.path() + "/in.fbx", fbxtest::WriteBinary(top, 7400));
  const Outcome run = RunLimited(directory.path(), baselineKiB + kHeadroomKiB);
  EXPECT_EQ(run.output, kLoadOutOfMemory);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.entries, (std::set<std::string>{"in.fbx", "in.landshape"}));
  EXPECT_EQ(run.landShape, kOlderOutput);
}

}  // namespace
