// The record printers.
#include "cli/output.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cli/blanks.h"
#include "cli/errors.h"
#include "cli/field_text.h"

namespace sdfcli {

Output::Output(const std::string& path) : name_(path.empty() || path == "-" ? "standard output" : path) {
  if (path.empty() || path == "-") {
    file_ = stdout;
    owned_ = false;
  } else {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) throw DataError(path + ": cannot write: " + std::strerror(errno));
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

Format parseFormat(const std::string& name) {
  if (name == "csv") return Format::csv;
  if (name == "jsonl") return Format::jsonl;
  if (name == "table") return Format::table;
  throw UsageError("unknown format '" + name + "' (csv, jsonl, table)");
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");

// Appends the field's value as people read it; answers false for an empty date.
class ValueFormatter {
 public:
  ValueFormatter(const hostdb::Layout& layout, const ShowOptions& options) : layout_(layout), options_(options) {}

  // Character fields come in UTF-8; `validUtf8` for formats that need it.
  bool append(hostdb::Table& table, unsigned field, std::string& out, bool validUtf8) {
    const hostdb::FieldSpec& layoutField = layout_[field];
    switch (layoutField.type) {
      case hostdb::FieldType::character: {
        std::string_view text = table.getText(field);
        appendUtf8(options_.charset, options_.keepBlanks ? text : withoutTrailingBlanks(text), out, validUtf8);
        return true;
      }
      case hostdb::FieldType::numeric:
        appendFieldNumber(table, field, layoutField.decimals, out);
        return true;
      case hostdb::FieldType::date: {
        std::int32_t day = table.getDate(field);
        appendDate(day, out);
        return day != 0;
      }
      case hostdb::FieldType::logical:
        out.append(table.getLogical(field) ? "true" : "false");
        return true;
    }
    return true;
  }

 private:
  const hostdb::Layout& layout_;
  const ShowOptions& options_;
};

// What every record printer holds: the layout, the way values are shown, the output.
class FieldPrinter : public RecordPrinter {
 protected:
  FieldPrinter(const hostdb::Layout& layout, const ShowOptions& options, Output& out)
      : layout_(layout), values_(layout, options), out_(out) {}

  const hostdb::Layout& layout_;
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

// Writes CSV records in two steps. Each value first goes to a place of its
// own in a scratch record, so that no value waits for the lengths of those
// before it (a number's length is known only at the end of its conversion);
// then the values are moved together into the output, in steps of 32 bytes.
class CsvPrinter : public FieldPrinter {
 public:
  CsvPrinter(const hostdb::Layout& layout, const ShowOptions& options, Output& out)
      : FieldPrinter(layout, options, out), options_(options) {
    // The most a value can take: a character field's byte may become three
    // bytes of UTF-8, or a doubled quote, within two quotes.
    std::size_t offset = 0;
    for (const hostdb::FieldSpec& field : layout) {
      const std::size_t bytes = field.type == hostdb::FieldType::character ? 3 * std::size_t{field.width} + 2
                                : field.type == hostdb::FieldType::numeric ? std::max<std::size_t>(kNumberTextBytes, field.width + 2)
                                : field.type == hostdb::FieldType::date    ? 10
                                                                           : 5;
      places_.push_back(offset);
      offset += bytes;
    }
    lengths_.resize(layout.size());
    recordBytes_ = offset + layout.size() + kStep;  // values, commas and the line end, and one step beyond
    scratch_ = std::make_unique<char[]>(offset + kStep);
  }

  void header() override {
    for (std::size_t i = 0; i < layout_.size(); ++i) {
      if (i) out_.append(",");
      out_.append(layout_[i].name);
    }
    out_.append("\n");
  }

  void record(hostdb::Table& table, int) override {
    // Local copies: stores through char pointers could touch any member.
    const hostdb::FieldSpec* const fields = layout_.data();
    const unsigned count = static_cast<unsigned>(layout_.size());
    char* const scratch = scratch_.get();
    const std::size_t* const places = places_.data();
    std::uint32_t* const lengths = lengths_.data();
    for (unsigned i = 0; i < count; ++i) {
      char* const place = scratch + places[i];
      char* end = place;
      switch (fields[i].type) {
        case hostdb::FieldType::character: end = writeText(place, table.getText(i)); break;
        case hostdb::FieldType::numeric: end = writeFieldNumber(place, table, i, fields[i].decimals); break;
        case hostdb::FieldType::date: end = writeDate(place, table.getDate(i)); break;
        case hostdb::FieldType::logical:
          if (table.getLogical(i)) {
            std::memcpy(place, "true", 4);
            end = place + 4;
          } else {
            std::memcpy(place, "false", 5);
            end = place + 5;
          }
          break;
      }
      lengths[i] = static_cast<std::uint32_t>(end - place);
    }
    char* to = out_.reserve(recordBytes_);
    for (unsigned i = 0; i < count; ++i) {
      const char* from = scratch + places[i];
      const std::size_t length = lengths[i];
      if (length <= kStep) {
        // Two halves in registers; whatever follows the value goes along and is written over next.
        using Half = char __attribute__((vector_size(kStep / 2)));
        Half first, second;
        std::memcpy(&first, from, kStep / 2);
        std::memcpy(&second, from + kStep / 2, kStep / 2);
        std::memcpy(to, &first, kStep / 2);
        std::memcpy(to + kStep / 2, &second, kStep / 2);
      } else {
        std::memcpy(to, from, length);
      }
      to += length;
      *to++ = ',';
    }
    if (count == 0) ++to;
    to[-1] = '\n';  // in place of the last comma
    out_.commit(to);
    out_.flushIfFull();
  }

 private:
  static constexpr std::size_t kStep = 32;

  char* writeText(char* to, std::string_view text) {
    if (!options_.keepBlanks) text = withoutTrailingBlanks(text);
    if (plainCsv(text, options_.charset != Charset::utf8)) {
      std::memcpy(to, text.data(), text.size());
      return to + text.size();
    }
    // Converted as in the other formats, then quoted when it must be.
    cell_.clear();
    appendUtf8(options_.charset, text, cell_, false);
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
  std::vector<std::size_t> places_;      // each value's place in the scratch record
  std::vector<std::uint32_t> lengths_;   // and its length in the record being written
  std::unique_ptr<char[]> scratch_;
  std::size_t recordBytes_;
};

class JsonLinesPrinter : public FieldPrinter {
 public:
  JsonLinesPrinter(const hostdb::Layout& layout, const ShowOptions& options, Output& out)
      : FieldPrinter(layout, options, out) {}

  void header() override {}

  void record(hostdb::Table& table, int) override {
    std::string& buffer = line_;
    buffer.assign(1, '{');
    for (unsigned i = 0; i < layout_.size(); ++i) {
      if (i) buffer.push_back(',');
      appendJsonString(layout_[i].name, buffer);
      buffer.push_back(':');
      cell_.clear();
      bool present = values_.append(table, i, cell_, true);
      hostdb::FieldType type = layout_[i].type;
      if (type == hostdb::FieldType::character || (type == hostdb::FieldType::date && present)) {
        appendJsonString(cell_, buffer);
      } else if (type == hostdb::FieldType::date) {
        buffer.append("null");
      } else {
        buffer.append(cell_);
      }
    }
    buffer.append("}\n");
    out_.append(buffer);
    out_.flushIfFull();
  }
};

std::size_t displayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (char c : utf8) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

class TablePrinter : public FieldPrinter {
 public:
  TablePrinter(const hostdb::Layout& layout, const ShowOptions& options, Output& out)
      : FieldPrinter(layout, options, out) {
    numberWidth_ = std::max<std::size_t>(1, std::to_string(options.lastRecord).size());
    for (const auto& field : layout) {
      std::size_t width = field.type == hostdb::FieldType::date      ? 10
                          : field.type == hostdb::FieldType::logical ? 5
                          : field.type == hostdb::FieldType::numeric ? field.width + 1
                                                                     : field.width;
      widths_.push_back(std::max(width, field.name.size()));
    }
  }

  void header() override {
    std::string& buffer = line_;
    buffer.clear();
    pad(buffer, "#", numberWidth_, true);
    for (std::size_t i = 0; i < layout_.size(); ++i) {
      buffer.append("  ");
      pad(buffer, layout_[i].name, widths_[i], isRightAligned(i));
    }
    trimLine(buffer);
    out_.append(buffer);
  }

  void record(hostdb::Table& table, int recordNumber) override {
    std::string& buffer = line_;
    buffer.clear();
    pad(buffer, std::to_string(recordNumber), numberWidth_, true);
    for (unsigned i = 0; i < layout_.size(); ++i) {
      buffer.append("  ");
      cell_.clear();
      values_.append(table, i, cell_, true);
      for (char& c : cell_) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
      }
      pad(buffer, cell_, widths_[i], isRightAligned(i));
    }
    trimLine(buffer);
    out_.append(buffer);
    out_.flushIfFull();
  }

 private:
  bool isRightAligned(std::size_t i) const { return layout_[i].type == hostdb::FieldType::numeric; }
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

std::unique_ptr<RecordPrinter> makePrinter(Format format, const hostdb::Layout& layout, const ShowOptions& options,
                                         Output& out) {
  switch (format) {
    case Format::csv: return std::make_unique<CsvPrinter>(layout, options, out);
    case Format::jsonl: return std::make_unique<JsonLinesPrinter>(layout, options, out);
    case Format::table: return std::make_unique<TablePrinter>(layout, options, out);
  }
  return nullptr;
}

}  // namespace sdfcli
