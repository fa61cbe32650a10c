// The two kinds of failure the command reports: a usage problem (exit 2)
// and a data or file problem (exit 1). Each carries its one-line message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "table/encoding.h"

namespace sdftable {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A data error of a file that could not be made or replaced, with the
// operating system's code (errno) that says why, for callers that report
// such failures by their cause.
struct FileError : DataError {
  FileError(const std::string& message, int code) : DataError(message), code(code) {}
  int code;
};

// A value for a message, in single quotes: whole up to kQuotedBytes bytes,
// else its first bytes (whole UTF-8 characters), "..." and its length. Its
// control bytes are shown as \xNN, so that the message stays one line (and
// a C string, for SQLite), and so are bytes that are not UTF-8, so that it
// stays UTF-8.
inline constexpr std::size_t kQuotedBytes = 60;
// (Built by appending: GCC 12 warns, wrongly, of overlapping copies where a
// literal is put before a string, -Wrestrict at -O3.)
inline std::string quotedValue(std::string_view value) {
  std::size_t cut = value.size();
  if (cut > kQuotedBytes) {
    cut = kQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string quoted = "'";
  const std::string_view shown = value.substr(0, cut);
  for (std::size_t i = 0; i < shown.size();) {
    const auto code = static_cast<unsigned char>(shown[i]);
    const std::size_t length = code < 0x80 ? (code >= 0x20 && code != 0x7F ? 1 : 0) : utf8Length(shown, i);
    if (length != 0) {
      quoted.append(shown.substr(i, length));
      i += length;
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      quoted.append("\\x").append(1, kHex[code >> 4]).append(1, kHex[code & 15]);
      ++i;
    }
  }
  if (cut == value.size()) return quoted.append("'");
  return quoted.append("...' (").append(std::to_string(value.size())).append(" bytes)");
}

}  // namespace sdftable
