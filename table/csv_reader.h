// A streaming reader of RFC 4180 CSV: fields separated by commas, rows ended
// by LF, CR LF or CR, fields in double quotes may hold commas, quotes
// (doubled) and line ends. Every row knows the line it starts on. An empty
// line is a row of one empty cell; the line end after the last row makes no
// further row. A UTF-8 byte-order mark at the very start is skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace sdftable {

struct CsvRow {
  std::vector<std::string> cells;
  std::uint64_t line = 0;  // 1-based line on which the row starts
};

// A row as views into the reader's block: valid until the reader's next call.
struct CsvRowView {
  std::vector<std::string_view> cells;
  std::uint64_t line = 0;  // 1-based line on which the row starts
};

class CsvReader {
 public:
  static constexpr std::size_t kBlockBytes = 1 << 20;

  // Reads from `input`, which the caller keeps open, in blocks of
  // `blockBytes` (a row longer than a block grows it); `name` goes into
  // messages.
  CsvReader(std::FILE* input, std::string name, std::size_t blockBytes = kBlockBytes);

  // Reads the next row into `row`; answers false at the end of the input.
  // Throws DataError for malformed CSV (text after a closing quote, a quote
  // left open at the end) or a failed read. The views stay valid until the
  // next call; a quoted cell's doubled quotes are made single in the block.
  bool next(CsvRowView& row);
  // The same, with the cells copied out.
  bool next(CsvRow& row);

  std::uint64_t bytesRead() const { return consumed_; }
  // The line on which the next row starts.
  std::uint64_t line() const { return line_; }
  // Before the first next(): the input stands at the start of a row within
  // a CSV text, on line `line` of it, so no byte-order mark is looked for.
  void resumeAt(std::uint64_t line) {
    line_ = line;
    started_ = true;
  }

 private:
  // Reads on behind the bytes from pos_, which move to the block's start;
  // false when the input has ended.
  bool refill();
  // Scans one row from pos_ into row_; false when the block ends before the
  // row does and the input has not ended (nothing is consumed then).
  bool scanRow(CsvRowView& row);

  std::FILE* input_;
  std::string name_;
  std::vector<char> block_;  // fill_ bytes of input and a tail the vector test may read past them
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint64_t line_ = 1;
  bool ended_ = false;
  bool started_ = false;              // the byte-order mark has been looked for
  std::vector<std::size_t> doubled_;  // the cells of the row being scanned that hold doubled quotes
  CsvRowView copied_;
};

// Where the CSV file `file` (open for reading; `name` goes into messages)
// may be cut into ranges of rows that are read apart: `from`, the start of
// a row, then up to `parts` - 1 offsets in increasing order below `size`,
// each right behind an LF before which the quotes counted from `from` are
// even, the first such LF at or after from + k × (size - from) / parts. An
// LF within a quoted field follows an odd count, as a field's quotes open,
// close and stand doubled in pairs; only a quote inside an unquoted cell
// (which the reader takes as it stands) can put an offset within a row,
// and a reader of the range before it then finds its last row running
// past it. Throws DataError for a failed read.
std::vector<std::uint64_t> csvRangeStarts(int file, const std::string& name, std::uint64_t from, std::uint64_t size,
                                          std::size_t parts);

// Every row of CSV text held in memory; `name` goes into messages. Throws
// as CsvReader::next does.
std::vector<CsvRow> parseCsv(std::string_view text, const std::string& name);

}  // namespace sdftable
