// Module arguments: key=value pairs, values bare or in single or double quotes.
#include "sqlite/table_options.h"

#include <algorithm>
#include <stdexcept>

#include "table/blanks.h"
#include "table/errors.h"
#include "table/layout_parser.h"
#include "table/names.h"

namespace sdfsql {

namespace {

// The blanks around a key or a value: SQLite hands the arguments over as written.
constexpr std::string_view kArgumentBlanks = " \t\r\n";

// 'text' or "text" with the quote doubled inside; anything else as it stands.
std::string dequoted(std::string_view text) {
  // A lone quote character, or text whose first and last characters differ, is no quoted text and
  // keeps its quotes.
  if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') || text.back() != text.front()) {
    return std::string(text);
  }
  const char quote = text.front();
  std::string value;
  // Stops before the closing quote. A doubled quote is pushed once and its second half skipped, so
  // 'it''s' gives it's.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    value.push_back(text[i]);
    if (text[i] == quote && text[i + 1] == quote) ++i;
  }
  return value;
}

bool parseFlag(const std::string& key, const std::string& value) {
  if (value == "1") return true;
  if (value == "0") return false;
  throw std::runtime_error("sdf: " + key + " must be 0 or 1, not '" + value + "'");
}

constexpr const char* kKnownKeys = "file, layout, charset, keep_blanks, truncate, strict, decimals, mode";

}  // namespace

// Arguments may come in any order, so the loop only collects them. Checks that need more than one
// argument, or that find one missing, wait until the loop is done.
TableOptions parseTableOptions(const std::vector<std::string>& arguments) {
  TableOptions options;
  std::vector<std::string> seen;
  std::string layout;
  for (const std::string& argument : arguments) {
    // Splits at the first equals sign; later ones belong to the value, as in a file name that
    // contains one.
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) {
      throw std::runtime_error("sdf: argument '" + argument + "' is not key=value (" + kKnownKeys + ")");
    }
    const std::string_view written(argument);
    // Lower case before the search for repeats, so FILE and file count as the same key.
    const std::string key = sdftable::lowerCase(sdftable::trimmed(written.substr(0, equals), kArgumentBlanks));
    // Trimming comes before the quotes are taken off, so blanks inside the quotes stay part of the
    // value.
    const std::string value = dequoted(sdftable::trimmed(written.substr(equals + 1), kArgumentBlanks));
    for (const std::string& earlier : seen) {
      if (earlier == key) throw std::runtime_error("sdf: argument " + key + " given twice");
    }
    seen.push_back(key);
    if (key == "file") {
      options.file = value;
    } else if (key == "layout") {
      // Kept as text until the end: whether 'infer' is allowed depends on the mode, which may be
      // given after the layout.
      layout = value;
    } else if (key == "charset") {
      try {
        options.charset = sdftable::parseCharset(value);
      } catch (const sdftable::UsageError& error) {
        // Rethrown to put the module's prefix before the message, as the other errors here have
        // it.
        throw std::runtime_error(std::string("sdf: ") + error.what());
      }
    } else if (key == "keep_blanks") {
      options.keepBlanks = parseFlag(key, value);
    } else if (key == "truncate") {
      options.truncate = parseFlag(key, value);
    } else if (key == "strict") {
      options.strict = parseFlag(key, value);
    } else if (key == "decimals") {
      const std::string shown = sdftable::lowerCase(value);
      if (shown != "real" && shown != "text") {
        throw std::runtime_error("sdf: decimals must be real or text, not '" + value + "'");
      }
      options.decimalsAsText = shown == "text";
    } else if (key == "mode") {
      const std::string mode = sdftable::lowerCase(value);
      if (mode == "read") {
        options.mode = TableMode::read;
      } else if (mode == "create") {
        options.mode = TableMode::create;
      } else if (mode == "append") {
        options.mode = TableMode::append;
      } else if (mode == "replace") {
        options.mode = TableMode::replace;
      } else {
        throw std::runtime_error("sdf: mode must be read, create, append or replace, not '" + value + "'");
      }
    } else {
      throw std::runtime_error("sdf: unknown argument '" + key + "' (" + kKnownKeys + ")");
    }
  }
  // An empty value is refused like an absent argument, since both leave the string empty.
  if (options.file.empty()) throw std::runtime_error("sdf: file='…' is missing");
  if (layout.empty()) throw std::runtime_error("sdf: layout='…' is missing");
  if (sdftable::lowerCase(layout) == "infer") {
    if (options.mode == TableMode::create) {
      throw std::runtime_error(
          "sdf: layout='infer' finds the fields in the file's records; an export "
          "(mode=create) needs its layout given");
    }
    options.inferLayout = true;
    // The layout is still empty here. The caller must fill it, from the records or from the kept
    // layout, before it calls declaration or hiddenColumns.
    return options;
  }
  try {
    options.layout = sdftable::parseLayout(layout);
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("sdf: layout: ") + error.what());
  }
  return options;
}

// Numbers the hidden columns directly behind the layout's fields. With three fields, _line is 3
// and _irregular 4; if one of the fields is named _LINE, line stays -1 and _irregular becomes 3.
// The numbers must match the column order that declaration writes, because values are later
// requested by index.
HiddenColumns hiddenColumns(const sdftable::Layout& layout) {
  // Only the field's name is lowered, so the name passed in must be lower case already.
  const auto taken = [&](const char* name) {
    return std::any_of(layout.begin(), layout.end(),
                       [&](const sdftable::LayoutField& field) { return sdftable::lowerCase(field.name) == name; });
  };
  HiddenColumns hidden;
  int next = static_cast<int>(layout.size());
  if (!taken("_line")) hidden.line = next++;
  if (!taken("_irregular")) hidden.irregular = next++;
  return hidden;
}

// The layout needs at least one field: the hidden columns are added with a comma in front.
std::string declaration(const std::string& name, const TableOptions& options) {
  const sdftable::Layout& layout = options.layout;
  // A name in double quotes, the quote doubled inside.
  const auto quoted = [](const std::string& text) {
    std::string sql = "\"";
    for (char c : text) sql += c == '"' ? std::string("\"\"") : std::string(1, c);
    return sql + '"';
  };
  std::string sql = "CREATE TABLE " + quoted(name) + "(";
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const sdftable::LayoutField& field = layout[i];
    if (i != 0) sql += ", ";
    sql += quoted(field.name);
    switch (field.type) {
      case sdftable::FieldType::character:
      case sdftable::FieldType::date: sql += " TEXT"; break;
      case sdftable::FieldType::numeric:
        // A numeric field without decimals is INTEGER whatever the options say; decimalsAsText
        // chooses between TEXT and REAL only for fields with decimals.
        sql += field.decimals == 0 ? " INTEGER" : options.decimalsAsText ? " TEXT" : " REAL";
        break;
      case sdftable::FieldType::logical: sql += " INTEGER"; break;
    }
  }
  const HiddenColumns hidden = hiddenColumns(layout);
  // _line goes before _irregular, the order in which hiddenColumns numbers them; changing one
  // without the other would swap their values.
  if (hidden.line >= 0) sql += ", _line TEXT HIDDEN";
  if (hidden.irregular >= 0) sql += ", _irregular TEXT HIDDEN";
  return sql + ")";
}

}  // namespace sdfsql
