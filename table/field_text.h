// Field values as text for people: what `read` prints and what `check`
// finds in a field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "table/table.h"

namespace sdftable {

// "1234.50": the number with exactly `decimals` digits after the point.
void appendNumber(double value, unsigned decimals, std::string& out);
// "YYYY-MM-DD"; nothing for the empty date.
void appendDate(std::int32_t dayNumber, std::string& out);

// The same texts written at `to`; they answer the end of the text. A number
// takes at most kNumberTextBytes bytes at `to`, some of them perhaps beyond
// the end of its text; a date takes at most 10.
inline constexpr std::size_t kNumberTextBytes = 400;
char* writeNumber(char* to, double value, unsigned decimals);
char* writeDate(char* to, std::int32_t dayNumber);

// The number in numeric field `field` of the table's current record, as the
// file holds it with the field's `decimals`: from its double while all its
// digits are within the 15 that a double keeps, else from the field's
// decimal text. Writes at most max(kNumberTextBytes, width + 2) bytes at `to`.
char* writeFieldNumber(char* to, sdftable::Table& table, unsigned field, unsigned decimals);

// The grammar of a decimal number's text: an optional sign, then digits
// with at most one point among them, at least one digit.
struct NumberShape {
  bool isNumber = false;
  std::size_t decimals = 0;     // digits after the point up to the last that is not 0
  std::size_t significant = 0;  // digits from the first that is not 0
};
NumberShape shapeOf(std::string_view number);
// Significant digits that a double holds exactly, whatever they are.
inline constexpr std::size_t kExactDigits = 15;
// The day number of eight digits YYYYMMDD, a date's text in a field; 0 when
// they are no date.
std::int32_t dayNumberOfDigits(std::string_view eight);

}  // namespace sdftable
