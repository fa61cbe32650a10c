// The layout parser.
#include "cli/layout_parser.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "cli/blanks.h"
#include "cli/errors.h"
#include "cli/names.h"

namespace sdfcli {

namespace {

// Turns the text of a layout into a checked hostdb::Layout, and a field's type back into short
// words. parseLayout takes the argument as it stands, or the contents of the file named after '@',
// and hands the text to parseLayoutText. That joins the lines into one comma-separated list, has
// parseField build one field from each entry that is not blank, and has the layout checked as a
// whole at the end. Whatever is refused on the way ends in a UsageError, so a caller never gets a
// partial layout.
constexpr std::string_view kLayoutBlanks = " \t\r";

// Empty parts are kept, so "A::5" gives "A", "" and "5", and an empty text gives one empty part;
// parts[0] therefore exists for every caller. The parts are views into `text`, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// from_chars takes no sign or leading blank for an unsigned value and reports an overflow.
// Comparing `end` with the end of the text also refuses a valid start such as "8x".
unsigned number(std::string_view text, const std::string& field, const char* what) {
  unsigned value = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || failed != std::errc{} || end != text.data() + text.size()) {
    throw UsageError(field + ": " + what + " '" + std::string(text) + "' is not a whole number");
  }
  return value;
}

// Blanks around each part are dropped, so " AMOUNT : N : 8 : 2 " reads as AMOUNT, numeric, width
// 8, decimals 2. `position` counts from 1 and serves only the messages.
hostdb::FieldSpec parseField(std::string_view entry, std::size_t position) {
  std::vector<std::string_view> parts = split(entry, ':');
  for (auto& part : parts) part = trimmed(part, kLayoutBlanks);
  std::string name(parts[0]);
  std::string label = "layout field " + std::to_string(position) + (name.empty() ? "" : " (" + name + ")");
  if (name.empty()) throw UsageError(label + ": the name is missing");
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) throw UsageError(label + ": a name holds letters, digits and '_' only");
  }
  if (parts.size() < 2 || parts[1].empty()) throw UsageError(label + ": the type is missing (C, N, D or L)");
  if (parts.size() > 4) throw UsageError(label + ": too many parts; the form is NAME:TYPE[:WIDTH[:DECIMALS]]");
  if (parts[1].size() != 1) throw UsageError(label + ": unknown type '" + std::string(parts[1]) + "' (C, N, D or L)");
  hostdb::FieldSpec field{name, hostdb::FieldType::character, 0, 0};
  switch (parts[1][0]) {
    case 'C': case 'c': field.type = hostdb::FieldType::character; break;
    case 'N': case 'n': field.type = hostdb::FieldType::numeric; break;
    case 'D': case 'd': field.type = hostdb::FieldType::date; break;
    case 'L': case 'l': field.type = hostdb::FieldType::logical; break;
    default: throw UsageError(label + ": unknown type '" + std::string(parts[1]) + "' (C, N, D or L)");
  }
  // A date is 8 wide and a logical 1, so BIRTH:D and BIRTH:D:8 give the same field and BIRTH:D:10
  // is refused.
  bool fixed = field.type == hostdb::FieldType::date || field.type == hostdb::FieldType::logical;
  unsigned fixedWidth = field.type == hostdb::FieldType::date ? 8 : 1;
  if (parts.size() >= 3) {
    field.width = number(parts[2], label, "width");
    if (fixed && field.width != fixedWidth) {
      throw UsageError(label + ": a " + (fixedWidth == 8 ? "date" : "logical") + " field is " +
                       std::to_string(fixedWidth) + " wide; leave the width out");
    }
  } else if (fixed) {
    field.width = fixedWidth;
  } else {
    throw UsageError(label + ": the width is missing");
  }
  if (field.width > kWidestField) throw UsageError(label + ": the width is over " + std::to_string(kWidestField));
  if (parts.size() == 4) {
    if (field.type != hostdb::FieldType::numeric) throw UsageError(label + ": only numeric fields have decimals");
    field.decimals = number(parts[3], label, "decimals");
  }
  return field;
}

}  // namespace

// Comments are cut line by line before the commas are looked at, so a comma within a comment
// starts no field. Each line end becomes a comma, so a field cannot run over two lines.
hostdb::Layout parseLayoutText(std::string_view text) {
  std::string joined;
  for (std::string_view line : split(text, '\n')) {
    std::size_t comment = line.find('#');
    joined.append(line.substr(0, comment));
    joined.push_back(',');
  }
  hostdb::Layout layout;
  unsigned long long total = 0;
  for (std::string_view entry : split(joined, ',')) {
    // Blank lines, comment lines and a trailing comma leave blank entries; skipping them also
    // keeps them out of the position shown in messages.
    if (trimmed(entry, kLayoutBlanks).empty()) continue;
    hostdb::FieldSpec field = parseField(entry, layout.size() + 1);
    total += field.width;
    if (total > kLongestLine) throw UsageError("layout: the fields are wider than " + std::to_string(kLongestLine) + " characters in all");
    layout.push_back(std::move(field));
  }
  if (std::optional<hostdb::LayoutProblem> problem = hostdb::findLayoutProblem(layout)) {
    throw UsageError(hostdb::describe(layout, *problem));  // the rule every table's layout meets
  }
  return layout;
}

hostdb::Layout parseLayout(std::string_view argument) {
  if (argument.empty() || argument[0] != '@') return parseLayoutText(argument);
  std::string path(argument.substr(1));
  std::error_code error;
  // Opening a directory as a stream can succeed on some platforms and fail only when read, so it
  // is refused by name first. A missing path makes this test false and is reported by the open
  // below.
  if (std::filesystem::is_directory(path, error)) throw UsageError("layout file " + path + " is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("layout file " + path + " cannot be read");
  std::ostringstream read;
  read << in.rdbuf();
  // The view points into the buffer of `read`, which has to live until the text is parsed.
  std::string_view text = read.view();
  // Left in place, the mark would count as part of the first field's name, and parseField would
  // refuse it.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return parseLayoutText(text);
}

// Gives "C 10", "N 8.2", "N 8" without decimals, and a bare "D" or "L", whose widths are fixed.
std::string describeType(const hostdb::FieldSpec& field) {
  switch (field.type) {
    case hostdb::FieldType::character: return std::string("C ").append(std::to_string(field.width));
    case hostdb::FieldType::numeric: {
      std::string type = std::string("N ").append(std::to_string(field.width));
      if (field.decimals) type.append(".").append(std::to_string(field.decimals));
      return type;
    }
    case hostdb::FieldType::date: return "D";
    case hostdb::FieldType::logical: return "L";
  }
  return "?";
}

}  // namespace sdfcli
