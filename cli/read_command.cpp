// `sdf read` and `sdf get`: records out of an SDF file as CSV, JSON lines or
// a table.
#include <sys/stat.h>

#include <algorithm>

#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/layout_parser.h"
#include "cli/output.h"
#include "cli/parallel_read.h"
#include "cli/progress.h"

namespace sdfcli {

namespace {

// The size and modification time of a file, to tell whether it changed while it was read.
struct Stamp {
  std::int64_t size = -1;
  std::int64_t modified = 0;
  bool regular = false;  // a regular file, not a device or pipe
  bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Stamp{};
  return Stamp{status.st_size, status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec,
               S_ISREG(status.st_mode)};
}

void checkRecordNumber(std::int64_t number, std::int32_t count) {
  if (number < 1 || number > count) {
    throw DataError("record " + std::to_string(number) + " is outside 1 to " + std::to_string(count));
  }
}

}  // namespace

int runRead(const ReadOptions& options) {
  hostdb::Layout layout = parseLayout(options.layout);
  Charset charset = parseCharset(options.charset);
  Format format = parseFormat(options.format);
  if (options.count && *options.count < 0) throw UsageError("--count must not be negative");
  if (options.jobs && (*options.jobs < 1 || *options.jobs > 64)) throw UsageError("--jobs must be 1 to 64");
  configureRuntime(charset);
  hostdb::Database db(modulePath());
  hostdb::Table table = hostdb::Table::open(db, options.file, layout);
  const std::int32_t count = table.reccount();
  std::int32_t start = 1;
  if (options.first) {
    checkRecordNumber(*options.first, count);
    start = static_cast<std::int32_t>(*options.first);
    table.goTo(start);
  }
  const std::string path = table.fullPath();
  const Stamp before = stampOf(path);
  Output out(options.output);
  ShowOptions show{charset, options.keepBlanks, count + 1};
  auto printer = makePrinter(format, table.layout(), show, out);
  printer->header();
  Progress progress(!options.quiet, static_cast<std::uint64_t>(before.size));
  std::int32_t number = start;
  // Worker processes may show the records up to the one before the file's
  // last; the last and whatever bytes follow it are always read here.
  const std::int64_t wanted = options.count ? *options.count : std::int64_t{count};
  const std::int64_t lastShared = std::min<std::int64_t>(count - 1, start + wanted - 1);
  const unsigned jobs = options.jobs ? static_cast<unsigned>(*options.jobs) : automaticJobs();
  const bool converted = charset == Charset::cp437 || charset == Charset::cp850;
  if (jobs > 1 && !converted && before.regular &&
      lastShared - start + 1 >= 4 * std::int64_t{batchRecords(lineLength(table.layout()))}) {
    ParallelPart part{path, start, static_cast<std::int32_t>(lastShared), jobs, count};
    number = showInParallel(db, table.layout(), part, format, show, out, progress);
    if (number != start) table.goTo(number);
  }
  std::uint64_t done = static_cast<std::uint64_t>(number - start);
  for (; !table.eof(); ++number) {
    if (options.count && static_cast<std::int64_t>(done) >= *options.count) break;
    printer->record(table, number);
    ++done;
    progress.update(done, count > 0 ? static_cast<double>(number) / count : 1.0);
    table.skip(1);
  }
  out.close();
  table.close();
  Stamp after = stampOf(path);
  if (!(after == before)) {
    throw DataError(path + ": the file changed while it was read (" + std::to_string(before.size) + " bytes, now " +
                    std::to_string(after.size) + "); what was printed may be incomplete");
  }
  return 0;
}

int runGet(const ReadOptions& options) {
  hostdb::Layout layout = parseLayout(options.layout);
  Charset charset = parseCharset(options.charset);
  Format format = parseFormat(options.format);
  configureRuntime(charset);
  hostdb::Database db(modulePath());
  hostdb::Table table = hostdb::Table::open(db, options.file, layout);
  const std::int32_t count = table.reccount();
  std::int64_t highest = 1;
  for (std::int64_t number : options.recordNumbers) {
    checkRecordNumber(number, count);
    highest = std::max(highest, number);
  }
  Output out(options.output);
  ShowOptions show{charset, options.keepBlanks, static_cast<int>(highest)};
  auto printer = makePrinter(format, table.layout(), show, out);
  printer->header();
  for (std::int64_t number : options.recordNumbers) {
    table.goTo(static_cast<std::int32_t>(number));
    printer->record(table, static_cast<int>(number));
  }
  out.close();
  table.close();
  return 0;
}

}  // namespace sdfcli
