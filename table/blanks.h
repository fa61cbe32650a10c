// Blanks around the texts of cells, layout entries and fields.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sdftable {

// `text` without the leading and trailing bytes that are in `blanks`.
inline std::string_view trimmed(std::string_view text, std::string_view blanks = " ") {
  if (blanks.size() == 1) {  // a cell's blanks: compared in place, not looked up in a set per byte
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && text[start] == blanks[0]) ++start;
    if (start == end) return {};
    while (text[end - 1] == blanks[0]) --end;
    return text.substr(start, end - start);
  }
  const std::size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// `text` without its trailing blanks, looked at a word at a time: the form
// for every character field of every record that `read` prints.
inline std::string_view withoutTrailingBlanks(std::string_view text) {
  static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const char* bytes = text.data();
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t eight;
    std::memcpy(&eight, bytes + n - 8, 8);
    const std::uint64_t other = eight ^ (kOnes * ' ');
    if (other != 0) return text.substr(0, n - std::countl_zero(other) / 8);  // the last byte is the highest
    n -= 8;
  }
  while (n > 0 && bytes[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// The UTF-8 byte-order mark that some editors put at the start of a text file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// True when `text` holds blanks only (or nothing).
inline bool isBlank(std::string_view text) { return withoutTrailingBlanks(text).empty(); }

}  // namespace sdftable
