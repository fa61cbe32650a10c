// Conversions between the driver's field values and SQLite's values.
#include "sqlite/column_values.h"

#include <cmath>

#include "cli/field_text.h"
#include "cli/layout_parser.h"

namespace sdfsql {

namespace {

// The field's columns in the record buffer as the file holds them.
std::string_view storedText(hostdb::Table& table, unsigned field) {
  const host::WorkArea* area = table.area();
  return {reinterpret_cast<const char*>(area->recordBuffer + area->fieldOffsets[field]), area->fields[field].width};
}

bool onlyBlanks(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

// At most 60 characters of a value, for a message.
std::string shown(std::string_view text) {
  constexpr std::size_t kShown = 60;
  if (text.size() <= kShown) return std::string(text);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace

void resultField(sqlite3_context* context, hostdb::Table& table, unsigned field, const TableOptions& options,
                 std::string& scratch) {
  const hostdb::FieldSpec& spec = table.layout()[field];
  switch (spec.type) {
    case hostdb::FieldType::character: {
      std::string_view text = table.getText(field);
      if (!options.keepBlanks) {
        const std::size_t end = text.find_last_not_of(' ');
        if (end == std::string_view::npos) return sqlite3_result_null(context);
        text = text.substr(0, end + 1);
      }
      scratch.clear();
      sdfcli::appendUtf8(options.charset, text, scratch, false);
      return sqlite3_result_text64(context, scratch.data(), scratch.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case hostdb::FieldType::numeric: {
      if (onlyBlanks(storedText(table, field))) return sqlite3_result_null(context);
      const double number = table.getNumber(field);
      // Integers beyond 2^53 come as doubles from the driver; they stay REAL
      // rather than being rounded into an INTEGER they never were.
      if (spec.decimals == 0 && std::fabs(number) < 9007199254740992.0 && number == std::trunc(number)) {
        return sqlite3_result_int64(context, static_cast<sqlite3_int64>(number));
      }
      return sqlite3_result_double(context, number);
    }
    case hostdb::FieldType::date: {
      const std::int32_t day = static_cast<std::int32_t>(table.getDate(field));
      if (day == 0) return sqlite3_result_null(context);
      char text[16];
      const char* end = sdfcli::writeDate(text, day);
      return sqlite3_result_text(context, text, static_cast<int>(end - text), SQLITE_TRANSIENT);
    }
    case hostdb::FieldType::logical:
      if (onlyBlanks(storedText(table, field))) return sqlite3_result_null(context);
      return sqlite3_result_int(context, table.getLogical(field) ? 1 : 0);
  }
}

void checkField(const hostdb::Layout& layout, unsigned field, sqlite3_value* value, const TableOptions& options,
                FieldValue& checked) {
  const hostdb::FieldSpec& spec = layout[field];
  checked.blank = true;
  if (sqlite3_value_type(value) == SQLITE_NULL) return;
  const char* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const std::string_view text(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
  if (text.empty()) return;
  checked.blank = false;
  const std::string column = "column " + spec.name + ": ";
  std::string problem;
  switch (spec.type) {
    case hostdb::FieldType::character: {
      std::string& stored = checked.bytes;
      if (!sdfcli::fromUtf8(options.charset, text, stored, problem)) throw RefusedValue(column + problem);
      if (stored.find_first_of(std::string_view("\r\n\0\x1a", 4)) != std::string::npos) {
        throw RefusedValue(column + "'" + shown(text) + "': a character field cannot hold CR, LF, NUL or 0x1A");
      }
      if (stored.size() > spec.width) {
        if (!options.truncate) {
          throw RefusedValue(column + "'" + shown(text) + "' is longer than " + sdfcli::describeType(spec));
        }
        std::size_t cut = spec.width;
        if (options.charset == sdfcli::Charset::utf8) {
          while (cut > 0 && (static_cast<unsigned char>(stored[cut]) & 0xC0) == 0x80) --cut;
        }
        stored.resize(cut);
      }
      return;
    }
    case hostdb::FieldType::numeric: {
      const std::string_view number = trimmed(text);
      if (!sdfcli::parseNumber(number, spec.decimals, checked.number, problem)) {
        throw RefusedValue(column + "'" + shown(text) + "': " + problem + " for " + sdfcli::describeType(spec));
      }
      // The runtime's number text is the one the driver stores: asterisks when it does not fit.
      std::string formatted;
      runtime::formatNumber(checked.number, spec.width, spec.decimals, formatted);
      if (formatted.find('*') != std::string::npos) {
        throw RefusedValue(column + shown(number) + " does not fit " + sdfcli::describeType(spec));
      }
      return;
    }
    case hostdb::FieldType::date:
      checked.day = sdfcli::parseDate(trimmed(text));
      if (checked.day == 0) {
        throw RefusedValue(column + "'" + shown(text) + "' is not a date (YYYY-MM-DD or YYYYMMDD)");
      }
      return;
    case hostdb::FieldType::logical:
      if (!sdfcli::parseLogical(trimmed(text), checked.flag)) {
        throw RefusedValue(column + "'" + shown(text) + "' is not a logical (true/false, t/f, yes/no, y/n, 1/0)");
      }
      return;
  }
}

bool putField(hostdb::Table& table, unsigned field, const FieldValue& checked) {
  if (checked.blank) return false;
  switch (table.layout()[field].type) {
    case hostdb::FieldType::character: table.putString(field, checked.bytes); break;
    case hostdb::FieldType::numeric: table.putNumber(field, checked.number); break;
    case hostdb::FieldType::date: table.putDate(field, checked.day); break;
    case hostdb::FieldType::logical: table.putLogical(field, checked.flag); break;
  }
  return true;
}

void markBlankRecord(hostdb::Table& table) {
  const hostdb::Layout& layout = table.layout();
  for (unsigned i = 0; i < layout.size(); ++i) {
    if (layout[i].type == hostdb::FieldType::character) return table.putString(i, "");
    if (layout[i].type == hostdb::FieldType::date) return table.putDate(i, 0);
  }
  // Only numbers and logicals: the driver marks the record changed before it
  // refuses a value of the wrong type, and leaves its columns blank.
  try {
    table.putString(0, "");
  } catch (const hostdb::DriverError& error) {
    if (error.subcode() != 1120) throw;
  }
}

}  // namespace sdfsql
