#include "scene_import.h"

#include <cstdio>
#include <string>

#include "messages.h"

namespace korvex {
namespace {

using fbx::FbxImporter;
using fbx::FbxStatus;
using platform::WideChar;

constexpr std::uint32_t kFullPathCapacity = 260;  // wide characters, terminator included
constexpr int kUtf8PathCapacity = 512;            // bytes, terminator included

void PrintInitialisationFailure(const char* statusText) {
  std::fputs(messages::kImporterInitFailed, stdout);
  std::printf(messages::kErrorReturned, statusText);
}

std::size_t WideLength(const WideChar* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// Turns the wide path into the UTF-8 full path that the importer opens. Returns an
// empty string on success, else a status text that says what is wrong with the path.
std::string ResolveImportPath(const WideChar* widePath, char (&utf8Path)[kUtf8PathCapacity]) {
  if (widePath[0] == 0) return "The file name is empty or is not valid in code page 932";
  WideChar fullPath[kFullPathCapacity];
  std::uint32_t resolved = platform::GetFullPath(widePath, kFullPathCapacity, fullPath);
  if (resolved == 0) return "The path cannot be resolved to a full path";
  if (resolved >= kFullPathCapacity) {
    return "The full path is longer than 259 characters (" + std::to_string(resolved - 1) +
           " characters)";
  }
  // The UTF-8 form must fit in twice the wide length plus 2 bytes, and in the buffer.
  std::size_t room = 2 * WideLength(fullPath) + 2;
  int capacity = room < kUtf8PathCapacity ? static_cast<int>(room) : kUtf8PathCapacity;
  if (platform::WideToUtf8(fullPath, utf8Path, capacity) == 0) {
    char measure[4 * kFullPathCapacity];
    int needed = platform::WideToUtf8(fullPath, measure, sizeof measure);
    return "The full path does not fit in its UTF-8 buffer (" + std::to_string(needed) +
           " bytes, room for " + std::to_string(capacity) + ")";
  }
  return "";
}

// Prints why the importer refused the file; an unsupported version adds both versions.
void ReportRefusedFile(FbxImporter* importer, const char* utf8Path) {
  PrintInitialisationFailure(importer->GetStatus().GetErrorString());
  if (importer->GetStatus().GetCode() != FbxStatus::eInvalidFileVersion) return;
  int sdkMajor, sdkMinor, sdkRevision;
  fbx::FbxManager::GetFileFormatVersion(sdkMajor, sdkMinor, sdkRevision);
  int fileMajor, fileMinor, fileRevision;
  importer->GetFileVersion(fileMajor, fileMinor, fileRevision);
  std::printf(messages::kSdkVersion, sdkMajor, sdkMinor, sdkRevision);
  std::printf(messages::kFileVersion, utf8Path, fileMajor, fileMinor, fileRevision);
}

}  // namespace

bool ImportScene(const WideChar* widePath, fbx::FbxManager* manager, fbx::FbxScene*& scene) {
  FbxImporter* importer = FbxImporter::Create(manager, "");
  char utf8Path[kUtf8PathCapacity];
  std::string pathProblem = ResolveImportPath(widePath, utf8Path);
  if (!pathProblem.empty()) {
    PrintInitialisationFailure(pathProblem.c_str());
    importer->Destroy();
    return false;
  }
  if (!importer->Initialize(utf8Path, -1, manager->GetIOSettings())) {
    ReportRefusedFile(importer, utf8Path);
    importer->Destroy();
    return false;
  }
  scene = fbx::FbxScene::Create(manager, "");
  if (scene == nullptr) {
    std::fputs(messages::kSceneFailed, stdout);
    importer->Destroy();
    return false;
  }
  // Initialize has read and checked the whole file; Import only hands that scene over,
  // so its result has nothing to add.
  importer->Import(scene);
  importer->Destroy();
  return true;
}

}  // namespace korvex
