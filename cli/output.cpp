// The record writers.
#include "cli/output.h"

#include <cerrno>
#include <cstring>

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
  buffer_.reserve(kFlushBytes + 4096);
}

Output::~Output() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

void Output::flush() {
  if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    throw DataError(name_ + ": write error: " + std::strerror(errno));
  }
  buffer_.clear();
}

void Output::close() {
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

std::string_view withoutTrailingBlanks(std::string_view text) {
  std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// Appends the field's value as people read it; answers false for an empty date.
class FieldShower {
 public:
  FieldShower(const hostdb::Layout& layout, const ShowOptions& options) : layout_(layout), options_(options) {}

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
        appendNumber(table.getNumber(field), layoutField.decimals, out);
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

// What every record writer holds: the layout, the way values are shown, the output.
class FieldWriter : public RecordWriter {
 protected:
  FieldWriter(const hostdb::Layout& layout, const ShowOptions& options, Output& out)
      : layout_(layout), shower_(layout, options), out_(out) {}

  const hostdb::Layout& layout_;
  FieldShower shower_;
  Output& out_;
  std::string cell_;  // one value, where a writer needs it on its own
};

bool needsQuotes(std::string_view cell) {
  for (char c : cell) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

class CsvWriter : public FieldWriter {
 public:
  CsvWriter(const hostdb::Layout& layout, const ShowOptions& options, Output& out)
      : FieldWriter(layout, options, out) {}

  void header() override {
    std::string& buffer = out_.buffer();
    for (std::size_t i = 0; i < layout_.size(); ++i) {
      if (i) buffer.push_back(',');
      buffer.append(layout_[i].name);
    }
    buffer.push_back('\n');
  }

  void record(hostdb::Table& table, int) override {
    std::string& buffer = out_.buffer();
    for (unsigned i = 0; i < layout_.size(); ++i) {
      if (i) buffer.push_back(',');
      // The value goes straight into the output; the rare one that needs
      // quotes is taken out again and put back quoted.
      const std::size_t start = buffer.size();
      shower_.append(table, i, buffer, false);
      if (!needsQuotes(std::string_view(buffer).substr(start))) continue;
      cell_.assign(buffer, start);
      buffer.resize(start);
      buffer.push_back('"');
      for (char c : cell_) {
        if (c == '"') buffer.push_back('"');
        buffer.push_back(c);
      }
      buffer.push_back('"');
    }
    buffer.push_back('\n');
    out_.flushIfFull();
  }
};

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

class JsonLinesWriter : public FieldWriter {
 public:
  JsonLinesWriter(const hostdb::Layout& layout, const ShowOptions& options, Output& out)
      : FieldWriter(layout, options, out) {}

  void header() override {}

  void record(hostdb::Table& table, int) override {
    std::string& buffer = out_.buffer();
    buffer.push_back('{');
    for (unsigned i = 0; i < layout_.size(); ++i) {
      if (i) buffer.push_back(',');
      appendJsonString(layout_[i].name, buffer);
      buffer.push_back(':');
      cell_.clear();
      bool present = shower_.append(table, i, cell_, true);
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
    out_.flushIfFull();
  }
};

std::size_t displayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (char c : utf8) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

class TableWriter : public FieldWriter {
 public:
  TableWriter(const hostdb::Layout& layout, const ShowOptions& options, Output& out)
      : FieldWriter(layout, options, out) {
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
    std::string& buffer = out_.buffer();
    pad(buffer, "#", numberWidth_, true);
    for (std::size_t i = 0; i < layout_.size(); ++i) {
      buffer.append("  ");
      pad(buffer, layout_[i].name, widths_[i], isRightAligned(i));
    }
    trimLine(buffer);
  }

  void record(hostdb::Table& table, int recordNumber) override {
    std::string& buffer = out_.buffer();
    pad(buffer, std::to_string(recordNumber), numberWidth_, true);
    for (unsigned i = 0; i < layout_.size(); ++i) {
      buffer.append("  ");
      cell_.clear();
      shower_.append(table, i, cell_, true);
      for (char& c : cell_) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
      }
      pad(buffer, cell_, widths_[i], isRightAligned(i));
    }
    trimLine(buffer);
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

std::unique_ptr<RecordWriter> makeWriter(Format format, const hostdb::Layout& layout, const ShowOptions& options,
                                         Output& out) {
  switch (format) {
    case Format::csv: return std::make_unique<CsvWriter>(layout, options, out);
    case Format::jsonl: return std::make_unique<JsonLinesWriter>(layout, options, out);
    case Format::table: return std::make_unique<TableWriter>(layout, options, out);
  }
  return nullptr;
}

}  // namespace sdfcli
