#include "export_links.h"

#include "fbx/fbxsdk.h"

namespace korvex {

bool IsExported(const NodeRecord& record) {
  using Kind = fbx::FbxNodeAttribute;
  return record.attributeType == Kind::eNull || record.attributeType == Kind::eSkeleton ||
         record.attributeType == Kind::eMesh;
}

std::int32_t CountExportedNodes(const NodeRecord& record, std::int32_t count) {
  if (IsExported(record)) ++count;
  for (std::int32_t i = 0; i < record.childCount; ++i) {
    count = CountExportedNodes(record.children[i], count);
  }
  return count;
}

void AssignExportIndices(NodeRecord& record, std::int32_t& counter) {
  if (IsExported(record)) {
    record.exportIndex = counter;
    ++counter;
  }
  for (std::int32_t i = 0; i < record.childCount; ++i) {
    AssignExportIndices(record.children[i], counter);
  }
}

namespace {

// Export index of the first exported record among children[from], ... , the last child;
// -1 when there is none. Looks at direct children only.
std::int32_t FirstExportedFrom(const NodeRecord& parent, std::int32_t from) {
  for (std::int32_t i = from; i < parent.childCount; ++i) {
    if (IsExported(parent.children[i])) return parent.children[i].exportIndex;
  }
  return -1;
}

// The links of `record` and its direct children, kept out of the recursive function so
// that each level of the walk costs as little stack as possible.
[[gnu::noinline]] void LinkOneLevel(NodeRecord& record) {
  record.firstChild = -1;
  if (IsExported(record)) record.firstChild = FirstExportedFrom(record, 0);
  for (std::int32_t i = 0; i < record.childCount; ++i) {
    NodeRecord& child = record.children[i];
    if (IsExported(child)) child.nextSibling = FirstExportedFrom(record, i + 1);
  }
}

}  // namespace

void LinkExportedNodes(NodeRecord& record) {
  // Each child's nextSibling depends only on kinds and export indices, which linking
  // never writes, so setting all of a record's links before recursing changes nothing.
  LinkOneLevel(record);
  for (std::int32_t i = 0; i < record.childCount; ++i) {
    LinkExportedNodes(record.children[i]);
  }
}

}  // namespace korvex
