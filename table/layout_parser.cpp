// The layout parser.
#include "table/layout_parser.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "table/blanks.h"
#include "table/csv_reader.h"
#include "table/errors.h"
#include "table/names.h"

namespace sdftable {

namespace {

// Turns a layout given on the command line or in a file into a Layout, and a Layout back into
// text. parseLayout picks the source: the argument itself, or with a leading '@' a file, which is
// read either as layout text or as a CSV schema. A schema is rewritten into layout words and goes
// through parseLayoutText too, so both forms meet the same checks. parseLayoutText cuts the text
// into entries, parseField checks each alone, and findLayoutProblem judges the whole. Problems
// found here are thrown as UsageError.
constexpr std::string_view kLayoutBlanks = " \t\r";

// The parts are views into `text`, so the caller keeps that text alive and unchanged while it uses
// them. Empty parts are kept: "A::5" gives "A", "" and "5", and an empty text gives one empty
// part, so parts[0] exists for every input.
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

// from_chars takes neither a sign nor leading blanks for an unsigned, and stops at the first
// character that is no digit. The end must therefore be the end of the text, or "12x" would pass
// as 12. A value too large for unsigned fails with the same message.
unsigned number(std::string_view text, const std::string& field, const char* what) {
  unsigned value = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || failed != std::errc{} || end != text.data() + text.size()) {
    throw UsageError(field + ": " + what + " '" + std::string(text) + "' is not a whole number");
  }
  return value;
}

// Reads one NAME:TYPE[:WIDTH[:DECIMALS]] entry. `position` counts from 1 and serves the messages
// only, so that a field without a name can still be found. Checks that need the other fields are
// left to parseLayoutText.
sdftable::LayoutField parseField(std::string_view entry, std::size_t position) {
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
  sdftable::LayoutField field{name, sdftable::FieldType::character, 0, 0};
  switch (parts[1][0]) {
    case 'C':
    case 'c': field.type = sdftable::FieldType::character; break;
    case 'N':
    case 'n': field.type = sdftable::FieldType::numeric; break;
    case 'D':
    case 'd': field.type = sdftable::FieldType::date; break;
    case 'L':
    case 'l': field.type = sdftable::FieldType::logical; break;
    default: throw UsageError(label + ": unknown type '" + std::string(parts[1]) + "' (C, N, D or L)");
  }
  bool fixed = field.type == sdftable::FieldType::date || field.type == sdftable::FieldType::logical;
  unsigned fixedWidth = field.type == sdftable::FieldType::date ? 8 : 1;
  // A date or logical field may repeat its own width, so D:8 and L:1 pass while D:10 is refused. A
  // C or N field has no default and must state one.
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
    if (field.type != sdftable::FieldType::numeric) throw UsageError(label + ": only numeric fields have decimals");
    field.decimals = number(parts[3], label, "decimals");
  }
  return field;
}

}  // namespace

// Newlines and commas both separate entries. "A:C:5 # key, old" followed by "B:D" is joined as
// "A:C:5 ,B:D,", and the empty entry after the last comma is skipped.
sdftable::Layout parseLayoutText(std::string_view text) {
  std::string joined;
  for (std::string_view line : split(text, '\n')) {
    // The comment goes before the split at commas, otherwise a comma inside it would start a new
    // entry. Without a '#', find gives npos and substr keeps the whole line.
    std::size_t comment = line.find('#');
    joined.append(line.substr(0, comment));
    joined.push_back(',');
  }
  sdftable::Layout layout;
  unsigned long long total = 0;
  for (std::string_view entry : split(joined, ',')) {
    if (trimmed(entry, kLayoutBlanks).empty()) continue;
    sdftable::LayoutField field = parseField(entry, layout.size() + 1);
    // Summed in a wider type than the widths and checked at each field, so the loop stops at the
    // first field that passes the limit.
    total += field.width;
    if (total > kLongestLine)
      throw UsageError("layout: the fields are wider than " + std::to_string(kLongestLine) + " characters in all");
    layout.push_back(std::move(field));
  }
  if (std::optional<sdftable::LayoutProblem> problem = sdftable::findLayoutProblem(layout)) {
    throw UsageError(sdftable::describe(layout, *problem));  // the rule every table's layout meets
  }
  return layout;
}

namespace {

// An in2csv schema: a header naming the columns column, start and length
// (and perhaps type), then one row a field. Starts count from 0, or from 1
// when the first field starts at 1; the fields must cover the line without
// gaps or overlaps, in any order of the rows.
sdftable::Layout parseSchema(std::string_view text, const std::string& path) {
  std::vector<CsvRow> rows;
  try {
    rows = parseCsv(text, path);
  } catch (const DataError& error) {
    // A fault in the CSV is a fault in the layout the user gave, so it is passed on as the same
    // error type as the others here.
    throw UsageError(error.what());
  }
  // A blank line reads as a row of one empty cell. With such rows gone, the index no longer tells
  // the place in the file, which is why messages take row.line.
  std::erase_if(rows, [](const CsvRow& row) { return row.cells.size() == 1 && row.cells[0].empty(); });
  int column = -1, start = -1, length = -1, type = -1, decimals = -1;
  // Header names match in any case and order, and other columns are ignored. When a name comes
  // twice, the later column wins. An index left at -1 means the column is absent.
  for (std::size_t i = 0; i < rows[0].cells.size(); ++i) {
    const std::string key = lowerCase(trimmed(rows[0].cells[i]));
    if (key == "column") column = static_cast<int>(i);
    else if (key == "start") start = static_cast<int>(i);
    else if (key == "length") length = static_cast<int>(i);
    else if (key == "type") type = static_cast<int>(i);
    else if (key == "decimals") decimals = static_cast<int>(i);
  }
  if (column < 0 || start < 0 || length < 0) {
    throw UsageError(path + ": the schema's header names the columns column, start and length");
  }
  struct Entry {
    unsigned long long start;
    std::string field;     // the field in layout words: NAME:TYPE[:WIDTH]
    std::string declared;  // the length of a date or logical field, which its type fixes
  };
  std::vector<Entry> entries;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    const std::string where = path + ": line " + std::to_string(row.line) + ": ";
    if (row.cells.size() != rows[0].cells.size())
      throw UsageError(where + "the header has " + std::to_string(rows[0].cells.size()) + " cells");
    const std::string_view first = trimmed(row.cells[static_cast<std::size_t>(start)]);
    unsigned long long at = 0;
    auto [end, failed] = std::from_chars(first.data(), first.data() + first.size(), at);
    if (first.empty() || failed != std::errc{} || end != first.data() + first.size()) {
      throw UsageError(where + "start " + quotedValue(first) + " is not a whole number");
    }
    // Without a type column each field is text. A word not listed below stays as it is: a single
    // letter such as "n" is already a layout type, and anything unknown is refused later by
    // parseField.
    std::string kind = type < 0 ? "C" : std::string(trimmed(row.cells[static_cast<std::size_t>(type)]));
    const std::string word = lowerCase(kind);
    if (word.empty() || word == "text" || word == "string") kind = "C";
    else if (word == "number" || word == "numeric" || word == "integer") kind = "N";
    else if (word == "date") kind = "D";
    else if (word == "logical" || word == "boolean") kind = "L";
    const std::string name(trimmed(row.cells[static_cast<std::size_t>(column)]));
    const std::string width(trimmed(row.cells[static_cast<std::size_t>(length)]));
    // Date and logical fields take their width from the type.
    const bool fixed = kind == "D" || kind == "d" || kind == "L" || kind == "l";
    const std::string places = decimals < 0 ? "" : std::string(trimmed(row.cells[static_cast<std::size_t>(decimals)]));
    entries.push_back(Entry{at, name + ":" + kind + (fixed ? "" : ":" + width) + (places.empty() ? "" : ":" + places),
                            fixed ? width : ""});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
  std::string fields;
  // `next` is the column where the coming field must start, in the schema's own base. Lengths 5
  // and 3 fit starts 0 and 5, or 1 and 6. A first start of 3 leaves `next` at 0 and is reported as
  // a gap.
  unsigned long long next = entries.empty() ? 0 : entries[0].start == 1 ? 1 : 0;
  for (const Entry& entry : entries) {
    const std::string& declared = entry.declared;
    sdftable::Layout one = parseLayoutText(entry.field);
    // Compared as text with the width the type fixes: a date row may say 8 or leave the length
    // empty, but 10 is refused.
    if (!declared.empty() && declared != std::to_string(one[0].width)) {
      throw UsageError(path + ": field " + one[0].name + ": a " + (one[0].width == 8 ? "date" : "logical") +
                       " field is " + std::to_string(one[0].width) + " wide, not " + declared);
    }
    if (entry.start != next) {
      throw UsageError(path + ": field " + one[0].name + " starts at " + std::to_string(entry.start) +
                       (entry.start > next ? "; the columns from " + std::to_string(next) + " belong to no field"
                                           : ", inside the field before it"));
    }
    next += one[0].width;
    fields += (fields.empty() ? "" : ",") + entry.field;
  }
  // Each entry was parsed alone above to learn its width. This second pass over all of them
  // applies the rules that span fields, such as the limit on the total width.
  return parseLayoutText(fields);
}

// Looks at the first line only. The colon decides when layout text happens to use the same words:
// "column:C:5,start:N:3,length:N:3" is layout text, "column,start,length" is a schema.
bool isSchema(std::string_view text) {
  const std::string first = lowerCase(text.substr(0, text.find('\n')));
  return first.find("column") != std::string::npos && first.find("start") != std::string::npos &&
         first.find("length") != std::string::npos && first.find(',') != std::string::npos &&
         first.find(':') == std::string::npos;
}

}  // namespace

sdftable::Layout parseLayout(std::string_view argument) {
  if (argument.empty() || argument[0] != '@') return parseLayoutText(argument);
  if (argument.size() == 1) throw UsageError("@ names no layout file: give @FILE");
  std::string path(argument.substr(1));
  std::error_code error;
  // With the error_code form a path that cannot be examined gives false instead of throwing, and
  // the open below then reports it.
  if (std::filesystem::is_directory(path, error)) throw UsageError("layout file " + path + " is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("layout file " + path + " cannot be read (" + std::strerror(errno) + ")");
  // Read with a bound, so that a name like /dev/zero cannot take all memory.
  constexpr std::size_t kMostLayoutBytes = 1 << 20;
  // One byte over the limit is asked for, so a file of exactly 1048576 bytes passes and a longer
  // one shows itself by filling the buffer. A shorter file ends the read early, and gcount tells
  // how much of the buffer is real.
  std::string read(kMostLayoutBytes + 1, '\0');
  in.read(read.data(), static_cast<std::streamsize>(read.size()));
  read.resize(static_cast<std::size_t>(in.gcount()));
  if (read.size() > kMostLayoutBytes) {
    throw UsageError("layout file " + path + " is larger than " + std::to_string(kMostLayoutBytes) + " bytes");
  }
  std::string_view text = read;
  // Left in place, the mark would become part of the first field's name, which parseField would
  // refuse.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (isSchema(text)) return parseSchema(text, path);
  return parseLayoutText(text);
}

// Writes one entry a line in the form parseLayoutText reads, such as "PRICE:N:8:2". Date and
// logical fields go without a width, since parseField supplies it, and zero decimals are left out
// because that is the default. The cast relies on the FieldType values being the type letters.
std::string layoutText(const sdftable::Layout& layout) {
  std::string text;
  for (const auto& field : layout) {
    text += field.name + ":" + static_cast<char>(field.type);
    if (field.type == sdftable::FieldType::character || field.type == sdftable::FieldType::numeric) {
      text.append(":").append(std::to_string(field.width));  // appended: GCC 12 -O3 warns wrongly of ":" + string
    }
    if (field.decimals) text.append(":").append(std::to_string(field.decimals));
    text += "\n";
  }
  return text;
}

// A short form for people, not for parseLayoutText: a numeric field of width 8 with 2 decimals
// reads "N 8.2", and "N 8" without decimals.
std::string describeType(const sdftable::LayoutField& field) {
  switch (field.type) {
    case sdftable::FieldType::character: return std::string("C ").append(std::to_string(field.width));
    case sdftable::FieldType::numeric: {
      std::string type = std::string("N ").append(std::to_string(field.width));
      if (field.decimals) type.append(".").append(std::to_string(field.decimals));
      return type;
    }
    case sdftable::FieldType::date: return "D";
    case sdftable::FieldType::logical: return "L";
  }
  // Reached only when the type holds a value that is none of the four enumerators.
  return "?";
}

}  // namespace sdftable
