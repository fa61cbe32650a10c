// Conversions between the driver's field values and SQLite's values.
#include "sqlite/column_values.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "table/blanks.h"
#include "table/decimal_text.h"
#include "table/errors.h"
#include "table/field_reading.h"
#include "table/field_text.h"

namespace sdfsql {

namespace {

// The INTEGER of a normalised decimal without decimals, when it is within SQLite's integers.
bool integerOf(const std::string& decimal, sqlite3_int64& number) {
  char* end = nullptr;
  errno = 0;
  number = std::strtoll(decimal.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// True when every byte of `text` is below 0x80: ASCII is UTF-8 as it stands.
bool isAscii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, text.data() + i, 8);
    if ((eight & 0x8080808080808080u) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// True for a text of blanks, tabs and line ends alone: a blank value for a
// number, a date or a logical, as a field of blanks reads as NULL.
bool isWhitespace(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

}  // namespace

std::string_view fileText(std::string_view text, const TableOptions& options, const std::string& path,
                          std::int64_t record, const std::string& column, std::string& scratch) {
  if (options.charset == sdftable::Charset::utf8 && isAscii(text)) return text;
  scratch.clear();
  if (const std::size_t replaced = sdftable::appendUtf8(options.charset, text, scratch, true)) {
    const std::string where = path + ": rowid " + std::to_string(record) + ", column " + column;
    if (options.strict) {
      throw std::runtime_error("sdf: " + where + ": " + sdftable::quotedValue(text) + " is not UTF-8 (strict=1)");
    }
    sqlite3_log(SQLITE_WARNING, "sdf: %s: %d bytes that are not UTF-8 read as U+FFFD", where.c_str(),
                static_cast<int>(replaced));
  }
  return scratch;
}

SqlValue fieldValue(const FieldAt& at, const TableOptions& options, std::string& scratch) {
  const sdftable::LayoutField& layoutField = at.field;
  const std::string_view columns = at.columns;
  // NULL for a text of no value of the field's type, or the statement's error.
  const auto notItsType = [&] {
    if (!options.strict) return SqlValue{};
    throw std::runtime_error("sdf: " + at.path + ": rowid " + std::to_string(at.record) + ", column " +
                             layoutField.name + ": " +
                             sdftable::notItsTypeMessage(layoutField, columns, options.charset) + " (strict=1)");
  };
  switch (layoutField.type) {
    case sdftable::FieldType::character: {
      // The driver's text is the columns themselves: the runtime converts no code page (useCharset).
      std::string_view text = columns;
      if (!options.keepBlanks) {
        text = sdftable::withoutTrailingBlanks(text);
        if (text.empty()) return SqlValue{};
      }
      return SqlValue::ofText(fileText(text, options, at.path, at.record, layoutField.name, scratch));
    }
    case sdftable::FieldType::numeric: {
      const sdftable::NumberReading reading = sdftable::readNumber(columns);
      switch (reading.reading) {
        case sdftable::Reading::blank: return SqlValue{};
        case sdftable::Reading::notItsType: return notItsType();
        case sdftable::Reading::value: break;
      }
      if (layoutField.decimals != 0 && options.decimalsAsText) {
        scratch = sdftable::normalDecimal(columns, layoutField.decimals);
        return SqlValue::ofText(scratch);
      }
      const double number = reading.held ? reading.number : sdftable::nearestDouble(columns);
      if (layoutField.decimals != 0) return SqlValue::ofReal(number);
      // Up to 2^53 the double is the field's integer exactly; beyond, the
      // decimal text tells, and an integer beyond SQLite's 64 bits stays the nearest REAL.
      if (std::fabs(number) < 9007199254740992.0)
        return SqlValue::ofInteger(static_cast<std::int64_t>(std::round(number)));
      scratch = sdftable::normalDecimal(columns, layoutField.decimals);
      sqlite3_int64 exact = 0;
      if (integerOf(scratch, exact)) return SqlValue::ofInteger(exact);
      return SqlValue::ofReal(number);
    }
    case sdftable::FieldType::date: {
      scratch.resize(10);
      const char* end = sdftable::writeDateText(scratch.data(), columns);
      if (end == nullptr) return notItsType();
      if (end == scratch.data()) return SqlValue{};
      return SqlValue::ofText(std::string_view(scratch.data(), static_cast<std::size_t>(end - scratch.data())));
    }
    case sdftable::FieldType::logical: {
      bool flag = false;
      switch (sdftable::readLogical(columns, flag)) {
        case sdftable::Reading::blank: return SqlValue{};
        case sdftable::Reading::notItsType: return notItsType();
        case sdftable::Reading::value: break;
      }
      return SqlValue::ofInteger(flag ? 1 : 0);
    }
  }
  return SqlValue{};
}

void resultValue(sqlite3_context* context, const SqlValue& value) {
  switch (value.kind) {
    case SqlValue::Kind::null: return sqlite3_result_null(context);
    case SqlValue::Kind::integer: return sqlite3_result_int64(context, value.integer);
    case SqlValue::Kind::real: return sqlite3_result_double(context, value.real);
    case SqlValue::Kind::text: {
      // Given as a C string, SQLite's copy holds the terminating NUL, so that
      // a reader of the value as a C string (an export's check of it, say)
      // takes it as it is, without a copy of its own. A text holding a NUL
      // goes by its length.
      constexpr std::size_t kShort = 256;
      const std::string_view text = value.text;
      if (text.size() < kShort && text.find('\0') == std::string_view::npos) {
        char terminated[kShort];
        *std::copy(text.begin(), text.end(), terminated) = '\0';
        return sqlite3_result_text(context, terminated, -1, SQLITE_TRANSIENT);
      }
      return sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

void appendJson(const SqlValue& value, std::string& out) {
  switch (value.kind) {
    case SqlValue::Kind::null: out += "null"; return;
    case SqlValue::Kind::integer: out += std::to_string(value.integer); return;
    case SqlValue::Kind::real: {
      // JSON has no infinity: SQLite's json functions write one as 9e999.
      if (std::isinf(value.real)) {
        out += value.real < 0 ? "-9e999" : "9e999";
        return;
      }
      char digits[32];
      const auto written = std::to_chars(digits, digits + sizeof digits, value.real);
      out.append(digits, static_cast<std::size_t>(written.ptr - digits));
      return;
    }
    case SqlValue::Kind::text: break;
  }
  out += '"';
  for (const char c : value.text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void checkField(const sdftable::Layout& layout, unsigned field, sqlite3_value* value, const TableOptions& options,
                FieldValue& checked) {
  const sdftable::LayoutField& layoutField = layout[field];
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return sdftable::checkBlank(layoutField, checked);
  if ((type == SQLITE_TEXT || type == SQLITE_BLOB) && layoutField.type != sdftable::FieldType::character) {
    const char* bytes = static_cast<const char*>(sqlite3_value_blob(value));
    const std::size_t size = static_cast<std::size_t>(sqlite3_value_bytes(value));
    if (isWhitespace(std::string_view(bytes == nullptr ? "" : bytes, size))) {
      return sdftable::checkBlank(layoutField, checked);
    }
  }
  const bool number = (type == SQLITE_INTEGER || type == SQLITE_FLOAT) &&
                      layoutField.type != sdftable::FieldType::character;
  if (number && type == SQLITE_FLOAT && layoutField.type == sdftable::FieldType::numeric) {
    sdftable::checkNumber(layoutField, sqlite3_value_double(value), checked);
  } else if (number) {
    // Its digits as SQLite would show them (15 significant for a REAL),
    // written here without SQLite's printf.
    char digits[32];
    const auto written = type == SQLITE_INTEGER
                             ? std::to_chars(digits, digits + sizeof digits, sqlite3_value_int64(value))
                             : std::to_chars(digits, digits + sizeof digits, sqlite3_value_double(value),
                                             std::chars_format::general, 15);
    sdftable::checkText(layoutField, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)),
                        {options.charset, options.truncate}, checked);
  } else {
    const char* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const std::string_view text(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    sdftable::checkText(layoutField, text, {options.charset, options.truncate}, checked);
  }
  if (checked.refused) throw RefusedValue("column " + layoutField.name + ": " + checked.bytes);
}

}  // namespace sdfsql
