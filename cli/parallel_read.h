// Reading the records of a large regular file with several processes at
// once, each through an area of its own, in record order into one output.
#pragma once

#include <cstdint>
#include <string>

#include "cli/output.h"
#include "cli/progress.h"
#include "table/worker_pool.h"

namespace sdfcli {

using namespace sdftable;

// The part of a file that worker processes may show.
struct ParallelPart {
  std::string path;        // the file, as the table's full path has it
  std::int32_t first = 1;  // the first record to show
  std::int32_t last = 0;   // the last one; below the file's last record
  unsigned jobs = 1;       // worker processes
  std::int32_t count = 1;  // the file's records, for the progress line
};

// Records to a batch: about 256 KiB of lines.
std::int32_t batchRecords(std::uint64_t lineLength);

// Shows records part.first to part.last in order into `out`, through
// part.jobs worker processes that take batches of records in turn. A
// worker shows a batch only when every line of it is a whole line of the
// layout's length (data bytes, then CR LF), so that reading by record number
// meets the same lines as reading on from part.first. Answers the number of
// the first record not shown: part.last + 1, or the start of the first
// batch that a worker did not show (a line that is not whole, a failed read,
// a worker that stopped), from where the caller reads on by itself and meets
// what a reading from part.first would have met. Adds to `unclean` what
// the shown batches held that did not convert cleanly.
std::int32_t showInParallel(hostdb::Database& database, const sdftable::Layout& layout, const ParallelPart& part,
                            Format format, const ShowOptions& show, Output& out, Progress& progress,
                            ConversionIssues& issues);

}  // namespace sdfcli
