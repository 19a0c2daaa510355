/*
 * Turns ASCII FBX tokens into numeric Values and decodes the three string escapes.
 * ParseAsciiNumber removes a leading '+', then tries these forms in order: the NaN words, the '#'
 * forms of some Windows writers, a 64-bit integer, then a double. The helpers in the anonymous
 * namespace serve only those checks. DecodeAsciiEscapes does not depend on the number code and
 * always builds a new string.
 */
#include "ascii_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace fbx::detail {
namespace {

// Folds only a-z to upper case by subtracting 32, so every other byte must match exactly; strings
// of different lengths never match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? char(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// "1.#INF", "-1.#IND", "1.#QNAN": the sign comes from the part before '#'.
bool ParseWindowsSpecial(std::string_view token, std::size_t hash, Value& value) {
  std::string_view kind = token.substr(hash + 1);
  while (!kind.empty() && kind.back() >= '0' && kind.back() <= '9') kind.remove_suffix(1);
  bool negative = token.front() == '-';
  value.kind = ValueKind::kNumber;
  if (EqualsNoCase(kind, "INF")) {
    value.number = negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
    return true;
  }
  if (EqualsNoCase(kind, "IND") || EqualsNoCase(kind, "QNAN") || EqualsNoCase(kind, "SNAN") ||
      EqualsNoCase(kind, "NAN")) {
    // Every NaN spelling here gives the same quiet NaN; the sign read above is used only for
    // infinity.
    value.number = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

bool IsNanPayloadCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// "nan", "nan(ind)", "nan(snan)", "nan(12345)" in any case, without the sign: what C
// runtimes print for a NaN. The parentheses hold C's n-char-sequence.
bool IsNanWord(std::string_view word) {
  // Example: "NaN(ind)" has payload "(ind)", whose inner "ind" is all allowed characters, so it is
  // true; "nanx" has a payload without parentheses, so it is false. An empty "()" passes, since
  // all_of over nothing is true.
  if (word.size() < 3 || !EqualsNoCase(word.substr(0, 3), "nan")) return false;
  std::string_view payload = word.substr(3);
  if (payload.empty()) return true;
  if (payload.size() < 2 || payload.front() != '(' || payload.back() != ')') return false;
  return std::all_of(payload.begin() + 1, payload.end() - 1, IsNanPayloadCharacter);
}

}  // namespace

bool ParseAsciiNumber(std::string_view token, Value& value) {
  // Only one '+' is removed, so "++1" is rejected by the start check below.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return false;
  bool negative = token.front() == '-';
  // Runs before the start check because "nan" begins with a letter; copysign keeps the sign, so
  // "-nan" gives a NaN with its sign bit set.
  if (IsNanWord(token.substr(negative ? 1 : 0))) {
    value.kind = ValueKind::kNumber;
    value.number = std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    return true;
  }
  char first = token.front();
  bool numberStart = (first >= '0' && first <= '9') || first == '-' || first == '.';
  // Besides NaN, only tokens that start with a digit, '-' or '.' go on, plus the bare words "inf"
  // and "infinity"; "-inf" gets through by its '-'.
  if (!numberStart && !EqualsNoCase(token, "inf") && !EqualsNoCase(token, "infinity")) {
    return false;
  }
  std::size_t hash = token.find('#');
  if (hash != std::string_view::npos) return ParseWindowsSpecial(token, hash, value);
  const char* end = token.data() + token.size();
  // A token with none of these letters is tried as an int64 first, so "42" becomes kInteger while
  // "1e3" goes straight to the double path. An integer too large for int64 fails here and is read
  // as a double below.
  if (token.find_first_of(".eEnNiI") == std::string_view::npos) {
    std::int64_t integer = 0;
    auto [next, error] = std::from_chars(token.data(), end, integer);
    if (error == std::errc() && next == end) {
      value.kind = ValueKind::kInteger;
      value.integer = integer;
      return true;
    }
  }
  double number = 0;
  auto [next, error] = std::from_chars(token.data(), end, number);
  if (next != end || (error != std::errc() && error != std::errc::result_out_of_range))
    return false;
  if (error == std::errc::result_out_of_range) {
    // Beyond double's range: an infinity, or zero for a tiny value, of the token's sign.
    bool tiny =
        token.find("e-") != std::string_view::npos || token.find("E-") != std::string_view::npos;
    // Example: "1e-400" contains "e-" and becomes 0.0; "1e400" becomes infinity; a leading '-'
    // then negates either one.
    number = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (token.front() == '-') number = -number;
  }
  value.kind = ValueKind::kNumber;
  value.number = number;
  return true;
}

std::string DecodeAsciiEscapes(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string_view rest = raw.substr(i);
    if (rest.starts_with("&quot;")) {
      out += '"';
      // `i` skips the rest of the escape and the loop's ++i skips its last byte: "&quot;" is six
      // bytes, so i += 5.
      i += 5;
    } else if (rest.starts_with("&cr;")) {
      out += '\r';
      i += 3;
    } else if (rest.starts_with("&lf;")) {
      out += '\n';
      i += 3;
    } else {
      out += raw[i];
    }
  }
  return out;
}

}  // namespace fbx::detail
