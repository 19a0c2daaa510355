#include "mesh_conversion.h"

#include <cstdio>
#include <memory>

#include "fbx/fbxsdk.h"
#include "messages.h"
#include "platform/platform.h"

namespace korvex {

namespace {

struct MeshSize {
  std::int64_t corners = 0;
  std::int64_t indices = 0;
};

// Counts the corners and indices of a mesh of triangles and quads. Prints the message of
// a refused mesh and returns false when the mesh cannot be converted.
bool CountMesh(const fbx::FbxMesh& mesh, MeshSize& size) {
  const int polygonCount = mesh.GetPolygonCount();
  for (int polygon = 0; polygon < polygonCount; ++polygon) {
    const int corners = mesh.GetPolygonSize(polygon);
    if (corners == 3) {
      size.corners += 3;
      size.indices += 3;
    } else if (corners == 4) {
      size.corners += 4;
      size.indices += 6;
    } else {
      std::fputs(messages::kPolygonRefused, stdout);
      return false;
    }
  }
  // Only known once every polygon has been seen, so a refused polygon always wins.
  if (size.corners > kMaxMeshCorners) {
    std::fputs(messages::kTooManyCorners, stdout);
    return false;
  }
  return true;
}

// Fills the buffers that CountMesh sized as `counted`. False, with the buffers only partly
// filled, when the mesh's polygons are not those that were counted. The FBX layer's meshes
// answer alike while only they are asked, so this never happens with them; the check keeps
// a mesh that answers otherwise from having this loop write past the buffers.
bool FillMesh(const fbx::FbxMesh& mesh, const MeshSize& counted, float* vertices,
              std::uint16_t* indices) {
  const fbx::FbxVector4* controlPoints = mesh.GetControlPoints(nullptr);
  const int polygonCount = mesh.GetPolygonCount();
  std::int32_t corner = 0;  // number of the polygon's first corner
  std::int32_t index = 0;
  for (int polygon = 0; polygon < polygonCount; ++polygon) {
    const int size = mesh.GetPolygonSize(polygon);
    if ((size != 3 && size != 4) || corner + size > counted.corners ||
        index + (size == 4 ? 6 : 3) > counted.indices) {
      return false;
    }
    // Corner numbers stay below kMaxMeshCorners, so they fit 16 bits exactly.
    const auto first = static_cast<std::uint16_t>(corner);
    indices[index++] = first;
    indices[index++] = static_cast<std::uint16_t>(corner + 1);
    indices[index++] = static_cast<std::uint16_t>(corner + 2);
    if (size == 4) {  // split along the diagonal 0-2, keeping the winding
      indices[index++] = first;
      indices[index++] = static_cast<std::uint16_t>(corner + 2);
      indices[index++] = static_cast<std::uint16_t>(corner + 3);
    }
    for (int k = 0; k < size; ++k) {
      // The FBX layer checks every control-point index against the mesh on load.
      const fbx::FbxVector4& point = controlPoints[mesh.GetPolygonVertex(polygon, k)];
      float* vertex = vertices + 3 * static_cast<std::size_t>(corner + k);
      vertex[0] = static_cast<float>(point[0]);
      vertex[1] = static_cast<float>(point[1]);
      vertex[2] = static_cast<float>(point[2]);
    }
    corner += size;
  }
  return corner == counted.corners && index == counted.indices;
}

}  // namespace

void ConvertMesh(const fbx::FbxMesh& mesh, NodeRecord& record) {
  MeshSize size;
  if (!CountMesh(mesh, size)) return;
  if (size.corners == 0) return;  // no polygons: both counts stay 0

  // Both sizes are bounded by kMaxMeshCorners, far from any wrap-around; new[] throws
  // std::bad_alloc when memory runs out. FillMesh writes every element, so the buffers
  // are not zeroed first.
  auto vertices =
      std::make_unique_for_overwrite<float[]>(3 * static_cast<std::size_t>(size.corners));
  auto indices =
      std::make_unique_for_overwrite<std::uint16_t[]>(static_cast<std::size_t>(size.indices));
  // FillMesh writes both buffers from start to end: map their pages in one call each.
  platform::MapForWriting(vertices.get(),
                          3 * sizeof(float) * static_cast<std::size_t>(size.corners));
  platform::MapForWriting(indices.get(),
                          sizeof(std::uint16_t) * static_cast<std::size_t>(size.indices));
  if (!FillMesh(mesh, size, vertices.get(), indices.get())) {
    // Its polygons changed between counting and filling: not a mesh of triangles and quads.
    std::fputs(messages::kPolygonRefused, stdout);
    return;
  }

  record.vertexCount = static_cast<std::int32_t>(size.corners);
  record.vertices = std::move(vertices);
  record.indexCount = static_cast<std::int32_t>(size.indices);
  record.indices = std::move(indices);
}

}  // namespace korvex
