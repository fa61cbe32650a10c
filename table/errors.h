// The two kinds of failure the command reports: a usage problem (exit 2)
// and a data or file problem (exit 1). Each carries its one-line message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace sdftable {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A value for a message, in single quotes: whole up to kQuotedBytes bytes,
// else its first bytes (whole UTF-8 characters), "..." and its length.
inline constexpr std::size_t kQuotedBytes = 60;
// (Built by appending: GCC 12 warns, wrongly, of overlapping copies where a
// literal is put before a string, -Wrestrict at -O3.)
inline std::string quotedValue(std::string_view value) {
  std::string quoted = "'";
  if (value.size() <= kQuotedBytes) return quoted.append(value).append("'");
  std::size_t cut = kQuotedBytes;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return quoted.append(value.substr(0, cut)).append("...' (").append(std::to_string(value.size())).append(" bytes)");
}

}  // namespace sdftable
