// Which node records reach the land-shape file, their numbers and the links between them.
//
// Exported records (kinds 1 null, 3 skeleton, 4 mesh) are numbered in depth-first
// pre-order from 0; that number is also the record's place in the file, and links name
// records by it. All three walks go into the children of every record, exported or not.
#pragma once

#include <cstdint>

#include "node_record.h"

namespace korvex {

// True for the kinds that the land-shape file holds: 1 (null), 3 (skeleton), 4 (mesh).
bool IsExported(const NodeRecord& record);

// `count` plus the number of exported records in the subtree of `record`, itself included.
std::int32_t CountExportedNodes(const NodeRecord& record, std::int32_t count);

// Gives each exported record of the subtree, `record` included, the counter's value as its
// `exportIndex` and then advances the counter, in depth-first pre-order.
void AssignExportIndices(NodeRecord& record, std::int32_t& counter);

// Sets `firstChild` of every record of the subtree (-1 unless the record is exported and
// has an exported direct child) and `nextSibling` of every exported record below `record`
// (the next exported record in its parent's child array, or -1). `record`'s own
// `nextSibling` is left as it was. Runs after AssignExportIndices.
void LinkExportedNodes(NodeRecord& record);

}  // namespace korvex
