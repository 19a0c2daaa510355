#include "node_record.h"

#include <new>

namespace korvex {

NodeRecord::~NodeRecord() {
  vertices.reset();
  indices.reset();
  // delete[] destroys the elements from the last to the first, then frees the array.
  delete[] children.release();
}

void NodeRecord::AllocateChildren(std::int32_t count) {
  // No array can hold a negative count: the same failure as one too large to allocate.
  if (count < 0) throw std::bad_array_new_length();
  children = std::make_unique<NodeRecord[]>(static_cast<std::size_t>(count));
  childCount = count;
}

}  // namespace korvex
