// `sdf info` and `sdf check`: what a file is, and why it may not read as
// expected.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "cli/commands.h"
#include "table/encoding.h"
#include "table/blanks.h"
#include "table/errors.h"
#include "table/field_reading.h"
#include "table/field_text.h"
#include "table/files.h"
#include "table/layout_parser.h"
#include "cli/line_scanner.h"
#include "table/names.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "sdf/line_format.h"

namespace sdfcli {

using namespace sdftable;

namespace {

namespace format = sdf::format;

std::string wholeLines(std::uint64_t size, std::uint64_t line, bool endsInEof) {
  if (size % line == 0) return "yes, without a final 0x1A";
  if (size % line == 1 && endsInEof) return "yes, with the final 0x1A";
  return "no: " + std::to_string(size % line) + " bytes after the last whole line";
}

bool lastByteIsEof(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool eof = std::fseek(file, -1, SEEK_END) == 0 && std::fgetc(file) == format::kEndOfFile;
  std::fclose(file);
  return eof;
}

// The field checker of `check`: the texts of one record as they stand, read
// through the driver with every field as a character field of the same
// width, against the grammar of their field's type.
class FieldChecker {
 public:
  // `charset` is the file's, for showing the texts in UTF-8.
  FieldChecker(const hostdb::Layout& layout, Charset charset) : layout_(layout), charset_(charset) {}

  // Adds a finding for each field text that does not convert cleanly.
  void check(hostdb::Table& texts, std::uint64_t line, std::vector<Finding>& findings) {
    for (unsigned i = 0; i < layout_.size(); ++i) {
      std::string_view text = texts.getText(i);
      const char* problem = problemOf(layout_[i], text);
      if (problem == nullptr) continue;
      std::string shown;
      appendUtf8(charset_, text, shown, true);
      findings.push_back(Finding{line, layout_[i].name, shown, std::string(problem).append(" ").append(describeType(layout_[i]))});
    }
  }

 private:
  static const char* problemOf(const hostdb::LayoutField& field, std::string_view text) {
    switch (faultOfFieldText(field, text)) {
      case TextFault::none: return nullptr;
      case TextFault::tooWide: return "is too wide for";
      case TextFault::notNumber: return "is not a number";
      case TextFault::tooPrecise: return "has more significant digits than a double holds exactly, for";
      case TextFault::notDate: return "is not a date";
      case TextFault::notLogical: return "is not a logical";
    }
    return nullptr;
  }

  const hostdb::Layout& layout_;
  const Charset charset_;
};

}  // namespace

int runInfo(const InspectOptions& options) {
  hostdb::Layout layout = parseLayout(options.layout);
  configureRuntime(parseCharset(options.charset));
  hostdb::Database db(modulePath());
  hostdb::Table table = hostdb::Table::open(db, options.file, layout);
  std::string path = table.fullPath();
  std::error_code error;
  std::uint64_t size = std::filesystem::file_size(path, error);
  if (error) throw DataError(path + ": " + error.message());
  const std::uint64_t line = lineLength(table.layout());
  std::printf("path         %s\n", path.c_str());
  std::printf("size         %llu bytes\n", static_cast<unsigned long long>(size));
  std::printf("line length  %llu bytes (%llu characters and CR LF)\n", static_cast<unsigned long long>(line),
              static_cast<unsigned long long>(line - 2));
  std::printf("records      %d (from the size)\n", table.reccount());
  std::printf("whole lines  %s\n", wholeLines(size, line, lastByteIsEof(path)).c_str());
  std::printf("fields       %zu\n", table.layout().size());
  std::size_t nameWidth = 4;
  for (const auto& field : table.layout()) nameWidth = std::max(nameWidth, field.name.size());
  for (unsigned i = 0; i < table.layout().size(); ++i) {
    const hostdb::LayoutField& field = table.layout()[i];
    host::UInt start = table.fieldStart(i);
    std::printf("  %-*s  %-9s  columns %u-%u\n", static_cast<int>(nameWidth), field.name.c_str(),
                describeType(field).c_str(), start, start + field.width - 1);
  }
  table.close();
  return 0;
}

int runCheck(const InspectOptions& options) {
  hostdb::Layout layout = parseLayout(options.layout);
  const Charset charset = parseCharset(options.charset);
  configureRuntime(charset);
  hostdb::Layout texts = layout;
  for (auto& field : texts) field.type = hostdb::FieldType::character;

  if (options.format != "text" && options.format != "jsonl") {
    throw UsageError("unknown format " + quotedValue(options.format) + " (text, jsonl)");
  }
  InputFile input(options.file);
  hostdb::Database db(modulePath());
  hostdb::Table table = hostdb::Table::open(db, input.path(), texts);
  const std::string path = table.fullPath();
  const std::uint64_t characters = lineLength(table.layout()) - format::kLineEndBytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw DataError(path + ": cannot read: " + std::strerror(errno));
  input.unlinkCopy();
  struct stat status {};
  ::fstat(::fileno(file), &status);
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);

  std::vector<Finding> findings;
  FieldChecker fields(layout, charset);
  Progress progress(!options.quiet, size);
  LineScanner scanner(characters, size, findings, [&](std::uint64_t line) {
    if (!table.eof()) {
      fields.check(table, line, findings);
      table.skip(1);
    }
    progress.update(line, size ? static_cast<double>(scanner.offset()) / size : 1.0);
  });
  std::vector<unsigned char> block(64 * 1024);
  std::size_t got = 0;
  {
    // The command is the runtime's one thread here: the lock is taken once for the whole checking.
    hostdb::ServiceScope held = table.hold();
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0 && scanner.take(block.data(), got)) {
    }
    scanner.finish();
  }
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw DataError(path + ": read error");

  const std::int32_t counted = table.reccount();
  const std::uint64_t lines = scanner.lines();
  if (lines != static_cast<std::uint64_t>(counted)) {
    findings.push_back(Finding{0, "", "", "the lines found (" + std::to_string(lines) +
                                              ") differ from the record count from the size (" +
                                              std::to_string(counted) + ")"});
  }
  const bool regular = findings.empty();
  if (options.format == "jsonl") {
    for (const Finding& finding : findings) std::printf("%s\n", finding.json().c_str());
    std::printf("{\"lines\":%llu,\"records\":%d,\"regular\":%s}\n", static_cast<unsigned long long>(lines), counted,
                regular ? "true" : "false");
  } else {
    const char* name = options.file.c_str();
    std::size_t last = findings.size() - (lines != static_cast<std::uint64_t>(counted) ? 1 : 0);
    for (std::size_t i = 0; i < last; ++i) std::printf("%s: %s\n", name, findings[i].describe().c_str());
    std::printf("%s: %s, %s from the size\n", name, sdftable::counted(lines, "line").c_str(),
                sdftable::counted(static_cast<std::uint64_t>(counted), "record").c_str());
    if (last < findings.size()) std::printf("%s: %s\n", name, findings[last].describe().c_str());
    std::printf("%s: %s\n", name, regular ? "regular" : "irregular");
  }
  table.close();
  return regular ? 0 : 1;
}

int runLayout(const LayoutOptions& options) {
  const std::string out = layoutInWords(parseLayout(options.layout), options.to);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

std::string layoutInWords(const hostdb::Layout& layout, const std::string& to) {
  std::string out;
  std::uint64_t start = 0;
  if (to == "pandas") {
    std::string colspecs, names;
    for (const auto& field : layout) {
      if (!colspecs.empty()) colspecs += ", ";
      colspecs.append("(").append(std::to_string(start)).append(", ").append(std::to_string(start + field.width)).append(")");
      std::string name;
      appendJsonString(field.name, name);  // a Python string literal too, for the names a layout allows
      names += (names.empty() ? "" : ", ") + name;
      start += field.width;
    }
    out = "colspecs = [" + colspecs + "]\nnames = [" + names + "]\n";
  } else if (to == "in2csv") {
    out = "column,start,length\n";
    for (const auto& field : layout) {
      out += field.name + "," + std::to_string(start) + "," + std::to_string(field.width) + "\n";
      start += field.width;
    }
  } else if (to == "awk") {
    std::string widths;
    for (const auto& field : layout) widths += (widths.empty() ? "" : " ") + std::to_string(field.width);
    out = "BEGIN { FIELDWIDTHS = \"" + widths + "\" }\n";
  } else if (to == "sdf") {
    out = layoutText(layout);
  } else {
    throw UsageError("--to: unknown form " + quotedValue(to) + " (sdf, pandas, in2csv, awk)");
  }
  return out;
}

}  // namespace sdfcli
