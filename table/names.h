// Names that people type, compared in any case, and the numbers of options.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "table/errors.h"

namespace sdftable {

inline std::string lowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return result;
}

// A number typed for `option`: plain decimal digits (no sign, no 0x), from
// `least` to `most`. Throws UsageError for anything else.
inline std::int64_t parseDecimal(std::string_view text, const std::string& option, std::int64_t least,
                                 std::int64_t most) {
  std::int64_t value = 0;
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (!digits || failed != std::errc{} || end != text.data() + text.size() || value < least || value > most) {
    throw UsageError(option + ": " + quotedValue(text) + " is not a whole number from " + std::to_string(least) +
                     " to " + std::to_string(most));
  }
  return value;
}

// "1 byte", "3 bytes": a count and its thing, in the plural unless 1.
inline std::string counted(std::uint64_t count, const char* thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

}  // namespace sdftable
