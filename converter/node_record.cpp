#include "converter/node_record.h"

namespace korvex {

NodeRecord::~NodeRecord() {
  vertices.reset();
  indices.reset();
  // delete[] destroys the elements from the last to the first, then frees the array.
  children.reset();
}

void NodeRecord::AllocateChildren(std::int32_t count) {
  // A negative count converts to a huge size, which new[] refuses with bad_alloc.
  children = std::make_unique<NodeRecord[]>(static_cast<std::size_t>(count));
  childCount = count;
}

}  // namespace korvex
