// The one check from a caller's value to a field of a layout: what `sdf
// write` takes from a CSV cell, the SQLite extension from an SQL value and
// the Python module from a Python object. It answers the field's columns,
// made as the driver would make them, or a refusal with its reason; the
// caller adds only where the value came from (a line and field, a column, a
// row) and copies the columns in with sdftable::Table::putColumns.
//
// Numbers go by their exact decimal text; a double is taken only where the
// caller holds one. What each type takes from text:
//   C  the text, in UTF-8, converted to the file's code page; CR, LF, NUL
//      and 0x1A are refused, and a text longer than the field is refused or,
//      with `truncate`, cut at a character boundary
//   N  an optional sign, digits with at most one point, at least one digit;
//      zeros beyond the field's decimals are dropped
//   D  YYYY-MM-DD or YYYYMMDD, a day from 0001-01-01 to 9999-12-31
//   L  true/false, t/f, yes/no, y/n, 1/0, in any case
// An empty text, or one of blanks only, is a blank field for every type. A
// number, date or logical may stand between blanks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "table/encoding.h"
#include "table/table.h"

namespace sdftable {

// How texts reach the file.
struct ValueRules {
  Charset charset = Charset::utf8;  // the file's code page; texts come in UTF-8
  bool truncate = false;            // a text longer than its field is cut instead of refused
};

// What a check answers. The storage is the caller's to reuse from value to
// value, so that a check of every field of every record allocates nothing
// once it has grown.
struct CheckedValue {
  bool refused = false;
  std::string bytes;  // refused: why, one line naming the value; else the field's columns, exactly its width
};

// A text in UTF-8 for a field of any type (a CSV cell, an SQL text, a
// Python str, an integer's digits).
void checkText(const sdftable::LayoutField& field, std::string_view text, const ValueRules& rules, CheckedValue& out);
// checkText with the columns made at `columns`, the field's place in a
// record (exactly its width of writable bytes; date 8, logical 1): answers
// true when the text is taken, its columns there; false when it is
// refused, `out` then holding the refusal as checkText makes it and
// `columns` holding anything. `out` is also the storage of the texts that
// are not made in place (those that are not ASCII, say).
bool checkTextInto(const sdftable::LayoutField& field, std::string_view text, const ValueRules& rules, char* columns,
                   CheckedValue& out);
// A character field's bytes already in the file's code page (Python's
// UTF-8 with bytes that are not UTF-8 kept as they came); the rest as for
// a text.
void checkFileBytes(const sdftable::LayoutField& field, std::string_view bytes, const ValueRules& rules,
                    CheckedValue& out);
// What checkNumber does with a double whose 15 significant digits, the
// ones a double holds whatever they are, show more decimals than the field
// has (1.234 for two).
enum class ExtraDecimals {
  refuse,  // the caller's double stands for a decimal value, which the field cannot hold
  round,   // the double is an approximate value (a float of Python's), rounded to the field; a
           // negative zero keeps its sign where the field has a column for it
};

// A double for a numeric field, put as the driver puts a double: its value
// rounded to the field's decimals. It is refused when it is not finite, when
// it is too wide, and as `extraDecimals` says.
void checkNumber(const sdftable::LayoutField& field, double number, CheckedValue& out,
                 ExtraDecimals extraDecimals = ExtraDecimals::refuse);
// A day number (runtime::dayNumber) for a date field; one outside
// 0001-01-01 to 9999-12-31, 0 among them, is refused.
void checkDay(const sdftable::LayoutField& field, std::int64_t dayNumber, CheckedValue& out);
// checkDay with the columns made at `columns` (8 bytes): true when the day
// is taken, its YYYYMMDD there; false when it is refused, `out` then
// holding the refusal as checkDay makes it.
bool checkDayInto(const sdftable::LayoutField& field, std::int64_t dayNumber, char* columns, CheckedValue& out);
// A flag for a logical field: "T" or "F".
void checkFlag(const sdftable::LayoutField& field, bool flag, CheckedValue& out);
// No value: the field's columns all blanks.
void checkBlank(const sdftable::LayoutField& field, CheckedValue& out);
// The refusal of a value of a kind the field does not take (a Python int for
// a character field, say), `shown` as the caller shows that value:
// "5 is not text", "True is not a number for N 8", and so on.
void refuseKind(const sdftable::LayoutField& field, std::string_view shown, CheckedValue& out);

}  // namespace sdftable
