// `sdf write`: an SDF file built from CSV. The output replaces its target
// only after a complete run (see ReplacedFile); on any failure the target
// is untouched and the temporary file gone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/parallel_write.h"
#include "cli/progress.h"
#include "cli/row_sources.h"
#include "table/blanks.h"
#include "table/csv_reader.h"
#include "table/encoding.h"
#include "table/errors.h"
#include "table/files.h"
#include "table/layout_parser.h"
#include "table/names.h"
#include "table/record_placement.h"
#include "table/value_check.h"
#include "table/worker_pool.h"

namespace sdfcli {

using namespace sdftable;

namespace {

class RowWriter {
 public:
  RowWriter(sdftable::Table& table, Charset charset, bool truncate, const std::string& inputName)
      : table_(table),
        rules_{charset, truncate},
        inputName_(inputName),
        record_(lineLength(table.layout()) - sdf::format::kLineEndBytes, ' ') {
    for (std::size_t field = 0; field < table.layout().size(); ++field) {
      starts_.push_back(table.fieldStart(static_cast<host::UInt>(field)) - 1);
    }
  }

  // Puts one CSV row into a new record; `fields` maps each cell to a field index or -1.
  void write(const CsvRowView& row, const std::vector<int>& fields) {
    table_.append();
    // Each cell's field takes its columns, blanks for an empty cell; a field
    // that no cell names keeps the blanks it has from the start. A row with
    // no value still becomes a line.
    const std::size_t cells = std::min(row.cells.size(), fields.size());  // cells past the fields are ignored
    for (std::size_t cell = 0; cell < cells; ++cell) {
      if (fields[cell] < 0) continue;
      const auto field = static_cast<unsigned>(fields[cell]);
      if (!checkTextInto(table_.layout()[field], row.cells[cell], rules_, record_.data() + starts_[field], checked_)) {
        refuse(row, field, row.cells[cell]);
      }
    }
    table_.putRecord(record_);
  }

 private:
  // Throws the refusal of `text` for `field`, with what to do about a CSV
  // that is not UTF-8.
  [[noreturn, gnu::cold, gnu::noinline]] void refuse(const CsvRowView& row, unsigned field,
                                                     std::string_view text) const {
    std::string hint;
    if (appendUtf8(Charset::utf8, text, hint, true) > 0) {
      hint = " (the CSV is read as UTF-8: convert it first; --charset names the SDF file's code page)";
    } else {
      hint.clear();
    }
    throw DataError(inputName_ + ": line " + std::to_string(row.line) + ", field " + table_.layout()[field].name +
                    ": " + checked_.bytes + hint);
  }

  sdftable::Table& table_;
  ValueRules rules_;
  const std::string& inputName_;
  CheckedValue checked_;
  std::string record_;               // the columns of the record being put; blanks where no cell names a field
  std::vector<std::size_t> starts_;  // where each field's columns start in record_
};

// Maps the header's cells to layout fields by name, in any case. A cell
// that names no field is an error unless `ignoreExtra`: its column is then
// left out (-1). A layout field that no cell names is an error unless
// `allowMissing`: it then stays blank in every record.
std::vector<int> matchHeader(const CsvRowView& header, const sdftable::Layout& layout, const std::string& inputName,
                             bool allowMissing, bool ignoreExtra) {
  std::unordered_map<std::string, int> byName;
  for (std::size_t i = 0; i < layout.size(); ++i) byName.emplace(lowerCase(layout[i].name), static_cast<int>(i));
  const std::string where = inputName + ": line " + std::to_string(header.line) + ": ";
  std::vector<int> fields;
  std::vector<bool> named(layout.size(), false);
  for (const std::string_view name : header.cells) {
    auto found = byName.find(lowerCase(trimmed(name)));
    if (found == byName.end() && ignoreExtra) {
      fields.push_back(-1);
      continue;
    }
    if (found == byName.end()) {
      std::string known;
      for (std::size_t i = 0; i < layout.size() && i < 10; ++i) known += (i ? ", " : "") + layout[i].name;
      if (layout.size() > 10) known += ", ...";
      throw DataError(where + "unknown column " + quotedValue(name) + " (the layout has " + known +
                      "; --ignore-extra leaves such columns out)");
    }
    if (named[found->second]) throw DataError(where + "column " + quotedValue(name) + " appears twice");
    named[found->second] = true;
    fields.push_back(found->second);
  }
  if (!allowMissing) {
    for (std::size_t i = 0; i < layout.size(); ++i) {
      if (!named[i]) {
        throw DataError(where + "the header has no column " + layout[i].name +
                        " (--allow-missing leaves such a field blank)");
      }
    }
  }
  return fields;
}

// Refuses a row of `cells` cells where `fields` were expected.
[[noreturn, gnu::cold, gnu::noinline]] void refuseCells(const CsvRowView& row, std::size_t fields, const char* expected,
                                                        const std::string& inputName) {
  const bool empty = row.cells.size() == 1 && row.cells[0].empty();
  throw DataError(inputName + ": line " + std::to_string(row.line) + ": " +
                  (empty ? std::string("an empty line, which is no row") : counted(row.cells.size(), "cell")) + ", " +
                  expected + std::to_string(fields));
}

// The next row of `reader` in `view`: a CsvReader's views into its block,
// or views of a RowSource's row kept in `owned`. False at the end.
bool nextRow(CsvReader& reader, CsvRow&, CsvRowView& view) { return reader.next(view); }
bool nextRow(RowSource& reader, CsvRow& owned, CsvRowView& view) {
  if (!reader.next(owned)) return false;
  view.line = owned.line;
  view.cells.assign(owned.cells.begin(), owned.cells.end());
  return true;
}

// The data rows of one writing, taken into tables: each row's cells
// counted, checked and put, an empty line kept waiting for the next row.
class RowLoop {
 public:
  // `fields` maps each cell to a field index or -1 (matchHeader).
  // `inputSize`: the input's bytes, 0 when unknown.
  RowLoop(std::vector<int> fields, Charset charset, const WriteOptions& options, const std::string& inputName,
          std::uint64_t inputSize)
      : fields_(std::move(fields)),
        charset_(charset),
        options_(options),
        inputName_(inputName),
        inputSize_(inputSize) {}

  // Writes the rows of `reader` into `table` until the reader has taken
  // `bytes` bytes or the input ends; answers as a RangeWriter does.
  template <class Reader>
  bool run(Reader& reader, sdftable::Table& table, std::uint64_t bytes, const RangeProgress& shown) {
    const char* expected = options_.noHeader ? "the layout has " : "the header has ";
    std::uint64_t rows = shown.rowsBefore;
    RowWriter writer(table, charset_, options_.truncate, inputName_);
    // The command is the runtime's one thread here: the lock is taken once for the whole writing.
    hostdb::ServiceScope held = table.hold();
    auto put = [&](const CsvRowView& cellsOfRow) {
      const bool extraIgnored = options_.ignoreExtra && options_.noHeader && cellsOfRow.cells.size() > fields_.size();
      if (cellsOfRow.cells.size() != fields_.size() && !extraIgnored) {
        refuseCells(cellsOfRow, fields_.size(), expected, inputName_);
      }
      writer.write(cellsOfRow, fields_);
      ++rows;
      shown.progress.update(rows, inputSize_ ? static_cast<double>(shown.bytesBefore + reader.bytesRead()) / inputSize_
                                             : 0.0);
    };
    // An empty line waits for the next row: an empty last line of the input
    // is no row. With one column an empty line is the row of an empty value,
    // as the line of such a row is empty.
    CsvRow owned;
    CsvRowView row;
    CsvRowView emptyLine;
    bool emptyLineWaits = false;
    while (reader.bytesRead() < bytes && nextRow(reader, owned, row)) {
      if (emptyLineWaits) put(emptyLine);
      emptyLineWaits = fields_.size() != 1 && row.cells.size() == 1 && row.cells[0].empty();
      if (emptyLineWaits) std::swap(emptyLine, row);
      else put(row);
    }
    return bytes == kToTheEnd || (reader.bytesRead() == bytes && !emptyLineWaits);
  }

 private:
  std::vector<int> fields_;
  Charset charset_;
  const WriteOptions& options_;
  const std::string& inputName_;
  std::uint64_t inputSize_;
};

// Writes the rows of `reader` (a CsvReader, or a RowSource for the other
// formats) from `input` into a new SDF file at `path`. A regular CSV file
// worth it (`parallel` holds its path) goes to worker processes.
template <class Reader>
void writeRows(Reader& reader, hostdb::Database& db, const std::string& path, const sdftable::Layout& layout,
               Charset charset, const WriteOptions& options, std::FILE* input, const std::string& inputName,
               const ParallelRows* parallel) {
  std::optional<sdftable::Table> table;
  if (parallel == nullptr) table.emplace(sdftable::Table::create(db, path, layout));
  std::vector<int> fields(layout.size());
  for (std::size_t i = 0; i < layout.size(); ++i) fields[i] = static_cast<int>(i);
  if (!options.noHeader) {
    CsvRow owned;
    CsvRowView row;
    if (!nextRow(reader, owned, row)) throw DataError(inputName + ": the input is empty: no header row");
    fields = matchHeader(row, layout, inputName, options.allowMissing, options.ignoreExtra);
  }

  struct stat source {};
  std::uint64_t inputSize = input != stdin && ::fstat(::fileno(input), &source) == 0 ? source.st_size : 0;
  Progress progress(!options.quiet, inputSize);
  RowLoop rows(std::move(fields), charset, options, inputName, inputSize);
  if constexpr (std::is_same_v<Reader, CsvReader>) {
    if (parallel != nullptr) {
      ParallelRows from = *parallel;
      from.start = reader.bytesRead();
      from.line = reader.line();
      const RangeWriter writeRange = [&](CsvReader& range, sdftable::Table& part, std::uint64_t bytes,
                                         const RangeProgress& shown) { return rows.run(range, part, bytes, shown); };
      return writeInParallel(db, layout, from, path, options.output == "-" ? "standard output" : options.output,
                             writeRange, progress);
    }
  }
  rows.run(reader, *table, kToTheEnd, RangeProgress{progress});
  table->close();
}

// A standard output that appends to a file of records (`sdf write - >>
// f.sdf`). The new records join the file's own only where these end in a
// whole line and no 0x1A stands before the file's end; the final 0x1A of a
// file the driver wrote goes just before the new records are copied, or a
// reading would stop ahead of them. Any other standard output: nothing.
class AppendedStandardOutput {
 public:
  // `stream`: the standard stream written to, STDOUT_FILENO or STDERR_FILENO.
  AppendedStandardOutput(const sdftable::Layout& layout, int stream) : stream_(stream) {
    struct stat status {};
    const int flags = ::fcntl(stream, F_GETFL);
    if (::fstat(stream, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0 || flags < 0 ||
        (flags & O_APPEND) == 0) {
      return;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(stream);
    if (auto refusal = appendRefusal(self, lineLength(layout))) {
      throw DataError(streamShown() + ": cannot append records to it: " + *refusal);
    }
    const int file = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    unsigned char last = 0;
    endsInEndOfFile_ = file >= 0 && ::pread(file, &last, 1, status.st_size - 1) == 1 && last == sdf::format::kEndOfFile;
    if (file >= 0) ::close(file);
    size_ = status.st_size;
  }

  // Takes off the file's final 0x1A; throws DataError when it cannot.
  void join() const {
    if (endsInEndOfFile_ && ::ftruncate(stream_, size_ - 1) != 0) {
      throw DataError(streamShown() + ": cannot take off its final 0x1A: " + std::strerror(errno));
    }
  }

 private:
  std::string streamShown() const { return stream_ == STDERR_FILENO ? "standard error" : "standard output"; }

  int stream_;
  bool endsInEndOfFile_ = false;
  off_t size_ = 0;
};

}  // namespace

int runWrite(const WriteOptions& options) {
  if (options.output.empty()) throw UsageError("OUT is empty; - is standard output");
  sdftable::Layout layout = parseLayout(options.layout);
  Charset charset = parseCharset(options.charset);
  configureRuntime(charset);

  const bool fromStandardInput = options.input.empty() || options.input == "-";
  const std::string inputName = fromStandardInput ? "standard input" : options.input;
  refuseSameFile(options.input, options.output);
  refuseUnwritable(options.output);
  std::FILE* input = fromStandardInput ? stdin : std::fopen(options.input.c_str(), "rb");
  if (input == nullptr) throw DataError(options.input + ": cannot read: " + std::strerror(errno));
  struct Closer {
    std::FILE* file;
    bool owned;
    ~Closer() {
      if (owned) std::fclose(file);
    }
  } closer{input, !fromStandardInput};

  // The runtime makes the table by name, and a name for standard output
  // would be opened anew and emptied (a file appended to included): the
  // table goes to a temporary file whose bytes the commit copies there.
  ReplacedFile target(options.output, StandardOutput::throughFile, NamedStreams::writtenThrough);
  std::optional<AppendedStandardOutput> appended;
  if (target.stream() >= 0) appended.emplace(layout, target.stream());
  hostdb::Database db(modulePath());
  try {
    if (options.inputFormat == "csv") {
      CsvReader reader(input, inputName);
      struct stat source {};
      const unsigned jobs = options.jobs ? static_cast<unsigned>(*options.jobs) : automaticJobs();
      const bool regular = !fromStandardInput && ::fstat(::fileno(input), &source) == 0 && S_ISREG(source.st_mode);
      const ParallelRows parallel{options.input, inputName, 0, 1, static_cast<std::uint64_t>(source.st_size), jobs};
      writeRows(reader, db, target.path(), layout, charset, options, input, inputName,
                regular && writesInParallel(jobs, parallel.size) ? &parallel : nullptr);
    } else {
      std::unique_ptr<RowSource> reader = makeRowSource(options.inputFormat, input, inputName);
      writeRows(*reader, db, target.path(), layout, charset, options, input, inputName, nullptr);
    }
  } catch (const sdftable::DriverError& error) {
    hostdb::RaisedError named = error.error();
    named.fileName = options.output == "-" ? "standard output" : options.output;  // not the temporary file
    throw sdftable::DriverError(named);
  }
  if (appended) appended->join();
  target.commit();
  return 0;
}

}  // namespace sdfcli
