// A mesh held in plain vectors, answering as the FBX layer's meshes do, for tests that
// need a mesh without reading a file.
#pragma once

#include <cstdint>
#include <vector>

#include "fbx/fbxsdk.h"

namespace korvex::testing_support {

class FakeMesh : public fbx::FbxMesh {
 public:
  FakeMesh(std::vector<fbx::FbxVector4> points, const std::vector<std::vector<int>>& polygons)
      : FbxMesh(static_cast<int>(polygons.size()), arrays_), points_(std::move(points)) {
    starts_.push_back(0);
    for (const std::vector<int>& polygon : polygons) {
      vertices_.insert(vertices_.end(), polygon.begin(), polygon.end());
      starts_.push_back(static_cast<std::uint32_t>(vertices_.size()));
    }
    arrays_ = {this, starts_.data(), vertices_.data()};
  }
  FakeMesh(const FakeMesh&) = delete;
  FakeMesh& operator=(const FakeMesh&) = delete;

  fbx::FbxVector4* GetControlPoints(fbx::FbxStatus*) const override {
    ++controlPointFetches;
    return const_cast<fbx::FbxVector4*>(points_.data());
  }

  mutable int controlPointFetches = 0;

 protected:
  void ReadPolygons() const override {}  // the mesh's own arrays, always filled

 private:
  PolygonArrays arrays_;  // set in the constructor, before any accessor can run
  std::vector<fbx::FbxVector4> points_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::int32_t> vertices_;
};

}  // namespace korvex::testing_support
