#include "landshape_writer.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>

#include "export_links.h"
#include "fbx/fbxsdk.h"
#include "messages.h"
#include "output_name.h"
#include "platform/platform.h"

namespace korvex {

namespace {

void WriteInt32(std::ostream& out, std::int32_t value) {
  // The host is little-endian (checked in node_record.h), as the file is.
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

void WriteBytes(std::ostream& out, const void* data, std::size_t size) {
  if (size > 0) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The work for one record is kept out of the recursive walks below, so that each level of
// a deep hierarchy costs the walk as little stack as possible.
[[gnu::noinline]] void WriteOneNodeRecord(std::ostream& out, NodeRecord& record) {
  record.meshFlag = record.attributeType == fbx::FbxNodeAttribute::eMesh ? 1 : 0;
  WriteBytes(out, FileRecordBytes(record), kNodeRecordFileSize);
}

[[gnu::noinline]] void WriteOneMeshBlock(std::ostream& out, const NodeRecord& record) {
  WriteInt32(out, record.vertexCount);
  WriteBytes(out, record.vertices.get(), std::size_t(3) * sizeof(float) * record.vertexCount);
  WriteInt32(out, record.indexCount);
  WriteBytes(out, record.indices.get(), sizeof(std::uint16_t) * record.indexCount);
}

// Header, node records and mesh blocks, in one pass. True when every byte reached the
// file and it closed cleanly.
bool WriteContents(std::ofstream& out, NodeRecord& root, std::int32_t nodeCount) {
  out.write("LAND_SHAPE", 10);
  WriteInt32(out, nodeCount);
  WriteNodeRecords(out, root);
  WriteMeshBlocks(out, root);
  out.close();  // flushes; a failed flush or close leaves the stream failed
  return !out.fail();
}

std::string TemporaryFileName() {
  // One name per process, so parallel runs in one directory don't share a file.
  return "~korvex" + std::to_string(platform::CurrentProcessId()) + ".tmp";
}

}  // namespace

void WriteNodeRecords(std::ostream& out, NodeRecord& record) {
  if (IsExported(record)) WriteOneNodeRecord(out, record);
  for (std::int32_t i = 0; i < record.childCount; ++i) {
    WriteNodeRecords(out, record.children[i]);
  }
}

void WriteMeshBlocks(std::ostream& out, const NodeRecord& record) {
  if (record.attributeType == fbx::FbxNodeAttribute::eMesh) WriteOneMeshBlock(out, record);
  for (std::int32_t i = 0; i < record.childCount; ++i) {
    WriteMeshBlocks(out, record.children[i]);
  }
}

void WriteLandShapeFile(NodeRecord& root, const char* argument) {
  const std::optional<std::string> outputName = OutputFileName(argument);
  if (!outputName) {
    std::fputs(messages::kCannotWriteOutput, stdout);
    return;
  }

  const std::int32_t nodeCount = CountExportedNodes(root, 0);
  std::int32_t counter = 0;
  AssignExportIndices(root, counter);
  LinkExportedNodes(root);

  const std::string temporaryName = TemporaryFileName();
  try {
    std::ofstream out(temporaryName, std::ios::binary | std::ios::trunc);
    if (!out) {
      // Nothing of ours was created, so there is nothing to remove.
      std::fputs(messages::kCannotWriteOutput, stdout);
      return;
    }
    if (!WriteContents(out, root, nodeCount) ||
        !platform::ReplaceFile(temporaryName.c_str(), outputName->c_str())) {
      platform::RemoveFile(temporaryName.c_str());
      std::fputs(messages::kCannotWriteOutput, stdout);
    }
  } catch (const std::bad_alloc&) {
    // The stream creates its file before it allocates its buffer: the file is ours to
    // remove; the run reports the failure.
    platform::RemoveFile(temporaryName.c_str());
    throw;
  }
}

}  // namespace korvex
