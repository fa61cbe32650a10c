// The record printers.
#include "cli/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "table/blanks.h"
#include "table/errors.h"
#include "table/field_reading.h"
#include "table/field_text.h"
#include "table/names.h"

namespace sdfcli {

using namespace sdftable;

Output::Output(const std::string& path, const std::string& shownName, std::FILE* stream)
    : name_(!shownName.empty() && shownName != "-" ? shownName
            : path.empty() || path == "-"          ? (stream == stderr ? "standard error" : "standard output")
                                                   : path) {
  if (path.empty() || path == "-") {
    file_ = stream;
    owned_ = false;
  } else {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) throw DataError(name_ + ": cannot write: " + std::strerror(errno));
    owned_ = true;
  }
  capacity_ = kFlushBytes + 64 * 1024;
  data_.reset(new char[capacity_]);
}

Output::Output() : name_("memory"), flushAt_(SIZE_MAX) {
  capacity_ = kFlushBytes;
  data_.reset(new char[capacity_]);
}

Output::~Output() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

void Output::flush() {
  if (file_ == nullptr) return;
  if (size_ != 0 && std::fwrite(data_.get(), 1, size_, file_) != size_) {
    throw DataError(name_ + ": write error: " + std::strerror(errno));
  }
  size_ = 0;
}

void Output::makeRoom(std::size_t bytes) {
  flush();
  if (capacity_ - size_ >= bytes) return;
  const std::size_t capacity = std::max(capacity_ * 2, size_ + bytes);
  std::unique_ptr<char[]> data(new char[capacity]);
  std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void Output::close() {
  if (file_ == nullptr) return;
  flush();
  bool failed = std::fflush(file_) != 0;
  if (owned_) {
    failed = std::fclose(file_) != 0 || failed;
    file_ = nullptr;
  }
  if (failed) throw DataError(name_ + ": write error: " + std::strerror(errno));
}

void refuseUnwritable(const std::string& output) {
  if (output.empty() || output == "-") return;
  struct stat status {};
  if (::stat(output.c_str(), &status) == 0 && ::access(output.c_str(), W_OK) != 0) {
    throw DataError(output + ": cannot write: " + std::strerror(errno));
  }
}

bool hasMoreDecimals(const sdftable::LayoutField& field, std::string_view columns) {
  return field.type == sdftable::FieldType::numeric && shapeOf(trimmed(columns)).decimals > field.decimals;
}

Format parseFormat(const std::string& name) {
  if (name == "csv") return Format::csv;
  if (name == "tsv") return Format::tsv;
  if (name == "jsonl") return Format::jsonl;
  if (name == "table") return Format::table;
  throw UsageError("unknown format '" + name + "' (csv, tsv, jsonl, table)");
}

namespace {

// The field indexes that one word of --select or --exclude names: a field's
// name in any case, else a position from 1, else a range of positions N-M.
std::vector<unsigned> fieldsNamed(const sdftable::Layout& layout,
                                  const std::unordered_map<std::string, unsigned>& byName, std::string_view word,
                                  const char* option) {
  if (auto found = byName.find(lowerCase(word)); found != byName.end()) return {found->second};
  auto position = [&](std::string_view digits) -> unsigned {
    unsigned at = 0;
    auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), at);
    if (digits.empty() || failed != std::errc{} || end != digits.data() + digits.size()) return 0;
    return at;
  };
  const std::size_t dash = word.find('-');
  const unsigned first = position(dash == std::string_view::npos ? word : word.substr(0, dash));
  const unsigned last = dash == std::string_view::npos ? first : position(word.substr(dash + 1));
  if (first == 0 || last == 0) {
    throw UsageError(std::string(option) + ": the layout has no field " + quotedValue(word) +
                     " (a name, a position from 1 or a range N-M)");
  }
  if (first > last || last > layout.size()) {
    throw UsageError(std::string(option) + ": " + quotedValue(word) + " is not within the fields 1 to " +
                     std::to_string(layout.size()));
  }
  std::vector<unsigned> fields;
  for (unsigned i = first; i <= last; ++i) fields.push_back(i - 1);
  return fields;
}

// The fields that the words of `names` (separated by commas) name, in that
// order; a field named twice is refused.
std::vector<unsigned> fieldsOfList(const sdftable::Layout& layout, std::string_view names, const char* option) {
  std::unordered_map<std::string, unsigned> byName;
  for (unsigned i = 0; i < layout.size(); ++i) byName.emplace(lowerCase(layout[i].name), i);
  std::vector<unsigned> columns;
  for (std::size_t start = 0; start <= names.size();) {
    std::size_t end = names.find(',', start);
    if (end == std::string_view::npos) end = names.size();
    for (unsigned field : fieldsNamed(layout, byName, trimmed(names.substr(start, end - start)), option)) {
      if (std::find(columns.begin(), columns.end(), field) != columns.end()) {
        throw UsageError(std::string(option) + ": the field " + layout[field].name + " is named twice");
      }
      columns.push_back(field);
    }
    start = end + 1;
  }
  return columns;
}

}  // namespace

std::vector<unsigned> selectColumns(const sdftable::Layout& layout, std::string_view names, std::string_view excluded) {
  std::vector<unsigned> columns;
  if (names.empty()) {
    for (unsigned i = 0; i < layout.size(); ++i) columns.push_back(i);
  } else {
    columns = fieldsOfList(layout, names, "--select");
  }
  if (excluded.empty()) return columns;
  const std::vector<unsigned> left = fieldsOfList(layout, excluded, "--exclude");
  std::erase_if(columns, [&](unsigned field) { return std::find(left.begin(), left.end(), field) != left.end(); });
  if (columns.empty()) throw UsageError("--exclude leaves no field to show");
  return columns;
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");

// Shows field values as people read them, and counts the field texts that
// hold no value of their type. A field whose text stands as the driver
// writes it is shown from its columns; any other is read through the table,
// as the driver reads it (the leading digits of a number, the empty date,
// false), and counted when readNumber, readDate or readLogical finds no
// value of its type in it.
class ValueFormatter {
 public:
  ValueFormatter(const sdftable::Layout& layout, const ShowOptions& options) : layout_(layout), options_(options) {
    std::size_t widest = 0;
    for (const sdftable::LayoutField& field : layout) widest = std::max<std::size_t>(widest, field.width);
    text_.resize(std::max(kNumberTextBytes, widest + 2));
  }

  // Writes the value of numeric, date or logical field `field` at `to`,
  // which has room for max(kNumberTextBytes, width + 2) bytes, and answers
  // its end; answers `to` itself for a field with no value (blanks, or a
  // date that does not read as one). `columns` are the field's columns in
  // the current record of `table`, which reads the values that do not
  // stand in the form the driver writes.
  char* write(sdftable::Table& table, unsigned field, std::string_view columns, char* to) {
    const sdftable::LayoutField& layoutField = layout_[field];
    switch (layoutField.type) {
      case sdftable::FieldType::numeric: {
        if (char* end = writeNumberText(to, columns, layoutField.decimals)) return end;
        const Reading reading = readNumber(columns).reading;
        if (reading == Reading::notItsType) ++issues_.numbers;
        if (reading == Reading::value && hasMoreDecimals(layoutField, columns)) ++issues_.rounded;
        return writeFieldNumber(to, table, field, layoutField.decimals);
      }
      case sdftable::FieldType::date: {
        if (char* end = writeDateText(to, columns)) return end;
        ++issues_.dates;
        return writeDate(to, table.getDate(field));
      }
      case sdftable::FieldType::logical: {
        if (char* end = writeLogicalText(to, columns)) return end;
        ++issues_.logicals;
        const bool flag = table.getLogical(field);
        std::memcpy(to, flag ? "true" : "false", 5);
        return to + (flag ? 4 : 5);
      }
      case sdftable::FieldType::character: break;
    }
    return to;
  }

  // Appends the field's value; answers false for a field with no value,
  // and appends nothing then. Character fields come in UTF-8; `validUtf8`
  // for formats that need it.
  bool append(sdftable::Table& table, unsigned field, std::string& out, bool validUtf8) {
    if (layout_[field].type == sdftable::FieldType::character) {
      std::string_view text = table.getText(field);
      issues_.replacedBytes += appendUtf8(options_.charset, options_.keepBlanks ? text : withoutTrailingBlanks(text),
                                          out, validUtf8);
      return true;
    }
    char* const start = text_.data();
    char* const end = write(table, field, table.fieldColumns(field), start);
    out.append(start, end);
    return end != start;
  }

  // What did not convert cleanly, so far.
  const ConversionIssues& issues() const { return issues_; }
  // Counts bytes of a character field that were not UTF-8.
  void addReplaced(std::size_t bytes) { issues_.replacedBytes += bytes; }

 private:
  const sdftable::Layout& layout_;
  const ShowOptions& options_;
  ConversionIssues issues_;
  std::string text_;  // room for one value that is not a character field's
};

// What every record printer holds: the layout, the columns shown, the way
// values are shown, the output.
class FieldPrinter : public RecordPrinter {
 protected:
  FieldPrinter(const sdftable::Layout& layout, const ShowOptions& options, Output& out)
      : layout_(layout),
        columns_(options.columns.empty() ? selectColumns(layout, "") : options.columns),
        values_(layout, options),
        out_(out) {}

 public:
  const ConversionIssues& issues() const override { return values_.issues(); }

 protected:
  const sdftable::Layout& layout_;
  const std::vector<unsigned> columns_;  // field indexes, in the order shown
  ValueFormatter values_;
  Output& out_;
  std::string cell_;  // one value, where a printer needs it on its own
  std::string line_;  // one record, where a printer builds it before it goes out
};

// The bytes that make a CSV value need quotes.
bool quotedByte(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

bool needsQuotes(std::string_view cell) {
  for (char c : cell) {
    if (quotedByte(c)) return true;
  }
  return false;
}

// High bit of each byte of `eight` that equals `c`, and maybe of bytes after it.
constexpr std::uint64_t bytesEqual(std::uint64_t eight, char c) {
  const std::uint64_t x = eight ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & (kOnes * 0x80);
}

// True when none of the bytes is a comma, a quote, CR or LF, nor, with
// `asciiOnly`, above 0x7F: the text goes into CSV as it stands.
bool plainCsv(std::string_view text, bool asciiOnly) {
  const char* bytes = text.data();
  const std::size_t n = text.size();
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      char c = bytes[i];
      if (quotedByte(c) || (asciiOnly && static_cast<unsigned char>(c) > 0x7F)) return false;
    }
    return true;
  }
  std::uint64_t found = 0;
  auto test = [&](std::size_t at) {
    std::uint64_t eight;
    std::memcpy(&eight, bytes + at, 8);
    found |= bytesEqual(eight, ',') | bytesEqual(eight, '"') | bytesEqual(eight, '\r') | bytesEqual(eight, '\n');
    if (asciiOnly) found |= eight & (kOnes * 0x80);
  };
  for (std::size_t at = 0; at + 8 < n; at += 8) test(at);
  test(n - 8);  // the last word ends at the end
  return found == 0;
}

// Copies N bytes, a multiple of 16, through registers, without a call.
template <std::size_t N> void copyBytes(char* to, const char* from) {
  using Sixteen = char __attribute__((vector_size(16)));
  Sixteen parts[N / 16];
  for (std::size_t i = 0; i < N / 16; ++i) std::memcpy(&parts[i], from + 16 * i, 16);
  for (std::size_t i = 0; i < N / 16; ++i) std::memcpy(to + 16 * i, &parts[i], 16);
}

// Writes CSV records in two steps. Each value first goes to a place of its
// own in a scratch record, so that no value waits for the lengths of those
// before it (a number's length is known only at the end of its conversion);
// then the values are moved together into the output, in steps of 32 bytes.
class CsvPrinter : public FieldPrinter {
 public:
  CsvPrinter(const sdftable::Layout& layout, const ShowOptions& options, Output& out)
      : FieldPrinter(layout, options, out), options_(options) {
    // The most a value can take: a character field's byte may become three
    // bytes of UTF-8, or a doubled quote, within two quotes.
    std::size_t offset = 0;
    for (unsigned column : columns_) {
      const sdftable::LayoutField& field = layout[column];
      const std::size_t bytes = field.type == sdftable::FieldType::character ? 3 * std::size_t{field.width} + 2
                                : field.type == sdftable::FieldType::numeric
                                    ? std::max<std::size_t>(kNumberTextBytes, field.width + 2)
                                : field.type == sdftable::FieldType::date ? 10
                                                                          : 5;
      cells_.push_back(Cell{field.type, 0, field.decimals, 0, field.width, offset, 0, column});
      offset += bytes;
    }
    recordBytes_ = offset + columns_.size() + kStep;  // values, commas and the line end, and one step beyond
    scratch_ = std::make_unique<char[]>(offset + kStep);
  }

  void header() override {
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      if (k) out_.append(",");
      out_.append(layout_[columns_[k]].name);
    }
    out_.append("\n");
  }

  void record(sdftable::Table& table, int) override {
    // Every field is cut from the record as the driver holds it: the
    // command has the driver hand out the file's bytes as they stand
    // (configureRuntime), so a character field's text is its columns.
    const std::string_view held = table.record();
    if (!placed_) placeFields(table, held.size());
    const char* const record = held.data();
    // Local copies: stores through char pointers could touch any member.
    Cell* const cells = cells_.data();
    Cell* const cellsEnd = cells + cells_.size();
    char* const scratch = scratch_.get();
    for (Cell* cell = cells; cell != cellsEnd; ++cell) {
      const std::string_view text(record + cell->start, cell->width);
      char* const place = scratch + cell->place;
      char* end = place;
      switch (cell->type) {
        case sdftable::FieldType::character: end = writeText(place, text, cell->move); break;
        case sdftable::FieldType::numeric: end = writeNumberText(place, text, cell->decimals); break;
        case sdftable::FieldType::date: end = writeDateText(place, text); break;
        case sdftable::FieldType::logical: end = writeLogicalText(place, text); break;
      }
      // Not in the form the driver writes: read as the driver reads it, and counted.
      if (end == nullptr) end = values_.write(table, cell->field, text, place);
      cell->length = static_cast<std::uint32_t>(end - place);
    }
    char* to = out_.reserve(recordBytes_);
    for (const Cell* cell = cells; cell != cellsEnd; ++cell) {
      const char* from = scratch + cell->place;
      const std::size_t length = cell->length;
      if (length <= kStep) {
        copyBytes<kStep>(to, from);  // whatever follows the value goes along and is written over next
      } else {
        std::memcpy(to, from, length);
      }
      to += length;
      *to++ = ',';
    }
    if (cells == cellsEnd) ++to;
    to[-1] = '\n';  // in place of the last comma
    out_.commit(to);
    out_.flushIfFull();
  }

 private:
  static constexpr std::size_t kStep = 32;

  // One value shown: where its text stands in the record and where it goes.
  struct Cell {
    sdftable::FieldType type;
    std::uint8_t move;    // a character field's text moved in one step of 16 or 32 bytes; 0: by memcpy
    host::UInt decimals;  // a numeric field's
    host::UInt start;     // the field's start in the record
    host::UInt width;
    std::size_t place;     // the value's place in the scratch record
    std::uint32_t length;  // its length in the record being written
    unsigned field;        // the field's index
  };

  // Where each shown field starts in a record of `recordLength` bytes, and
  // how a character field's text moves to the scratch record.
  void placeFields(sdftable::Table& table, std::size_t recordLength) {
    for (Cell& cell : cells_) {
      cell.start = table.fieldStart(cell.field);
      // A move of 16 or 32 bytes reads only the record, and writes only the
      // scratch record's room for this value and those after it.
      cell.move = cell.width <= 16 && cell.start + 16 <= recordLength         ? 16
                  : cell.width <= kStep && cell.start + kStep <= recordLength ? kStep
                                                                              : 0;
    }
    placed_ = true;
  }

  // A character field's value at `to`; `move` as placeFields chose it for the field.
  char* writeText(char* to, std::string_view text, std::uint8_t move) {
    if (!options_.keepBlanks) text = withoutTrailingBlanks(text);
    if (plainCsv(text, true)) {
      if (move == 16) {
        copyBytes<16>(to, text.data());
      } else if (move == kStep) {
        copyBytes<kStep>(to, text.data());
      } else {
        std::memcpy(to, text.data(), text.size());
      }
      return to + text.size();
    }
    // Converted as in the other formats, then quoted when it must be.
    cell_.clear();
    values_.addReplaced(appendUtf8(options_.charset, text, cell_, true));
    if (!needsQuotes(cell_)) {
      std::memcpy(to, cell_.data(), cell_.size());
      return to + cell_.size();
    }
    *to++ = '"';
    for (char c : cell_) {
      if (c == '"') *to++ = '"';
      *to++ = c;
    }
    *to++ = '"';
    return to;
  }

  const ShowOptions& options_;
  std::vector<Cell> cells_;  // the values shown, in order
  bool placed_ = false;      // the cells' starts and moves are set, at the first record
  std::unique_ptr<char[]> scratch_;
  std::size_t recordBytes_;
};

class JsonLinesPrinter : public FieldPrinter {
 public:
  JsonLinesPrinter(const sdftable::Layout& layout, const ShowOptions& options, Output& out)
      : FieldPrinter(layout, options, out) {
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      std::string key = k ? "," : "";
      appendJsonString(layout[columns_[k]].name, key);
      keys_.push_back(key.append(":"));
    }
  }

  void header() override {}

  void record(sdftable::Table& table, int) override {
    std::string& buffer = line_;
    buffer.assign(1, '{');
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      const unsigned i = columns_[k];
      buffer.append(keys_[k]);
      cell_.clear();
      const bool present = values_.append(table, i, cell_, true);
      const sdftable::FieldType type = layout_[i].type;
      if (!present) {
        buffer.append("null");
      } else if (type == sdftable::FieldType::character || type == sdftable::FieldType::date) {
        appendJsonString(cell_, buffer);
      } else {
        buffer.append(cell_);
      }
    }
    buffer.append("}\n");
    out_.append(buffer);
    out_.flushIfFull();
  }

 private:
  std::vector<std::string> keys_;  // per column shown: "," (none for the first), its name in quotes, ":"
};

// True for a character that a terminal shows two columns wide: the East
// Asian wide and full-width ranges.
bool isWide(std::uint32_t cp) {
  static constexpr std::uint32_t kRanges[][2] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
  for (const auto& range : kRanges) {
    if (cp >= range[0] && cp <= range[1]) return true;
  }
  return false;
}

// True for a character that takes no column of its own: combining marks,
// which join the character before them, and the zero-width ones.
bool isZeroWidth(std::uint32_t cp) {
  static constexpr std::uint32_t kRanges[][2] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                                                 {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
                                                 {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
                                                 {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}};
  for (const auto& range : kRanges) {
    if (cp >= range[0] && cp <= range[1]) return true;
  }
  return false;
}

// The columns that valid UTF-8 text takes on a terminal.
std::size_t displayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    width += isZeroWidth(cp) ? 0 : isWide(cp) ? 2 : 1;
    i += length;
  }
  return width;
}

// Control characters as escapes that show what they are: \t, \n, \r, \xNN;
// and a backslash as \\, so that a text "\t" is told from a tab.
void escapeControls(std::string& text) {
  if (std::none_of(text.begin(), text.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\'; })) {
    return;
  }
  std::string escaped;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') escaped += "\\\\";
    else if (c == '\t') escaped += "\\t";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\r') escaped += "\\r";
    else if (byte < 0x20 || byte == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  text = std::move(escaped);
}

class TablePrinter : public FieldPrinter {
 public:
  TablePrinter(const sdftable::Layout& layout, const ShowOptions& options, Output& out)
      : FieldPrinter(layout, options, out) {
    numberWidth_ = std::max<std::size_t>(1, std::to_string(options.lastRecord).size());
    for (unsigned column : columns_) {
      const sdftable::LayoutField& field = layout[column];
      std::size_t width = field.type == sdftable::FieldType::date      ? 10
                          : field.type == sdftable::FieldType::logical ? 5
                          : field.type == sdftable::FieldType::numeric ? field.width + 1
                                                                       : field.width;
      widths_.push_back(std::max(width, displayWidth(field.name)));
    }
  }

  void header() override {
    std::string& buffer = line_;
    buffer.clear();
    pad(buffer, "#", numberWidth_, true);
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      buffer.append("  ");
      pad(buffer, layout_[columns_[k]].name, widths_[k], isRightAligned(columns_[k]));
    }
    trimLine(buffer);
    out_.append(buffer);
  }

  void record(sdftable::Table& table, int recordNumber) override {
    std::string& buffer = line_;
    buffer.clear();
    pad(buffer, std::to_string(recordNumber), numberWidth_, true);
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      buffer.append("  ");
      cell_.clear();
      values_.append(table, columns_[k], cell_, true);
      escapeControls(cell_);
      pad(buffer, cell_, widths_[k], isRightAligned(columns_[k]));
    }
    trimLine(buffer);
    out_.append(buffer);
    out_.flushIfFull();
  }

 private:
  bool isRightAligned(std::size_t i) const { return layout_[i].type == sdftable::FieldType::numeric; }
  static void pad(std::string& out, std::string_view text, std::size_t width, bool right) {
    std::size_t shown = displayWidth(text);
    std::size_t fill = shown < width ? width - shown : 0;
    if (right) out.append(fill, ' ');
    out.append(text);
    if (!right) out.append(fill, ' ');
  }
  static void trimLine(std::string& buffer) {
    while (!buffer.empty() && buffer.back() == ' ') buffer.pop_back();
    buffer.push_back('\n');
  }

  std::size_t numberWidth_;
  std::vector<std::size_t> widths_;
};

// Tab-separated values: a header of names, then one line a record; a tab,
// a line end or a backslash in a value is written as \t, \n, \r or \\.
class TsvPrinter : public FieldPrinter {
 public:
  TsvPrinter(const sdftable::Layout& layout, const ShowOptions& options, Output& out)
      : FieldPrinter(layout, options, out) {}

  void header() override {
    line_.clear();
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      if (k) line_.push_back('\t');
      appendEscaped(layout_[columns_[k]].name, line_);
    }
    line_.push_back('\n');
    out_.append(line_);
  }

  void record(sdftable::Table& table, int) override {
    line_.clear();
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      if (k) line_.push_back('\t');
      cell_.clear();
      values_.append(table, columns_[k], cell_, true);
      appendEscaped(cell_, line_);
    }
    line_.push_back('\n');
    out_.append(line_);
    out_.flushIfFull();
  }

 private:
  static void appendEscaped(std::string_view text, std::string& out) {
    for (char c : text) {
      switch (c) {
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\\': out.append("\\\\"); break;
        default: out.push_back(c);
      }
    }
  }
};

}  // namespace

void appendJsonString(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::unique_ptr<RecordPrinter> makePrinter(Format format, const sdftable::Layout& layout, const ShowOptions& options,
                                           Output& out) {
  switch (format) {
    case Format::csv: return std::make_unique<CsvPrinter>(layout, options, out);
    case Format::jsonl: return std::make_unique<JsonLinesPrinter>(layout, options, out);
    case Format::table: return std::make_unique<TablePrinter>(layout, options, out);
    case Format::tsv: return std::make_unique<TsvPrinter>(layout, options, out);
  }
  return nullptr;
}

}  // namespace sdfcli
