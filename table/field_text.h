// Field values as text for people: what `read` prints and what `check`
// finds in a field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/database/table.h"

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
char* writeFieldNumber(char* to, hostdb::Table& table, unsigned field, unsigned decimals);

// Fields whose text stands in the form the driver writes, shown straight
// from their columns: each writes what writeFieldNumber, writeDate or the
// logical's "true"/"false" would show of the value the driver reads from
// the text, and answers the end of it. Each answers `to` itself for a field
// of blanks, which has no value, and nullptr for any other text, which the
// caller reads through the table.
//
// A number: blanks, an optional minus, digits and, when the field has
// decimals, a point and exactly that many digits ending the field. At most
// width + 1 bytes (".5" shows as "0.5").
char* writeNumberText(char* to, std::string_view columns, unsigned decimals);
// A date: eight digits YYYYMMDD of a day from 0001-01-01 to 9999-12-31.
char* writeDateText(char* to, std::string_view columns);
// A logical: T, t, Y, y, F, f, N or n in its one column.
char* writeLogicalText(char* to, std::string_view columns);

// The grammar of numbers that `check` accepts in a field: an optional
// sign, then digits with at most one point among them, at least one digit.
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
// True for the letters that a logical field holds: T, t, Y, y (true) and
// F, f, N, n (false). The driver reads any other letter as false.
bool isLogicalLetter(char letter);

// What keeps a field's text, as the file holds it, from reading as a value
// of the field's type. Blanks are no value and read cleanly, as does every
// character field.
enum class TextFault { none, tooWide, notNumber, tooPrecise, notDate, notLogical };
TextFault faultOfFieldText(const hostdb::LayoutField& field, std::string_view text);

}  // namespace sdftable
