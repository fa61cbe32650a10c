// Conversions between the driver's field values and SQLite's values.
#include "sqlite/column_values.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "table/blanks.h"
#include "table/errors.h"
#include "table/field_reading.h"
#include "table/field_text.h"
#include "table/layout_parser.h"
#include "runtime/database/decimal_text.h"
#include "sdf/line_format.h"

namespace sdfsql {

namespace {

// The bytes of a value for a message, NUL shown as \x00: SQLite's message
// is a C string and would end there.
std::string withNulShown(std::string_view text) {
  std::string result;
  for (char byte : text) {
    if (byte == '\0') {
      result += "\\x00";
    } else {
      result += byte;
    }
  }
  return result;
}

// A value in quotes for a message, as the command quotes it, NUL shown as \x00.
std::string quoted(std::string_view text) { return withNulShown(sdftable::quotedValue(text)); }

// An SQL number's text without an exponent: SQLite shows a REAL beyond 15
// digits as "1.0e+20". Text without an exponent, or not a number, is kept.
std::string withoutExponent(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::string(text);
  std::string_view mantissa = text.substr(0, e);
  char* end = nullptr;
  const std::string exponentText(text.substr(e + 1));
  const long exponent = std::strtol(exponentText.c_str(), &end, 10);
  if (exponentText.empty() || *end != '\0' || exponent > 400 || exponent < -400) return std::string(text);
  std::string sign;
  if (!mantissa.empty() && (mantissa[0] == '-' || mantissa[0] == '+')) {
    if (mantissa[0] == '-') sign = "-";
    mantissa.remove_prefix(1);
  }
  const std::size_t point = mantissa.find('.');
  std::string digits(mantissa.substr(0, point));
  long integerDigits = static_cast<long>(digits.size()) + exponent;
  if (point != std::string_view::npos) digits += mantissa.substr(point + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::string(text);
  if (integerDigits <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-integerDigits), '0') + digits;
  if (static_cast<std::size_t>(integerDigits) >= digits.size()) {
    return sign + digits + std::string(static_cast<std::size_t>(integerDigits) - digits.size(), '0');
  }
  return sign + digits.substr(0, static_cast<std::size_t>(integerDigits)) + "." +
         digits.substr(static_cast<std::size_t>(integerDigits));
}

// The INTEGER of a normalised decimal without decimals, when it is within SQLite's integers.
bool integerOf(const std::string& decimal, sqlite3_int64& number) {
  char* end = nullptr;
  errno = 0;
  number = std::strtoll(decimal.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

void resultField(sqlite3_context* context, hostdb::Table& table, unsigned field, const TableOptions& options,
                 std::int64_t record, std::string& scratch) {
  const hostdb::LayoutField& layoutField = table.layout()[field];
  // NULL for a text of no value of the field's type, or the statement's error.
  const auto notItsType = [&] {
    if (!options.strict) return sqlite3_result_null(context);
    throw std::runtime_error(withNulShown(
        "sdf: " + table.fullPath() + ": rowid " + std::to_string(record) + ", column " + layoutField.name + ": " +
        sdftable::notItsTypeMessage(layoutField, table.fieldColumns(field), options.charset) + " (strict=1)"));
  };
  switch (layoutField.type) {
    case hostdb::FieldType::character: {
      std::string_view text = table.getText(field);
      if (!options.keepBlanks) {
        text = sdftable::withoutTrailingBlanks(text);
        if (text.empty()) return sqlite3_result_null(context);
      }
      scratch.clear();
      sdftable::appendUtf8(options.charset, text, scratch, false);
      return sqlite3_result_text64(context, scratch.data(), scratch.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case hostdb::FieldType::numeric: {
      const sdftable::NumberReading reading = sdftable::readNumber(table.fieldColumns(field));
      switch (reading.reading) {
        case sdftable::Reading::blank: return sqlite3_result_null(context);
        case sdftable::Reading::notItsType: return notItsType();
        case sdftable::Reading::value: break;
      }
      const double number = reading.held ? reading.number : table.getNumber(field);
      if (layoutField.decimals != 0) return sqlite3_result_double(context, number);
      // Up to 2^53 the double is the field's integer exactly; beyond, the
      // decimal text tells, and an integer beyond SQLite's 64 bits stays the nearest REAL.
      if (std::fabs(number) < 9007199254740992.0) {
        return sqlite3_result_int64(context, static_cast<sqlite3_int64>(std::round(number)));
      }
      scratch = table.getDecimal(field);
      sqlite3_int64 exact = 0;
      if (integerOf(scratch, exact)) return sqlite3_result_int64(context, exact);
      return sqlite3_result_double(context, number);
    }
    case hostdb::FieldType::date: {
      char text[10];
      const char* end = sdftable::writeDateText(text, table.fieldColumns(field));
      if (end == nullptr) return notItsType();
      if (end == text) return sqlite3_result_null(context);
      return sqlite3_result_text(context, text, static_cast<int>(end - text), SQLITE_TRANSIENT);
    }
    case hostdb::FieldType::logical: {
      bool flag = false;
      switch (sdftable::readLogical(table.fieldColumns(field), flag)) {
        case sdftable::Reading::blank: return sqlite3_result_null(context);
        case sdftable::Reading::notItsType: return notItsType();
        case sdftable::Reading::value: break;
      }
      return sqlite3_result_int(context, flag ? 1 : 0);
    }
  }
}

void checkField(const hostdb::Layout& layout, unsigned field, sqlite3_value* value, const TableOptions& options,
                FieldValue& checked) {
  const hostdb::LayoutField& layoutField = layout[field];
  checked.blank = true;
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return;
  // A number for a field that is not text: its digits as SQLite would show
  // them (15 significant for a REAL), written here without SQLite's printf.
  char digits[32];
  std::string_view text;
  if ((type == SQLITE_INTEGER || type == SQLITE_FLOAT) && layoutField.type != hostdb::FieldType::character) {
    const auto written = type == SQLITE_INTEGER
                             ? std::to_chars(digits, digits + sizeof digits, sqlite3_value_int64(value))
                             : std::to_chars(digits, digits + sizeof digits, sqlite3_value_double(value),
                                             std::chars_format::general, 15);
    text = std::string_view(digits, static_cast<std::size_t>(written.ptr - digits));
  } else {
    const char* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    text = std::string_view(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
  }
  if (text.empty()) return;
  checked.blank = false;
  const auto refused = [&](const std::string& why) { return RefusedValue("column " + layoutField.name + ": " + why); };
  std::string problem;
  switch (layoutField.type) {
    case hostdb::FieldType::character: {
      std::string& stored = checked.bytes;
      if (!sdftable::fromUtf8(options.charset, text, stored, problem)) throw refused(problem);
      if (!sdf::format::holdsOnlyData(reinterpret_cast<const unsigned char*>(stored.data()), stored.size())) {
        throw refused(quoted(text) + ": a character field cannot hold CR, LF, NUL or 0x1A");
      }
      if (stored.size() > layoutField.width && !options.truncate) {
        throw refused(quoted(text) + " is longer than " + sdftable::describeType(layoutField) + " (" +
                      std::to_string(stored.size()) + " bytes)");
      }
      return;
    }
    case hostdb::FieldType::numeric: {
      // putDecimal converts the text to the field's columns again: the table
      // API takes a number's text, not columns made for it.
      checked.bytes = withoutExponent(sdftable::trimmed(text));
      if (!hostdb::fieldText(checked.bytes, layoutField.width, layoutField.decimals, problem)) {
        throw refused(quoted(text) + " " + problem + " (" + sdftable::describeType(layoutField) + ")");
      }
      return;
    }
    case hostdb::FieldType::date:
      checked.day = sdftable::dateOfCell(sdftable::trimmed(text));
      if (checked.day == 0) throw refused(quoted(text) + " is not a date (YYYY-MM-DD or YYYYMMDD)");
      return;
    case hostdb::FieldType::logical:
      if (!sdftable::logicalOfCell(sdftable::trimmed(text), checked.flag)) {
        throw refused(quoted(text) + " is not a logical (true/false, t/f, yes/no, y/n, 1/0)");
      }
      return;
  }
}

bool putField(hostdb::Table& table, unsigned field, const FieldValue& checked, bool truncate) {
  if (checked.blank) return false;
  switch (table.layout()[field].type) {
    case hostdb::FieldType::character:
      table.putString(field, checked.bytes, truncate ? hostdb::TooLong::cut : hostdb::TooLong::refuse);
      break;
    case hostdb::FieldType::numeric: table.putDecimal(field, checked.bytes); break;
    case hostdb::FieldType::date: table.putDate(field, checked.day); break;
    case hostdb::FieldType::logical: table.putLogical(field, checked.flag); break;
  }
  return true;
}

}  // namespace sdfsql
