// Writes the fuzzers' generated seeds into the directory named by its argument: one small
// scene in every encoding the reader knows, raw and compressed, plain and with the extra
// layers real exporters write, plus a few unusual but valid shapes. The Blender fixtures
// are added to the corpus beside these by scripts/fuzz-short.sh.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fbx_test_writer.h"

namespace {

using fbxtest::Format;
using fbxtest::Kind;
using fbxtest::NodeDescription;

// Every node kind, a triangle and a quad, a pentagon, an instanced mesh, every transform.
fbxtest::SceneDescription MixedScene() {
  fbxtest::SceneDescription scene;
  scene.meshes.push_back({{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 2, 0.25},
                          fbxtest::PolygonVertexIndex({{0, 1, 2, 3}, {3, 2, 4}})});
  scene.meshes.push_back({{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 2, 0},
                          fbxtest::PolygonVertexIndex({{0, 1, 2, 3, 4}})});
  NodeDescription root{"Root", Kind::Null};
  root.translation = {{1, 2, 3}};
  root.rotation = {{10, 20, 30}};
  root.scaling = {{2, 2, 2}};
  root.preRotation = {{0, 90, 0}};
  NodeDescription quad{"Quad", Kind::Mesh};
  quad.mesh = 0;
  NodeDescription bone{"Bone", Kind::Skeleton};
  bone.children.push_back({"Bone2", Kind::Skeleton});
  root.children = {quad, bone, NodeDescription{"Plain", Kind::None}};
  NodeDescription instance{"Inst", Kind::Mesh};
  instance.mesh = 0;
  NodeDescription pentagon{"Penta", Kind::Mesh};
  pentagon.mesh = 1;
  scene.roots = {root,
                 NodeDescription{"Cam", Kind::Camera},
                 NodeDescription{"Lamp", Kind::Light},
                 NodeDescription{"Mark", Kind::Marker},
                 instance,
                 pentagon};
  return scene;
}

// A short chain of nulls with a mesh at the bottom.
fbxtest::SceneDescription ChainScene(int depth) {
  fbxtest::SceneDescription scene;
  scene.meshes.push_back({{0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 1, ~2}});
  NodeDescription leaf{"Leaf", Kind::Mesh};
  leaf.mesh = 0;
  for (int level = depth - 1; level >= 0; --level) {
    NodeDescription parent{"D" + std::to_string(level), Kind::Null};
    parent.translation = {{0, 0, 0.5}};
    parent.children.push_back(leaf);
    leaf = parent;
  }
  scene.roots = {leaf};
  return scene;
}

struct Encoding {
  const char* name;
  Format format;
};

constexpr Encoding kEncodings[] = {
    {"bin6100", Format::Binary6100},  {"bin7400", Format::Binary7400},
    {"bin7500", Format::Binary7500},  {"bin7700", Format::Binary7700},
    {"ascii6100", Format::Ascii6100}, {"ascii7400", Format::Ascii7400},
    {"ascii7500", Format::Ascii7500}, {"ascii7700", Format::Ascii7700},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  const std::vector<std::pair<std::string, fbxtest::SceneDescription>> scenes = {
      {"mixed", MixedScene()}, {"chain", ChainScene(6)}, {"empty", fbxtest::SceneDescription{}}};
  for (const Encoding& encoding : kEncodings) {
    for (const auto& [sceneName, scene] : scenes) {
      fbxtest::SceneOptions plain;
      plain.binary.compressAbove = fbxtest::BinaryOptions::kNeverCompress;
      fbxtest::SceneOptions layered;
      layered.extraLayers = true;
      layered.binary.compressAbove = 0;
      layered.ascii.crlf = true;
      layered.ascii.comments = true;
      layered.ascii.numbers = fbxtest::NumberStyle::Mixed;
      layered.ascii.valuesPerLine = 4;
      const std::string stem = directory + "/" + encoding.name + "_" + sceneName;
      fbxtest::WriteFile(stem + ".fbx", fbxtest::WriteScene(scene, encoding.format, plain));
      fbxtest::WriteFile(stem + "_layers.fbx",
                         fbxtest::WriteScene(scene, encoding.format, layered));
    }
  }
  // Headers the reader must read even without the usual comment or footer.
  fbxtest::SceneOptions bare;
  bare.ascii.versionComment = false;
  bare.binary.footer = false;
  bare.binary.nullRecords = fbxtest::NullRecords::Always;
  fbxtest::WriteFile(directory + "/ascii7400_nocomment.fbx",
                     fbxtest::WriteScene(MixedScene(), Format::Ascii7400, bare));
  fbxtest::WriteFile(directory + "/bin7500_nofooter.fbx",
                     fbxtest::WriteScene(MixedScene(), Format::Binary7500, bare));
  // Maya's binary forms: one-byte 'Z' and 'B' values, records ending with their properties
  // whose end offset is 0.
  fbxtest::SceneOptions maya;
  maya.byteProperties = true;
  maya.binary.zeroEndOffsets = true;
  maya.extraLayers = true;
  fbxtest::WriteFile(directory + "/bin7400_maya.fbx",
                     fbxtest::WriteScene(MixedScene(), Format::Binary7400, maya));
  fbxtest::WriteFile(directory + "/bin7500_maya.fbx",
                     fbxtest::WriteScene(MixedScene(), Format::Binary7500, maya));
  // Hand-edited ASCII: comments between array values, NaN as C runtimes print it (in two
  // control points no polygon names).
  fbxtest::SceneDescription withNan = MixedScene();
  withNan.meshes[0].controlPoints.insert(withNan.meshes[0].controlPoints.end(), 6, std::nan(""));
  fbxtest::SceneOptions edited;
  edited.ascii.arrayComments = true;
  edited.ascii.valuesPerLine = 3;
  edited.ascii.nanSpellings = {"nan(ind)",   "-nan(ind)",  "nan(snan)",
                               "-NAN(SNAN)", "nan(12345)", "+nan"};
  fbxtest::WriteFile(directory + "/ascii6100_edited.fbx",
                     fbxtest::WriteScene(withNan, Format::Ascii6100, edited));
  fbxtest::WriteFile(directory + "/ascii7500_edited.fbx",
                     fbxtest::WriteScene(withNan, Format::Ascii7500, edited));
  return 0;
}
