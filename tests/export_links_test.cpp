#include "converter/export_links.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

struct Expected {
  const char* label;
  const NodeRecord* record;
  int exportIndex;
  int firstChild;
  int nextSibling;  // kUnchanged: never written
};
constexpr int kUnchanged = 12345;

// The worked tree: R(0) -> A(1) [B(4), C(0) -> D(3)], E(0) [F(4), G(4)], H(3).
class WorkedTree : public testing::Test {
 protected:
  WorkedTree() {
    root.AllocateChildren(3);
    Kind(A(), 1, 2);
    Kind(A().children[0], 4, 0);              // B
    Kind(A().children[1], 0, 1);              // C
    Kind(A().children[1].children[0], 3, 0);  // D
    Kind(E(), 0, 2);
    Kind(E().children[0], 4, 0);   // F
    Kind(E().children[1], 4, 0);   // G
    Kind(root.children[2], 3, 0);  // H
    MarkUnchanged(root);
  }

  static void Kind(NodeRecord& record, int attributeType, int childCount) {
    record.attributeType = attributeType;
    if (childCount > 0) record.AllocateChildren(childCount);
  }
  static void MarkUnchanged(NodeRecord& record) {
    record.nextSibling = kUnchanged;
    record.firstChild = kUnchanged;
    for (int i = 0; i < record.childCount; ++i) MarkUnchanged(record.children[i]);
  }
  NodeRecord& A() { return root.children[0]; }
  NodeRecord& E() { return root.children[1]; }

  NodeRecord root;
};

TEST_F(WorkedTree, CountNumberAndLink) {
  EXPECT_EQ(CountExportedNodes(root, 0), 6);
  EXPECT_EQ(CountExportedNodes(root, 10), 16);
  std::int32_t counter = 0;
  AssignExportIndices(root, counter);
  EXPECT_EQ(counter, 6);
  LinkExportedNodes(root);

  const Expected table[] = {
      {"R", &root, -1, -1, kUnchanged},
      {"A", &A(), 0, 1, 5},
      {"B", &A().children[0], 1, -1, -1},
      {"C", &A().children[1], -1, -1, kUnchanged},
      {"D", &A().children[1].children[0], 2, -1, -1},
      {"E", &E(), -1, -1, kUnchanged},
      {"F", &E().children[0], 3, -1, 4},
      {"G", &E().children[1], 4, -1, -1},
      {"H", &root.children[2], 5, -1, -1},
  };
  for (const Expected& row : table) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.record->exportIndex, row.exportIndex);
    EXPECT_EQ(row.record->firstChild, row.firstChild);
    EXPECT_EQ(row.record->nextSibling, row.nextSibling);
    EXPECT_EQ(row.record->meshFlag, 0);  // the writer's, not the numbering's
  }
}

TEST_F(WorkedTree, OtherKindsArePassedOverLikeZero) {
  A().children[1].attributeType = 2;  // C: a marker
  E().attributeType = 7;              // E: a camera
  EXPECT_EQ(CountExportedNodes(root, 0), 6);
  std::int32_t counter = 0;
  AssignExportIndices(root, counter);
  LinkExportedNodes(root);
  EXPECT_EQ(A().children[1].exportIndex, -1);
  EXPECT_EQ(E().exportIndex, -1);
  EXPECT_EQ(E().firstChild, -1);
  EXPECT_EQ(A().nextSibling, 5);
}

// Started on an exported record: it is counted and numbered first, gets its first child,
// and keeps its own nextSibling, which only a parent sets.
TEST_F(WorkedTree, StartedOnAnExportedRecord) {
  EXPECT_EQ(CountExportedNodes(A(), 0), 3);
  std::int32_t counter = 7;
  AssignExportIndices(A(), counter);
  EXPECT_EQ(counter, 10);
  LinkExportedNodes(A());
  EXPECT_EQ(A().exportIndex, 7);
  EXPECT_EQ(A().firstChild, 8);
  EXPECT_EQ(A().nextSibling, kUnchanged);
  EXPECT_EQ(A().children[1].children[0].exportIndex, 9);
}

TEST(ExportLinksTest, TreeWithoutExportedRecords) {
  NodeRecord root;
  root.AllocateChildren(2);
  root.children[1].attributeType = 7;
  root.children[1].AllocateChildren(1);
  root.children[0].nextSibling = 99;
  EXPECT_EQ(CountExportedNodes(root, 0), 0);
  std::int32_t counter = 0;
  AssignExportIndices(root, counter);
  EXPECT_EQ(counter, 0);
  LinkExportedNodes(root);
  for (const NodeRecord* record :
       {&root, &root.children[0], &root.children[1], &root.children[1].children[0]}) {
    EXPECT_EQ(record->exportIndex, -1);
    EXPECT_EQ(record->firstChild, -1);
  }
  EXPECT_EQ(root.children[0].nextSibling, 99);
}

// An exported record's first child skips leading children of other kinds, and the
// exported records below them do not count as direct children.
TEST(ExportLinksTest, FirstChildIsTheFirstExportedDirectChild) {
  NodeRecord root;
  root.AllocateChildren(1);
  NodeRecord& parent = root.children[0];
  parent.attributeType = 1;
  parent.AllocateChildren(3);
  parent.children[0].AllocateChildren(1);  // kind 0 with an exported child
  parent.children[0].children[0].attributeType = 3;
  parent.children[2].attributeType = 4;
  std::int32_t counter = 0;
  AssignExportIndices(root, counter);
  LinkExportedNodes(root);
  EXPECT_EQ(parent.exportIndex, 0);
  EXPECT_EQ(parent.children[0].children[0].exportIndex, 1);
  EXPECT_EQ(parent.children[2].exportIndex, 2);
  EXPECT_EQ(parent.firstChild, 2);
  EXPECT_EQ(parent.children[2].nextSibling, -1);
}

}  // namespace
}  // namespace korvex
