// The name of the land-shape file, made from the command-line argument as received.
#pragma once

#include <optional>
#include <string>

namespace korvex {

// The longest file-name part that fits the 260-byte output name with ".landshape" and
// its terminator.
inline constexpr std::size_t kMaxNamePartBytes = 249;

// The file-name part of `argument` (a code page 932 path) followed by ".landshape": no
// drive ("C:"), no directory (up to the last '/' or '\'), no extension (from the last dot
// of the final component). The argument is read character by character, so the second
// byte of a double-byte character is never taken for a separator. Empty when the name
// part is longer than kMaxNamePartBytes.
std::optional<std::string> OutputFileName(const char* argument);

}  // namespace korvex
