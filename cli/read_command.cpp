// `sdf read` and `sdf get`: records out of an SDF file as CSV, TSV, JSON
// lines or a table.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/parallel_read.h"
#include "cli/progress.h"
#include "table/errors.h"
#include "table/files.h"
#include "table/layout_parser.h"
#include "table/line_scanner.h"
#include "table/names.h"
#include "table/record_placement.h"

namespace sdfcli {

using namespace sdftable;

namespace {

// What tells whether a file changed while it was read: its identity, size
// and times.
struct Stamp {
  std::int64_t size = -1;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool regular = false;  // a regular file, not a device or pipe
  bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Stamp{};
  return Stamp{status.st_size,
               status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec,
               status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec,
               static_cast<std::uint64_t>(status.st_dev),
               static_cast<std::uint64_t>(status.st_ino),
               S_ISREG(status.st_mode)};
}

std::string shownName(const InputFile& input, const std::string& name) {
  return input.spooled() ? (name == "-" ? "standard input" : name) : name;
}

// Said once on standard error when a record had to be found line by line.
void sayScanned(const std::string& name, const sdftable::Layout& layout) {
  std::fprintf(stderr,
               "sdf: %s: the lines are not all %llu bytes long, so records were found by reading on line by line\n",
               name.c_str(), static_cast<unsigned long long>(lineLength(layout)));
}

// "1 number that does not read as a number", "2 dates that do not read as dates".
std::string notReading(std::uint64_t count, const char* thing) {
  return count == 1 ? "1 " + std::string(thing) + " that does not read as a " + thing
                    : std::to_string(count) + " " + thing + "s that do not read as " + thing + "s";
}

Charset configuredCharset(const std::string& name) {
  const Charset charset = parseCharset(name);
  configureRuntime(charset);
  return charset;
}

// What `read` and `get` open alike: the layout, the way values are shown,
// the input and its table.
struct OpenInput {
  explicit OpenInput(const ReadOptions& options)
      : layout(parseLayout(options.layout)),
        charset(configuredCharset(options.charset)),
        format(parseFormat(options.format)),
        show{charset, options.keepBlanks, 1, selectColumns(layout, options.select, options.exclude)},
        input(options.file),
        db(modulePath()),
        table(sdftable::Table::open(db, input.path(), layout)),
        name(input.spooled() ? shownName(input, options.file) : table.fullPath()) {}
  sdftable::Layout layout;
  Charset charset;
  Format format;
  ShowOptions show;
  InputFile input;
  hostdb::Database db;
  sdftable::Table table;
  std::string name;  // the input, as messages name it
};

}  // namespace

int runRead(const ReadOptions& options) {
  if (options.file == "-") refuseSameFile("-", options.output);  // before standard input is copied
  refuseUnwritable(options.output);
  OpenInput opened(options);
  const sdftable::Layout& layout = opened.layout;
  const Format format = opened.format;
  ShowOptions& show = opened.show;
  InputFile& input = opened.input;
  sdftable::Table& table = opened.table;
  const std::string path = table.fullPath();
  const std::string& name = opened.name;
  refuseSameFile(path, options.output);
  const Stamp before = stampOf(path);
  const std::int32_t count = table.reccount();

  // The open stands on record 1; a file smaller than one line counts no
  // records from its size and still has its lines read on.
  std::int32_t start = 1;
  bool pastTheEnd = false;
  bool scanned = false;
  if (options.first && *options.first > 1) {
    start = static_cast<std::int32_t>(*options.first);
    RecordPlacement placement(opened.db, table);
    pastTheEnd = placement.goTo(start) == RecordPlacement::Way::missing;
    scanned = placement.readOn();
  }
  input.unlinkCopy();  // after the placement has opened the copy by its name
  if (scanned) sayScanned(name, table.layout());

  ReplacedFile target(options.output, StandardOutput::direct, NamedStreams::writtenThrough);
  Output out(target.path(), options.output, target.stream() == STDERR_FILENO ? stderr : stdout);
  show.lastRecord = count + 1;
  auto printer = makePrinter(format, table.layout(), show, out);
  if (!options.noHeader) printer->header();
  Progress progress(!options.quiet, static_cast<std::uint64_t>(before.size));
  std::int32_t number = start;
  ConversionIssues issues;  // what the workers' batches held
  // Worker processes may show the records up to the one before the file's
  // last; the last and whatever bytes follow it are always read here.
  const std::int64_t wanted = options.count ? *options.count : std::int64_t{count};
  const std::int64_t lastShared = std::min<std::int64_t>(count - 1, start + wanted - 1);
  const unsigned jobs = options.jobs ? static_cast<unsigned>(*options.jobs) : automaticJobs();
  if (!pastTheEnd && jobs > 1 && !scanned && !input.spooled() && before.regular &&
      lastShared - start + 1 >= 4 * std::int64_t{batchRecords(lineLength(table.layout()))}) {
    ParallelPart part{path, start, static_cast<std::int32_t>(lastShared), jobs, count};
    number = showInParallel(opened.db, table.layout(), part, format, show, out, progress, issues);
    if (number != start) table.goTo(number);
  }
  std::uint64_t done = static_cast<std::uint64_t>(number - start);
  const std::int32_t readHereFrom = number;
  std::uint64_t readHere = 0;
  // The command is the runtime's one thread here: the lock is taken once for the whole reading.
  hostdb::ServiceScope held = table.hold();
  for (; !pastTheEnd && !table.eof(); ++number) {
    if (options.count && static_cast<std::int64_t>(done) >= *options.count) break;
    printer->record(table, number);
    ++done;
    ++readHere;
    progress.update(done, count > 0 ? static_cast<double>(number) / count : 1.0);
    table.skip(1);
  }
  const bool toTheEnd = !pastTheEnd && table.eof();
  out.close();
  table.close();
  // The workers showed whole lines only: what this process read itself is
  // where irregular lines can be (from the top, when it had to read on to --first).
  const std::uint64_t line = lineLength(layout);
  const std::uint64_t irregular =
      readHere == 0 ? 0
      : scanned     ? countIrregularLines(input.path(), 0, static_cast<std::uint64_t>(start - 1) + readHere,
                                          line - sdf::format::kLineEndBytes)
                    : countIrregularLines(input.path(), static_cast<std::uint64_t>(readHereFrom - 1) * line, readHere,
                                          line - sdf::format::kLineEndBytes);
  if (!input.spooled() && !(stampOf(path) == before)) {
    throw DataError(path + ": the file changed while it was read; the output is not a faithful copy of it" +
                    std::string(options.output.empty() || options.output == "-"
                                    ? ""
                                    : " (" + options.output + " is left as it was)"));
  }
  // A 0x1A ends the data: whatever follows an inner one (a file joined to
  // another) is not read, and is said. Whole lines end where the reading did.
  const std::optional<EarlyEnd> early =
      !toTheEnd ? std::nullopt
                : earlyEndOfFile(input.path(), irregular == 0 && !scanned
                                                   ? (static_cast<std::uint64_t>(readHereFrom - 1) + readHere) * line
                                                   : 0);
  issues += printer->issues();
  std::vector<std::string> met;
  if (irregular > 0) met.push_back(counted(irregular, "irregular line"));
  if (early) met.push_back(early->describe());
  if (issues.numbers > 0) met.push_back(notReading(issues.numbers, "number"));
  if (issues.dates > 0) met.push_back(notReading(issues.dates, "date"));
  if (issues.logicals > 0) met.push_back(notReading(issues.logicals, "logical"));
  if (issues.rounded > 0) {
    met.push_back(issues.rounded == 1
                      ? "1 number of more decimals than its field's, shown rounded"
                      : counted(issues.rounded, "number") + " of more decimals than their field's, shown rounded");
  }
  if (issues.replacedBytes > 0) {
    met.push_back(counted(issues.replacedBytes, "byte") +
                  " not UTF-8, shown as U+FFFD (--charset names the file's code page: windows-1252, cp437, cp850)");
  }
  std::string said;
  for (const std::string& part : met) said += (said.empty() ? "" : ", ") + part;
  // Each of these is a finding of check.
  const std::uint64_t findings = irregular + (early ? 1 : 0) + issues.numbers + issues.dates + issues.logicals +
                                 issues.rounded + issues.replacedBytes;
  if (!met.empty()) said += findings == 1 ? "; sdf check lists it" : "; sdf check lists them";
  if (!met.empty() && options.strict) {
    std::fprintf(stderr, "sdf: %s: %s\n", name.c_str(), said.c_str());
    return 1;  // OUT stays as it was
  }
  // The output is good before anything is said about it: a warning that
  // cannot be written does not undo it.
  target.commit();
  if (!met.empty()) std::fprintf(stderr, "sdf: %s: %s\n", name.c_str(), said.c_str());
  return 0;
}

int runGet(const ReadOptions& options) {
  if (options.file == "-") refuseSameFile("-", "");  // before standard input is copied
  OpenInput opened(options);
  ShowOptions& show = opened.show;
  InputFile& input = opened.input;
  sdftable::Table& table = opened.table;
  const std::string& name = opened.name;
  refuseSameFile(table.fullPath(), "");
  std::int64_t highest = 1;
  for (std::int64_t number : options.recordNumbers) highest = std::max(highest, number);
  // The highest first: a record that does not exist fails the command before anything is shown.
  RecordPlacement placement(opened.db, table);
  if (placement.goTo(highest) == RecordPlacement::Way::missing) {
    if (placement.readOn()) sayScanned(name, table.layout());
    throw DataError("record " + std::to_string(highest) + " is outside 1 to " +
                    std::to_string(placement.recordsFound()));
  }
  input.unlinkCopy();
  Output out(options.output);
  show.lastRecord = static_cast<int>(highest);
  auto printer = makePrinter(opened.format, table.layout(), show, out);
  if (!options.noHeader) printer->header();
  bool told = false;
  for (std::int64_t number : options.recordNumbers) {
    placement.goTo(number);
    if (placement.readOn() && !told) {
      sayScanned(name, table.layout());
      told = true;
    }
    printer->record(table, static_cast<int>(number));
  }
  out.close();
  table.close();
  return 0;
}

}  // namespace sdfcli
