// Number and string spellings of ASCII FBX, shared by the parser and the lazy array
// decoder.
#pragma once

#include <string>
#include <string_view>

#include "document.h"

namespace fbx::detail {

// Parses `token` as an integer (kInteger) or a real number (kNumber) into `value`.
// Accepts a leading '+', exponents, "inf", "nan" and "nan(ind)" with their kin, and the
// "1.#INF"/"-1.#IND" forms of some Windows writers. False when the token is not a number.
bool ParseAsciiNumber(std::string_view token, Value& value);

// Replaces &quot; &cr; &lf; by the characters they stand for; other '&' stay.
std::string DecodeAsciiEscapes(std::string_view raw);

}  // namespace fbx::detail
