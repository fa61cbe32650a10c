// The rows that `sdf write` takes beside CSV (which CsvReader reads):
// tab-separated values or JSON lines, each as a header row (unless the
// input has none) and then its value rows, as CsvReader gives them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "table/csv_reader.h"

namespace sdfcli {

using sdftable::CsvRow;

class RowSource {
 public:
  virtual ~RowSource() = default;
  // Reads the next row into `row`; answers false at the end of the input.
  // Throws DataError for input that is not of its format, naming the line.
  virtual bool next(CsvRow& row) = 0;
  // The bytes taken from the input so far.
  virtual std::uint64_t bytesRead() const = 0;
};

// The rows of `input` (kept open by the caller) in `format`: "tsv",
// cells separated by tabs, \t \n \r \\ in a cell standing for a tab, LF, CR
// and a backslash (as `sdf read --format tsv` writes them); or "jsonl", one
// flat JSON object a line, whose first object's keys make the header row
// and whose values give the cells (strings as they stand, numbers as
// written, true and false, null as an empty cell). `name` goes into
// messages. Throws UsageError for another format ("csv" included: read it
// with CsvReader).
std::unique_ptr<RowSource> makeRowSource(const std::string& format, std::FILE* input, const std::string& name);

}  // namespace sdfcli
