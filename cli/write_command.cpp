// `sdf write`: an SDF file built from CSV. The output goes to a temporary
// file beside the target, which replaces the target only after a successful
// close; on any failure the target is untouched and the temporary file gone.
// A target that exists and is not a regular file (a device, a pipe) is
// written directly and never replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/commands.h"
#include "cli/blanks.h"
#include "cli/csv_reader.h"
#include "cli/encoding.h"
#include "cli/errors.h"
#include "cli/field_text.h"
#include "cli/layout_parser.h"
#include "cli/names.h"
#include "cli/progress.h"
#include "sdf/line_format.h"

namespace sdfcli {

namespace {

// The target's temporary sibling, made with the permissions a new file gets.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) {
    std::filesystem::path path(target);
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    path_ = (folder / std::string(".").append(path.filename().string()).append(".sdf-XXXXXX")).string();
    int fd = ::mkstemp(path_.data());
    if (fd < 0) throw DataError(target + ": cannot make a temporary file beside it: " + std::strerror(errno));
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
  }
  ~TemporaryFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Makes the file durable and puts it in the target's place.
  void replace(const std::string& target) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      int synced = ::fsync(fd);
      ::close(fd);
      if (synced != 0) throw DataError(target + ": write error: " + std::strerror(errno));
    }
    if (std::rename(path_.c_str(), target.c_str()) != 0) {
      throw DataError(target + ": cannot replace it: " + std::strerror(errno));
    }
    path_.clear();
  }

 private:
  std::string path_;
};

class RowWriter {
 public:
  RowWriter(hostdb::Table& table, Charset charset, bool truncate, const std::string& inputName)
      : table_(table), charset_(charset), truncate_(truncate), inputName_(inputName) {}

  // Puts one CSV row into a new record; `fields` maps each cell to a field index or -1.
  void write(const CsvRow& row, const std::vector<int>& fields) {
    table_.append();
    bool anything = false;
    for (std::size_t cell = 0; cell < row.cells.size(); ++cell) {
      if (fields[cell] < 0 || row.cells[cell].empty()) continue;
      put(row, static_cast<unsigned>(fields[cell]), row.cells[cell]);
      anything = true;
    }
    if (!anything) table_.markChanged();  // a row with no value still becomes a line
  }

 private:
  [[noreturn]] void fail(const CsvRow& row, unsigned field, const std::string& problem) {
    throw DataError(inputName_ + ": line " + std::to_string(row.line) + ", field " + table_.layout()[field].name +
                    ": " + problem);
  }

  void put(const CsvRow& row, unsigned field, const std::string& cell) {
    const hostdb::FieldSpec& layoutField = table_.layout()[field];
    std::string problem;
    switch (layoutField.type) {
      case hostdb::FieldType::character: {
        if (!fromUtf8(charset_, cell, bytes_, problem)) fail(row, field, problem);
        if (!std::all_of(bytes_.begin(), bytes_.end(), [](char c) { return sdf::format::isData(static_cast<unsigned char>(c)); })) {
          fail(row, field, "a character field cannot hold CR, LF, NUL or 0x1A");
        }
        if (bytes_.size() > layoutField.width) {
          if (!truncate_) fail(row, field, "'" + cell + "' is longer than " + describeType(layoutField));
          std::size_t cut = layoutField.width;
          if (charset_ == Charset::utf8) {
            while (cut > 0 && (static_cast<unsigned char>(bytes_[cut]) & 0xC0) == 0x80) --cut;
          }
          bytes_.resize(cut);
        }
        table_.putString(field, bytes_);
        return;
      }
      case hostdb::FieldType::numeric: {
        double value = 0;
        std::string_view text = trimmed(cell);
        if (!numberOfCell(text, layoutField.decimals, value, problem)) {
          fail(row, field, problem + " for " + describeType(layoutField));
        }
        if (!table_.fits(field, value)) fail(row, field, std::string(text) + " does not fit " + describeType(layoutField));
        table_.putNumber(field, value);
        return;
      }
      case hostdb::FieldType::date: {
        std::int32_t day = dateOfCell(trimmed(cell));
        if (day == 0) fail(row, field, "'" + cell + "' is not a date (YYYY-MM-DD or YYYYMMDD)");
        table_.putDate(field, day);
        return;
      }
      case hostdb::FieldType::logical: {
        bool value = false;
        if (!logicalOfCell(trimmed(cell), value)) {
          fail(row, field, "'" + cell + "' is not a logical (true/false, t/f, yes/no, y/n, 1/0)");
        }
        table_.putLogical(field, value);
        return;
      }
    }
  }

  hostdb::Table& table_;
  Charset charset_;
  bool truncate_;
  const std::string& inputName_;
  std::string bytes_;
};

// Maps the header's cells to layout fields by name, in any case.
std::vector<int> matchHeader(const CsvRow& header, const hostdb::Layout& layout, const std::string& inputName) {
  std::vector<int> fields;
  for (const std::string& name : header.cells) {
    int found = -1;
    for (std::size_t i = 0; i < layout.size(); ++i) {
      if (lowerCase(layout[i].name) == lowerCase(trimmed(name))) found = static_cast<int>(i);
    }
    if (found < 0) {
      std::string known;
      for (const auto& field : layout) known += (known.empty() ? "" : ", ") + field.name;
      throw DataError(inputName + ": line " + std::to_string(header.line) + ": unknown column '" + name +
                      "' (the layout has " + known + ")");
    }
    for (int seen : fields) {
      if (seen == found) throw DataError(inputName + ": line " + std::to_string(header.line) + ": column '" + name + "' appears twice");
    }
    fields.push_back(found);
  }
  return fields;
}

}  // namespace

// Writes the CSV rows from `input` into a new SDF file at `path`.
void writeRows(hostdb::Database& db, const std::string& path, const hostdb::Layout& layout, Charset charset,
               const WriteOptions& options, std::FILE* input, const std::string& inputName);

int runWrite(const WriteOptions& options) {
  hostdb::Layout layout = parseLayout(options.layout);
  Charset charset = parseCharset(options.charset);
  configureRuntime(charset);

  bool fromStandardInput = options.input.empty() || options.input == "-";
  const std::string inputName = fromStandardInput ? "standard input" : options.input;
  std::FILE* input = fromStandardInput ? stdin : std::fopen(options.input.c_str(), "rb");
  if (input == nullptr) throw DataError(options.input + ": cannot read: " + std::strerror(errno));
  struct Closer {
    std::FILE* file;
    bool owned;
    ~Closer() {
      if (owned) std::fclose(file);
    }
  } closer{input, !fromStandardInput};

  struct stat target {};
  bool direct = ::stat(options.output.c_str(), &target) == 0 && !S_ISREG(target.st_mode);
  std::optional<TemporaryFile> temporary;
  if (!direct) temporary.emplace(options.output);

  hostdb::Database db(modulePath());
  try {
    writeRows(db, direct ? options.output : temporary->path(), layout, charset, options, input, inputName);
  } catch (const hostdb::DriverError& error) {
    hostdb::RaisedError named = error.error();
    named.fileName = options.output;  // the file the user named, not the temporary one
    throw DataError(hostdb::describe(named));
  }
  if (temporary) temporary->replace(options.output);
  return 0;
}

void writeRows(hostdb::Database& db, const std::string& path, const hostdb::Layout& layout, Charset charset,
               const WriteOptions& options, std::FILE* input, const std::string& inputName) {
  hostdb::Table table = hostdb::Table::create(db, path, layout);
  CsvReader reader(input, inputName);
  std::vector<int> fields(layout.size());
  for (std::size_t i = 0; i < layout.size(); ++i) fields[i] = static_cast<int>(i);
  CsvRow row;
  if (!options.noHeader && reader.next(row)) fields = matchHeader(row, layout, inputName);

  struct stat source {};
  std::uint64_t inputSize = input != stdin && ::fstat(::fileno(input), &source) == 0 ? source.st_size : 0;
  Progress progress(!options.quiet, inputSize);
  RowWriter writer(table, charset, options.truncate, inputName);
  std::uint64_t rows = 0;
  while (reader.next(row)) {
    if (row.cells.size() != fields.size()) {
      throw DataError(inputName + ": line " + std::to_string(row.line) + ": " + std::to_string(row.cells.size()) +
                      " cells, expected " + std::to_string(fields.size()));
    }
    writer.write(row, fields);
    ++rows;
    progress.update(rows, inputSize ? static_cast<double>(reader.bytesRead()) / inputSize : 0.0);
  }
  table.close();
}

}  // namespace sdfcli
