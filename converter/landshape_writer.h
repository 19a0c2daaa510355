// The land-shape file: the converter's one output.
//
// Layout, little-endian, with no padding anywhere:
//   header      "LAND_SHAPE" (10 bytes), node count N (int32)
//   N records   84 bytes each, the exported records in depth-first pre-order:
//               meshFlag (int32), name (32 bytes), nextSibling (int32), firstChild (int32),
//               translation (3 floats), rotation (4 floats: x, y, z, w), scale (3 floats)
//   mesh blocks one per record with meshFlag 1, in record order:
//               vertex count V (int32), V * (x, y, z) floats, index count I (int32),
//               I uint16 indices, three per triangle
#pragma once

#include <ostream>

#include "node_record.h"

namespace korvex {

// Numbers and links the exported records below `root` and writes them into the file named
// by OutputFileName(argument) in the current directory. The file is written under a
// temporary name beside it and renamed over the output name only once it is complete, so
// a failure never leaves a truncated file nor harms an existing one; any failure (a name
// part too long, a file that cannot be created, written, closed or renamed) prints the
// "cannot write" message and leaves the output name as it was. Throws std::bad_alloc,
// with no file of its own left behind, when memory runs out.
void WriteLandShapeFile(NodeRecord& root, const char* argument);

// Writes the node record of every exported record of the subtree, `record` included, in
// depth-first pre-order, setting each one's meshFlag just before.
void WriteNodeRecords(std::ostream& out, NodeRecord& record);

// Writes the mesh block of every mesh record (kind 4) of the subtree, `record` included,
// in depth-first pre-order.
void WriteMeshBlocks(std::ostream& out, const NodeRecord& record);

}  // namespace korvex
