// A scene mesh turned into the triangle list that a node record carries.
#pragma once

#include <cstdint>

#include "node_record.h"

namespace fbx {
class FbxMesh;
}

namespace korvex {

// The most corners a mesh may have: corner numbers 0 to 65535 fit the file's 16-bit
// indices.
inline constexpr std::int64_t kMaxMeshCorners = 65536;

// Fills the geometry of `record` (which has none yet) from `mesh`: one vertex per polygon
// corner (x, y, z of the control point it names, as floats), corners in polygon order;
// a triangle as (c, c+1, c+2) and a quad as (c, c+1, c+2) and (c, c+2, c+3), c being the
// polygon's first corner number.
//
// A mesh with a polygon of other than 3 or 4 corners, or of more than kMaxMeshCorners
// corners, is refused: one message on standard output (the polygon message wins, printed
// when the first such polygon is met) and the record keeps no geometry. So is a mesh whose
// polygons, asked for again to fill the buffers, are not those counted to size them.
// Throws std::bad_alloc when a buffer cannot be had.
void ConvertMesh(const fbx::FbxMesh& mesh, NodeRecord& record);

}  // namespace korvex
