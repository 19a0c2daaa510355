// A mesh held in plain vectors, answering as the FBX layer's meshes do, for tests that
// need a mesh without reading a file.
#pragma once

#include <vector>

#include "fbx/fbxsdk.h"

namespace korvex::testing_support {

class FakeMesh : public fbx::FbxMesh {
 public:
  FakeMesh(std::vector<fbx::FbxVector4> points, std::vector<std::vector<int>> polygons)
      : points_(std::move(points)), polygons_(std::move(polygons)) {}

  int GetPolygonCount() const override { return static_cast<int>(polygons_.size()); }
  int GetPolygonSize(int polygon) const override {
    return InRange(polygon) ? static_cast<int>(polygons_[polygon].size()) : -1;
  }
  int GetPolygonVertex(int polygon, int corner) const override {
    if (!InRange(polygon) || corner < 0 || corner >= GetPolygonSize(polygon)) return -1;
    return polygons_[polygon][corner];
  }
  fbx::FbxVector4* GetControlPoints(fbx::FbxStatus*) const override {
    ++controlPointFetches;
    return const_cast<fbx::FbxVector4*>(points_.data());
  }

  mutable int controlPointFetches = 0;

 private:
  bool InRange(int polygon) const { return polygon >= 0 && polygon < GetPolygonCount(); }
  std::vector<fbx::FbxVector4> points_;
  std::vector<std::vector<int>> polygons_;
};

}  // namespace korvex::testing_support
