// Loads one file with Assimp, as a yardstick for korvex: Importer::ReadFile with no
// post-processing flags, then one line of figures on standard output.
#include <assimp/scene.h>
#include <sys/resource.h>

#include <assimp/Importer.hpp>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: assimp_load FILE\n", stderr);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(argv[1], 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  unsigned long long vertices = 0;
  unsigned meshes = scene ? scene->mNumMeshes : 0;
  for (unsigned i = 0; i < meshes; ++i) vertices += scene->mMeshes[i]->mNumVertices;
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("assimp_load ok=%d seconds=%.3f peak_kib=%ld meshes=%u vertices=%llu\n",
              scene ? 1 : 0, seconds, usage.ru_maxrss, meshes, vertices);
  if (!scene) std::printf("assimp_load error: %s\n", importer.GetErrorString());
  return scene ? 0 : 1;
}
