// Layouts as people write them: NAME:TYPE[:WIDTH[:DECIMALS]] fields
// separated by commas, or @FILE with fields separated by commas or new
// lines and "#" starting a comment.
#pragma once

#include <cstdint>
#include <string_view>

#include "sdf/line_format.h"
#include "table/table.h"

namespace sdftable {

inline constexpr unsigned kWidestField = 1'000'000;         // characters of one field
inline constexpr unsigned kLongestLine = 16 * 1024 * 1024;  // characters of all fields

// Parses a layout argument; "@FILE" reads the fields from FILE. Throws
// UsageError naming the field and what is wrong.
sdftable::Layout parseLayout(std::string_view argument);

// Parses layout text (the form of a layout file).
sdftable::Layout parseLayoutText(std::string_view text);

// Bytes of a whole line of the layout: its characters, then CR LF.
inline std::uint64_t lineLength(const sdftable::Layout& layout) {
  std::uint64_t widths = 0;
  for (const auto& field : layout) widths += field.width;
  return sdf::format::lineLength(static_cast<std::uint32_t>(sdf::format::recordLengthFor(widths)));
}

// The layout in the form of a layout file, one field a line
// ("NAME:C:10\nAMOUNT:N:8:2\nBIRTH:D\n"): what parseLayoutText reads back.
std::string layoutText(const sdftable::Layout& layout);

// "C 10", "N 8.2", "D", "L": how the layout shows a field's type.
std::string describeType(const sdftable::LayoutField& field);

}  // namespace sdftable
