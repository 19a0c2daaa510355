// The layer's one failure path: every check that finds something wrong with a file
// throws a LoadError with the status code and text the importer reports. Nothing
// outside the layer sees it: FbxImporter::Initialize catches it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "fbx/fbxsdk.h"

namespace fbx::detail {

// Limits on what a file may ask of the reader; anything beyond is refused as corrupt.
constexpr int kMaxElementDepth = 64;                // nesting of file elements
constexpr std::uint32_t kMaxNodeDepth = 1'000'000;  // Model parent chain
constexpr std::uint64_t kMaxArrayElements = 0x7FFFFFFF;
constexpr std::uint64_t kMaxInflateRatio = 1032;  // deflate's best case: 258 bytes per 2 bits
constexpr std::uint64_t kZlibOverhead = 64;       // slack for the zlib header and trailer

class LoadError : public std::runtime_error {
 public:
  LoadError(FbxStatus::EStatusCode code, const std::string& text)
      : std::runtime_error(text), code_(code) {}
  FbxStatus::EStatusCode code() const { return code_; }

 private:
  FbxStatus::EStatusCode code_;
};

inline void AppendText(std::string& out, std::string_view part) { out += part; }
inline void AppendText(std::string& out, const char* part) { out += part; }
inline void AppendText(std::string& out, const std::string& part) { out += part; }
inline void AppendText(std::string& out, char part) { out += part; }
template <class Number, class = std::enable_if_t<std::is_arithmetic_v<Number>>>
void AppendText(std::string& out, Number part) {
  out += std::to_string(part);
}

// Joins the pieces of a status text: strings and numbers.
template <class... Parts>
std::string Text(const Parts&... parts) {
  std::string out;
  (AppendText(out, parts), ...);
  return out;
}

[[noreturn]] inline void Fail(FbxStatus::EStatusCode code, const std::string& text) {
  throw LoadError(code, text);
}

// The one checking helper: when `ok` is false, the file is corrupted in the way the
// pieces describe (they are only joined then).
template <class... Parts>
inline void Require(bool ok, const Parts&... parts) {
  if (!ok) Fail(FbxStatus::eInvalidFile, Text("File is corrupted: ", parts...));
}

}  // namespace fbx::detail
