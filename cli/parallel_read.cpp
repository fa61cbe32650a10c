// Worker processes for `sdf read`. Each worker shows its batches of
// records into memory and hands each to the command as one result: what
// the batch held that did not convert cleanly, then its text. The command
// takes the batches in record order, so that the output is the one a
// single reading makes.
#include "cli/parallel_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "table/layout_parser.h"
#include "table/record_placement.h"

namespace sdfcli {

using namespace sdftable;

namespace {

constexpr std::uint64_t kBatchBytes = 256 * 1024;

// The records of one batch of the part.
struct Batch {
  std::int64_t first;
  std::int64_t last;
};

Batch batchOf(const ParallelPart& part, std::int64_t records, std::size_t index) {
  const std::int64_t first = part.first + static_cast<std::int64_t>(index) * records;
  return Batch{first, std::min<std::int64_t>(part.last, first + records - 1)};
}

// A worker's life: shows its batches in turn, and stops at the first batch
// whose lines are not whole or that fails in any way.
void work(hostdb::Database& database, const sdftable::Layout& layout, const ParallelPart& part, Format format,
          const ShowOptions& show, WorkerParts& batches) {
  sdftable::Table table = sdftable::Table::open(database, part.path, layout);
  const std::uint64_t line = lineLength(layout);
  const std::int64_t records = batchRecords(line);
  Output text = Output::inMemory();
  auto printer = makePrinter(format, table.layout(), show, text);
  ConversionIssues before;
  for (;;) {
    const Batch batch = batchOf(part, records, batches.next());
    if (!wholeLinesAt(part.path, line, batch.first, batch.last - batch.first + 1)) return;
    hostdb::ServiceScope held = table.hold();  // a worker is its runtime's one thread
    table.goTo(static_cast<host::Int>(batch.first));
    for (std::int64_t number = batch.first;; ++number) {
      printer->record(table, static_cast<int>(number));
      if (number == batch.last) break;
      table.skip(1);
    }
    const ConversionIssues issues = printer->issues() - before;
    before = printer->issues();
    const ResultPiece result[] = {{&issues, sizeof issues}, {text.held().data(), text.held().size()}};
    batches.send(result);
    text.clear();
  }
}

}  // namespace

std::int32_t batchRecords(std::uint64_t lineLength) {
  return static_cast<std::int32_t>(std::max<std::uint64_t>(1, kBatchBytes / lineLength));
}

std::int32_t showInParallel(hostdb::Database& database, const sdftable::Layout& layout, const ParallelPart& part,
                            Format format, const ShowOptions& show, Output& out, Progress& progress,
                            ConversionIssues& issues) {
  const std::int64_t records = batchRecords(lineLength(layout));
  const auto batches = static_cast<std::size_t>((part.last - part.first + records) / records);
  WorkerPool pool(part.jobs, batches, [&](WorkerParts& mine) { work(database, layout, part, format, show, mine); });
  const std::size_t shown = pool.collect([&](std::size_t index, WorkerResult& result) {
    ConversionIssues held;
    if (!result.read(&held, sizeof held)) return false;
    const std::uint64_t size = result.left();
    char* to = out.reserve(size);
    if (!result.read(to, size)) return false;
    out.commit(to + size);
    issues += held;
    out.flushIfFull();
    const Batch batch = batchOf(part, records, index);
    progress.updateAfter(static_cast<std::uint64_t>(batch.last - batch.first + 1),
                         static_cast<std::uint64_t>(batch.last - part.first + 1),
                         static_cast<double>(batch.last) / part.count);
    return true;
  });
  return static_cast<std::int32_t>(std::min<std::int64_t>(part.last + 1, batchOf(part, records, shown).first));
}

}  // namespace sdfcli
