// The imported scene's node tree copied into node records.
#pragma once

#include <cstddef>

#include "node_record.h"
#include "rotation.h"

namespace fbx {
class FbxScene;
class FbxNode;
struct FbxDouble3;
}  // namespace fbx

namespace korvex {

// Gives `root` (a new record) one filled record per child of the scene's root node, each
// with its whole subtree. The root node itself fills nothing. Prints the mesh and rotation
// messages in depth-first pre-order. Throws std::bad_alloc when memory runs out.
void BuildNodeTree(const fbx::FbxScene* scene, NodeRecord& root);

// Fills `record` (a new record) from `node`: name, kind, mesh geometry for a mesh node,
// translation, rotation quaternion and scale; then, recursively, its children.
// Recurses once per level of the hierarchy.
void FillNodeRecord(const fbx::FbxNode* node, NodeRecord& record);

// Copies a node name into the record's 32-byte field: at most 31 bytes, and for a name
// that is valid UTF-8 the cut never splits a character. The field must be all zeros.
void CopyNodeName(const char* name, char (&field)[32]);

// The rotation of a node as X(r.x) Y(r.y) Z(r.z) X(p.x) Y(p.y) Z(p.z), r being its
// "Lcl Rotation" and p its "PreRotation" in degrees. False, with `quaternion` left as it
// was, when the matrix did not convert.
bool NodeRotation(const fbx::FbxDouble3& preRotation, const fbx::FbxDouble3& lclRotation,
                  Quaternion& quaternion);

}  // namespace korvex
