// One reading of a field's columns, as the file holds them, for every front
// end: a field of blanks holds no value; a text of the field's type holds
// the value that the driver reads from it; any other text holds no value of
// its type. The driver reads such a text all the same (the leading digits
// of a number, or 0; the empty date; false), so a front end that reads
// values through the table asks here first and says itself what it does
// with a text that is not of its type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "table/encoding.h"
#include "table/field_text.h"
#include "table/table.h"

namespace sdftable {

enum class Reading : std::uint8_t {
  blank,       // blanks only: no value
  value,       // a value of the field's type, which the driver reads as the text holds it
  notItsType,  // a text that holds no value of the field's type
};

// A number: blanks, an optional sign, digits with at most one point among
// them (at least one digit), blanks. Its value is what the table's
// getNumber (a double: 15 digits exactly) or getDecimal (every digit)
// reads; for a text of at most 15 digits `number` holds the double that
// getNumber reads.
struct NumberReading {
  Reading reading = Reading::blank;
  bool held = false;  // a value whose double is `number`; else the table reads it
  double number = 0;
};
NumberReading readNumber(std::string_view columns);
// The double that the table's getNumber reads from `columns`, a text in
// which readNumber finds a value, at any number of digits: the decimal
// rounded to the nearest double, an infinity of its sign beyond the
// largest double, 0 below the smallest. For the texts whose double
// readNumber does not hold.
double nearestDouble(std::string_view columns);
// A date: eight digits YYYYMMDD of a day from 0001-01-01 to 9999-12-31;
// for a value `day` is set to its day number (the table's getDate).
Reading readDate(std::string_view columns, std::int32_t& day);
// A logical: T, t, Y or y (true) or F, f, N or n (false) in its one column;
// for a value `flag` is set.
Reading readLogical(std::string_view columns, bool& flag);

// Why a text of a numeric, date or logical field reads as notItsType, for
// a message: "'  12abc' is not a number (N 8.2)", the text in UTF-8 from
// `charset` (bytes that are not UTF-8 as U+FFFD).
std::string notItsTypeMessage(const sdftable::LayoutField& field, std::string_view columns, Charset charset);

// The values of fields shown as people read them, written at `to` straight
// from the columns where the text stands in the form the driver writes.
// Each answers the end of what it wrote; `to` itself for a field of blanks,
// which has no value; and nullptr for any other text, which the caller
// reads with readNumber, readDate or readLogical (the room at `to` may
// then hold bytes of the text).
//
// A number: blanks, an optional minus, digits and, when the field has
// decimals, a point and exactly that many digits ending the field; shown as
// writeFieldNumber (field_text.h) shows its value. At most width + 1 bytes (".5" shows as
// "0.5").
char* writeNumberText(char* to, std::string_view columns, unsigned decimals);
// A date as "YYYY-MM-DD": every text that readDate reads as a value (10 bytes).
char* writeDateText(char* to, std::string_view columns);
// A logical as "true" or "false": every text that readLogical reads as a value.
char* writeLogicalText(char* to, std::string_view columns);

// What keeps a field's text, as the file holds it, from reading as a value
// of the field's type, as `check` reports it: the texts that read as
// notItsType, a number beginning with "*" (too wide when written) told
// apart, and numbers of more significant digits than a double keeps, which
// read exactly only by their decimal text. Blanks and character fields read
// cleanly.
enum class TextFault { none, tooWide, notNumber, tooPrecise, notDate, notLogical };
TextFault faultOfFieldText(const sdftable::LayoutField& field, std::string_view text);

}  // namespace sdftable
