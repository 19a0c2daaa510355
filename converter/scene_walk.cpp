/*
 * Copies the FBX node hierarchy into a NodeRecord tree of the same shape. BuildNodeTree gives the
 * root record one child per child of the scene root, and FillNodeRecord recurses depth-first: it
 * fills a node's own fields, then allocates its child array at final size and fills the children
 * in order. A node's own fields are its cut name, its mesh geometry, its translation and scale as
 * floats, and a quaternion made from its pre-rotation and local Euler angles in degrees.
 */
#include "scene_walk.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "fbx/fbxsdk.h"
#include "mesh_conversion.h"
#include "messages.h"

namespace korvex {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
// The field keeps at most 31 bytes, and it starts zeroed, so the name always stays terminated.
constexpr std::size_t kMaxNameBytes = sizeof(NodeRecord::name) - 1;

bool IsContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates,
// nothing beyond U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    // Narrowing the second byte's range rejects overlong forms (E0 with a second byte below A0, F0
    // below 90), surrogates (ED above 9F) and code points past U+10FFFF (F4 above 8F).
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is malformed.
    if (length > text.size() - i) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (byte < low || byte > high) : !IsContinuationByte(byte)) return false;
    }
    i += length;
  }
  return true;
}

std::size_t NameBytesToKeep(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return name.size();
  // Text that is not UTF-8 has no character edges to respect, so it is simply cut at 31 bytes.
  if (!IsValidUtf8(name)) return kMaxNameBytes;
  // name[keep] is the first byte dropped; while it continues a character, step back so that
  // character is dropped whole. For example, a three-byte character at bytes 30 to 32 makes keep
  // 30.
  std::size_t keep = kMaxNameBytes;
  while (keep > 0 && IsContinuationByte(static_cast<unsigned char>(name[keep]))) --keep;
  return keep;
}

// Everything a node contributes to its own record. Kept out of the recursive walk so
// that the matrices live for one node only and each level of the walk stays small.
[[gnu::noinline]] void FillOwnFields(const fbx::FbxNode& node, NodeRecord& record) {
  CopyNodeName(node.GetName(), record.name);

  const fbx::FbxNodeAttribute* attribute = node.GetNodeAttribute();
  record.attributeType = attribute ? attribute->GetAttributeType() : 0;
  if (attribute && attribute->GetAttributeType() == fbx::FbxNodeAttribute::eMesh) {
    // The cast guards against an attribute that reports eMesh without being an FbxMesh; such a
    // node keeps no geometry.
    if (const auto* mesh = dynamic_cast<const fbx::FbxMesh*>(attribute)) ConvertMesh(*mesh, record);
  }

  const fbx::FbxDouble3 preRotation = node.PreRotation.Get();
  const fbx::FbxDouble3 translation = node.LclTranslation.Get();
  const fbx::FbxDouble3 rotation = node.LclRotation.Get();
  const fbx::FbxDouble3 scale = node.LclScaling.Get();

  Quaternion quaternion;  // stays the identity when the conversion fails
  if (!NodeRotation(preRotation, rotation, quaternion)) {
    std::fputs(messages::kRotationWarning, stdout);  // no line break, as always
  }

  for (int i = 0; i < 3; ++i) {
    record.translation[i] = static_cast<float>(translation[i]);
    record.scale[i] = static_cast<float>(scale[i]);
  }
  for (int i = 0; i < 4; ++i) record.rotation[i] = static_cast<float>(quaternion[i]);
}

}  // namespace

void CopyNodeName(const char* name, char (&field)[32]) {
  const std::string_view text(name);
  std::memcpy(field, text.data(), NameBytesToKeep(text));
}

bool NodeRotation(const fbx::FbxDouble3& preRotation, const fbx::FbxDouble3& lclRotation,
                  Quaternion& quaternion) {
  const double px = preRotation[0] * kRadiansPerDegree;
  const double py = preRotation[1] * kRadiansPerDegree;
  const double pz = preRotation[2] * kRadiansPerDegree;
  const double rx = lclRotation[0] * kRadiansPerDegree;
  const double ry = lclRotation[1] * kRadiansPerDegree;
  const double rz = lclRotation[2] * kRadiansPerDegree;
  // Taken from the left: the pre-rotation applies first, then the local rotation.
  const Matrix4x4 product = RotationAboutX(rx) * RotationAboutY(ry) * RotationAboutZ(rz) *
                            RotationAboutX(px) * RotationAboutY(py) * RotationAboutZ(pz);
  return MatrixToQuaternion(quaternion, product);
}

void FillNodeRecord(const fbx::FbxNode* node, NodeRecord& record) {
  FillOwnFields(*node, record);
  const int childCount = node->GetChildCount();
  if (childCount == 0) return;
  // The array is made at its final size before any child is filled, so the references passed down
  // stay valid.
  record.AllocateChildren(childCount);
  for (int i = 0; i < childCount; ++i) FillNodeRecord(node->GetChild(i), record.children[i]);
}

void BuildNodeTree(const fbx::FbxScene* scene, NodeRecord& root) {
  const fbx::FbxNode* rootNode = scene->GetRootNode();
  // With no root node the root record keeps no children, and nothing below it is walked.
  if (rootNode == nullptr) return;
  const int childCount = rootNode->GetChildCount();
  root.AllocateChildren(childCount);
  for (int i = 0; i < childCount; ++i) FillNodeRecord(rootNode->GetChild(i), root.children[i]);
}

}  // namespace korvex
