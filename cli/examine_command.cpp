// `sdf info` and `sdf check`: what a file is, and why it may not read as
// expected.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/commands.h"
#include "cli/encoding.h"
#include "cli/errors.h"
#include "cli/layout_parser.h"
#include "cli/progress.h"
#include "runtime/services/control.h"

namespace sdfcli {

namespace {

constexpr unsigned char kEndOfFile = 0x1A;

std::string wholeLines(std::uint64_t size, std::uint64_t line, bool endsInEof) {
  if (size % line == 0) return "yes, without a final 0x1A";
  if (size % line == 1 && endsInEof) return "yes, with the final 0x1A";
  return "no: " + std::to_string(size % line) + " bytes after the last whole line";
}

bool lastByteIsEof(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool eof = std::fseek(file, -1, SEEK_END) == 0 && std::fgetc(file) == kEndOfFile;
  std::fclose(file);
  return eof;
}

// The field checks of `check`: the texts as they stand, read through the
// driver with every field as a character field of the same width.
class FieldChecker {
 public:
  explicit FieldChecker(const hostdb::Layout& layout) : layout_(layout) {}

  // Appends a report line for each field text that does not convert cleanly.
  void check(hostdb::Table& texts, std::uint64_t line, std::vector<std::string>& reports) {
    for (unsigned i = 0; i < layout_.size(); ++i) {
      std::string_view text = texts.getText(i);
      const char* problem = problemOf(layout_[i], text);
      if (problem == nullptr) continue;
      std::string shown;
      appendUtf8(Charset::utf8, text, shown, true);
      reports.push_back("line " + std::to_string(line) + ", field " + layout_[i].name + ": '" + shown + "' " +
                        problem + " " + describeType(layout_[i]));
    }
  }

 private:
  static const char* problemOf(const hostdb::FieldSpec& field, std::string_view text) {
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return nullptr;  // blank: empty value
    std::string_view value = text.substr(start, text.find_last_not_of(' ') - start + 1);
    switch (field.type) {
      case hostdb::FieldType::character: return nullptr;
      case hostdb::FieldType::numeric: {
        if (value[0] == '*') return "is too wide for";
        std::size_t i = value[0] == '-' || value[0] == '+' ? 1 : 0;
        bool digits = false, point = false;
        for (; i < value.size(); ++i) {
          if (value[i] >= '0' && value[i] <= '9') {
            digits = true;
          } else if (value[i] == '.' && !point) {
            point = true;
          } else {
            return "is not a number";
          }
        }
        return digits ? nullptr : "is not a number";
      }
      case hostdb::FieldType::date: {
        if (text.size() != 8) return "is not a date";
        bool digits = true;
        for (char c : text) digits = digits && c >= '0' && c <= '9';
        auto part = [&](std::size_t at, std::size_t length) { return std::stoi(std::string(text.substr(at, length))); };
        if (!digits || runtime::dayNumber(part(0, 4), part(4, 2), part(6, 2)) == 0) return "is not a date";
        return nullptr;
      }
      case hostdb::FieldType::logical:
        return std::string_view("TtYyFfNn").find(value[0]) == std::string_view::npos ? "is not a logical" : nullptr;
    }
    return nullptr;
  }

  const hostdb::Layout& layout_;
};

// One physical line as the bytes have it.
struct LineScan {
  std::uint64_t characters = 0;  // bytes before the line end, NUL bytes included
  std::uint64_t nuls = 0;
  bool eofInside = false;        // a 0x1A after some characters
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
    const hostdb::FieldSpec& field = table.layout()[i];
    host::UInt start = table.area()->fieldOffsets[i];
    std::printf("  %-*s  %-9s  columns %u-%u\n", static_cast<int>(nameWidth), field.name.c_str(),
                describeType(field).c_str(), start, start + field.width - 1);
  }
  table.close();
  return 0;
}

int runCheck(const InspectOptions& options) {
  hostdb::Layout layout = parseLayout(options.layout);
  configureRuntime(parseCharset(options.charset));
  hostdb::Layout texts = layout;
  for (auto& field : texts) field.type = hostdb::FieldType::character;

  hostdb::Database db(modulePath());
  hostdb::Table table = hostdb::Table::open(db, options.file, texts);
  const std::string path = table.fullPath();
  const std::uint64_t characters = lineLength(table.layout()) - 2;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw DataError(path + ": cannot read: " + std::strerror(errno));
  struct stat status {};
  ::fstat(::fileno(file), &status);
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);

  std::vector<std::string> reports;
  FieldChecker fields(layout);
  Progress progress(!options.quiet, size);
  std::uint64_t lines = 0;
  std::uint64_t offset = 0;
  LineScan scan;
  bool pendingCr = false;
  bool stopped = false;
  auto endLine = [&](const char* ending) {
    ++lines;
    if (ending != nullptr) reports.push_back("line " + std::to_string(lines) + ": " + ending);
    if (scan.characters != characters && !scan.eofInside) {
      reports.push_back("line " + std::to_string(lines) + ": " + std::to_string(scan.characters) +
                        " characters, the layout has " + std::to_string(characters));
    }
    if (scan.nuls) reports.push_back("line " + std::to_string(lines) + ": " + std::to_string(scan.nuls) + " NUL bytes");
    if (!table.eof()) {
      fields.check(table, lines, reports);
      table.skip(1);
    }
    progress.update(lines, size ? static_cast<double>(offset) / size : 1.0);
    scan = LineScan{};
  };

  std::vector<unsigned char> block(64 * 1024);
  std::size_t got = 0;
  while (!stopped && (got = std::fread(block.data(), 1, block.size(), file)) > 0) {
    for (std::size_t i = 0; i < got && !stopped; ++i, ++offset) {
      unsigned char byte = block[i];
      if (pendingCr) {
        pendingCr = false;
        if (byte == '\n') {
          endLine(nullptr);
          continue;
        }
        endLine("CR alone as line end");
      }
      if (byte == '\r') {
        pendingCr = true;
      } else if (byte == '\n') {
        endLine("LF alone as line end");
      } else if (byte == kEndOfFile) {
        std::uint64_t after = size - offset - 1;
        bool atLineStart = scan.characters == 0;
        if (!atLineStart) {
          scan.eofInside = true;
          endLine("0x1A inside the line");
        } else if (after > 0) {
          reports.push_back("line " + std::to_string(lines + 1) + ": 0x1A before the end of the file");
        }
        if (after > 0) {
          reports.push_back(std::to_string(after) + " bytes after the 0x1A at byte " + std::to_string(offset + 1) +
                            " are never read");
        }
        stopped = true;
      } else {
        ++scan.characters;
        if (byte == 0) ++scan.nuls;
      }
    }
  }
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw DataError(path + ": read error");
  if (pendingCr) endLine("CR alone as line end");
  if (!stopped && scan.characters > 0) endLine("no line end at the end of the file");

  for (const std::string& report : reports) std::printf("%s: %s\n", options.file.c_str(), report.c_str());
  const std::int32_t counted = table.reccount();
  std::printf("%s: %llu lines, %d records from the size\n", options.file.c_str(),
              static_cast<unsigned long long>(lines), counted);
  bool regular = reports.empty() && lines == static_cast<std::uint64_t>(counted);
  if (lines != static_cast<std::uint64_t>(counted)) {
    std::printf("%s: the lines found (%llu) differ from the record count from the size (%d)\n", options.file.c_str(),
                static_cast<unsigned long long>(lines), counted);
  }
  std::printf("%s: %s\n", options.file.c_str(), regular ? "regular" : "irregular");
  table.close();
  return regular ? 0 : 1;
}

}  // namespace sdfcli
