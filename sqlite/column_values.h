// Field values as SQL values, and SQL values as field values.
//
// Reading: C is TEXT (trailing blanks removed unless keep_blanks), N is
// INTEGER when the field has no decimals and REAL otherwise (with
// decimals=text TEXT, the driver's exact decimal: "-12.50"), D is TEXT
// YYYY-MM-DD, L is INTEGER 0 or 1; a field of blanks is NULL (with
// keep_blanks a character field keeps its blanks as text). A text that holds
// no value of its field's type (a number text "12abc" or "1,234.56", a date
// that is no day, a logical other than T t Y y F f N n) is NULL too, or with
// strict=1 fails the statement.
//
// Writing takes what `sdf write` takes from CSV (table/value_check.h): NULL
// or an empty text leaves the field blank, and for N, D and L so does a
// text of blanks, tabs and line ends alone.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "sqlite/sqlite_api.h"
#include "sqlite/table_options.h"
#include "table/value_check.h"

namespace sdfsql {

// A value that the field cannot hold; the message names the column and the value.
struct RefusedValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One record's field as a cursor holds it: its columns, copied from the
// record buffer or the file's line, and where it came from.
struct FieldAt {
  unsigned index;  // of the field in the layout
  const sdftable::LayoutField& field;
  std::string_view columns;  // exactly the field's width
  const std::string& path;   // the file, for messages
  std::int64_t record;       // the record's number (the rowid)
};

// A field's value as SQL has it. A text's bytes are the columns' or the
// scratch string's, valid while both stay as they are.
struct SqlValue {
  enum class Kind { null, integer, real, text };
  Kind kind = Kind::null;
  std::int64_t integer = 0;  // for Kind::integer
  double real = 0;           // for Kind::real
  std::string_view text;     // for Kind::text: UTF-8

  static SqlValue ofInteger(std::int64_t number) { return {Kind::integer, number, 0, {}}; }
  static SqlValue ofReal(double number) { return {Kind::real, 0, number, {}}; }
  static SqlValue ofText(std::string_view bytes) { return {Kind::text, 0, 0, bytes}; }
};

// The value of `at`, read from its columns alone as the driver reads them,
// in `scratch` where it is not the columns themselves. With options.strict,
// throws std::runtime_error naming the file, the rowid, the column and the
// text when the text holds no value of the field's type (or, in a file of
// UTF-8, bytes that are not UTF-8).
SqlValue fieldValue(const FieldAt& at, const TableOptions& options, std::string& scratch);

// `text`, bytes of the file in options.charset, as UTF-8: itself when it
// is ASCII in a file of UTF-8, else converted into `scratch`. Bytes that
// are not UTF-8 become U+FFFD with a warning in SQLite's log naming the
// file `path`, the rowid `record` and the column, or with options.strict
// throw std::runtime_error naming them.
std::string_view fileText(std::string_view text, const TableOptions& options, const std::string& path,
                          std::int64_t record, const std::string& column, std::string& scratch);

// Sets `context`'s result to `value`.
void resultValue(sqlite3_context* context, const SqlValue& value);

// Appends `value` as JSON: null, a number (an infinity as SQLite's json
// functions write it, 9e999), or a string.
void appendJson(const SqlValue& value, std::string& out);

// A value checked for its field: the field's columns, or why it was refused.
using FieldValue = sdftable::CheckedValue;

// Checks `value` for field `field` of `layout` with the table library's
// value check: NULL and an empty text are a blank field; an INTEGER goes by
// its digits and a REAL as a double into a numeric field, and by SQLite's
// text of them into the others. Throws RefusedValue, whose message names the
// column and the value, when the field cannot hold the value.
void checkField(const sdftable::Layout& layout, unsigned field, sqlite3_value* value, const TableOptions& options,
                FieldValue& checked);

}  // namespace sdfsql
