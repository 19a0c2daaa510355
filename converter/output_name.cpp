/*
 * Derives the output name from the raw argument in one forward scan that steps over each code page
 * 932 double-byte character whole, tracking where the last path component starts and where the
 * last dot lies.
 */
#include "output_name.h"

#include <cstring>

namespace korvex {

namespace {

// Code page 932 lead bytes: each takes the next byte with it as one character.
bool IsCp932LeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

}  // namespace

std::optional<std::string> OutputFileName(const char* argument) {
  const std::size_t length = std::strlen(argument);
  std::size_t rest = 0;
  if (length >= 2 && argument[1] == ':') rest = 2;  // a drive

  std::size_t nameStart = rest;
  std::size_t lastDot = std::string::npos;
  for (std::size_t i = rest; i < length;) {
    const char byte = argument[i];
    if (IsCp932LeadByte(static_cast<unsigned char>(byte)) && i + 1 < length) {
      i += 2;
      continue;
    }
    if (byte == '/' || byte == '\\') nameStart = i + 1;
    if (byte == '.') lastDot = i;
    ++i;
  }

  // A dot before nameStart lies in a directory and is ignored: "a.b\c" gives the name "c", while
  // "d\x.y.fbx" gives "x.y".
  const std::size_t nameEnd =
      (lastDot != std::string::npos && lastDot >= nameStart) ? lastDot : length;
  const std::size_t nameLength = nameEnd - nameStart;
  if (nameLength > kMaxNamePartBytes) return std::nullopt;
  return std::string(argument + nameStart, nameLength) + ".landshape";
}

}  // namespace korvex
