// The layer's own way into the classes of fbxsdk.h: filling a loaded scene's nodes, making
// attributes, and reading what the manager holds. The converter never sees this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "fbx/fbxsdk.h"

namespace fbx {

struct ImportStats;

namespace detail {

struct LayerAccess {
  static void SetName(FbxNode& node, std::string name) { node.name_ = std::move(name); }
  static void SetAttribute(FbxNode& node, FbxNodeAttribute* attribute) {
    node.attribute_ = attribute;
  }
  // `count` children in an array that the scene owns and that outlives the node.
  static void SetChildren(FbxNode& node, FbxNode** children, std::uint32_t count) {
    node.children_ = children;
    node.childCount_ = count;
  }
  static void SetValue(FbxPropertyDouble3& property, const FbxDouble3& value) {
    property.value_ = value;
  }
  // An attribute that is its type alone (a null, a skeleton, a camera...).
  static std::unique_ptr<FbxNodeAttribute> MakeAttribute(FbxNodeAttribute::EType type) {
    return std::unique_ptr<FbxNodeAttribute>(new FbxNodeAttribute(type));
  }
  // The figures of the last scene imported in `manager`; null when there is none.
  static const ImportStats* Stats(const FbxManager& manager);
};

}  // namespace detail
}  // namespace fbx
