// The fixed-point text of a number, as the runtime writes it into numeric
// fields and the command shows it. Header-only, so that the command shares
// the rule without a call into the runtime on its fast paths.
#pragma once

#include <charconv>
#include <cstring>

namespace runtime {

// Writes `value` with exactly `decimals` digits after the point into the
// bytes from `to` up to `end` (no point for 0 decimals) and answers the end
// of the text, or null when it does not fit there. A value that rounds to
// zero has no sign: "0.00", never "-0.00".
inline char* writeFixed(char* to, char* end, double value, int decimals) {
  auto [last, failed] = std::to_chars(to, end, value, std::chars_format::fixed, decimals);
  if (failed != std::errc{}) return nullptr;
  if (*to != '-') return last;
  for (const char* p = to + 1; p != last; ++p) {
    if (*p != '0' && *p != '.') return last;
  }
  std::memmove(to, to + 1, static_cast<std::size_t>(last - to - 1));
  return last - 1;
}

}  // namespace runtime
