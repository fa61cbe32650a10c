// Writing an SDF file from a large CSV file with several processes at
// once: each writes a range of the rows through a table of its own into a
// part file, and the parts are joined in order into one output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/progress.h"
#include "table/csv_reader.h"
#include "table/table.h"

namespace sdfcli {

// The data rows of a CSV file that worker processes may write.
struct ParallelRows {
  std::string path;         // the CSV file, a regular file
  std::string name;         // the input as messages name it
  std::uint64_t start = 0;  // where the first data row starts: behind the header, or 0 (a byte-order mark may follow)
  std::uint64_t line = 1;   // the line on which that row starts
  std::uint64_t size = 0;   // the file's size
  unsigned jobs = 1;        // worker processes
};

// A byte count for a RangeWriter that means "to the end of the input".
inline constexpr std::uint64_t kToTheEnd = ~std::uint64_t{0};

// Where a range's rows show their progress: a worker's go to a Progress
// that shows nothing.
struct RangeProgress {
  Progress& progress;
  std::uint64_t rowsBefore = 0;   // the rows written ahead of the range
  std::uint64_t bytesBefore = 0;  // the input's bytes ahead of the range
};

// Writes the rows that `reader` gives into `table` until the reader has
// taken `bytes` bytes (kToTheEnd: until the input ends), as one writing
// of every row takes them. Answers true when the rows end exactly there
// and none is left waiting for the next one; always true for kToTheEnd.
// Throws a row's refusal as that writing throws it.
using RangeWriter = std::function<bool(sdftable::CsvReader& reader, sdftable::Table& table, std::uint64_t bytes,
                                       const RangeProgress& shown)>;

// Whether `bytes` of CSV rows are worth `jobs` worker processes: at least
// four ranges of a quarter MiB.
bool writesInParallel(unsigned jobs, std::uint64_t bytes);

// Writes the rows of `rows` into the SDF file at `path` (which exists; it
// is emptied) so that it holds the bytes of one table of `layout` given
// every row by `writeRange`, through rows.jobs worker processes that each
// write a range of rows (cut by csvRangeStarts) into a part file of their
// own. The parts are joined in order. Where a worker does not deliver its
// range whole (a refusal, a last row that runs past the range's end, a
// failure of any kind), this process writes on from that range's start by
// itself, on the line where it starts, so that a refusal is thrown as one
// writing throws it. Throws DataError, naming the output `shownAs`, when
// the parts cannot be made or joined.
void writeInParallel(hostdb::Database& database, const sdftable::Layout& layout, const ParallelRows& rows,
                     const std::string& path, const std::string& shownAs, const RangeWriter& writeRange,
                     Progress& progress);

}  // namespace sdfcli
