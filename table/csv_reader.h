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

class CsvReader {
 public:
  // Reads from `input`, which the caller keeps open; `name` goes into messages.
  CsvReader(std::FILE* input, std::string name);

  // Reads the next row into `row`; answers false at the end of the input.
  // Throws DataError for malformed CSV (text after a closing quote, a quote
  // left open at the end) or a failed read.
  bool next(CsvRow& row);

  std::uint64_t bytesRead() const { return consumed_; }

 private:
  int peek();
  int take();
  bool refill();

  std::FILE* input_;
  std::string name_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint64_t line_ = 1;
  bool ended_ = false;
  bool started_ = false;  // the byte-order mark has been looked for
};

// Every row of CSV text held in memory; `name` goes into messages. Throws
// as CsvReader::next does.
std::vector<CsvRow> parseCsv(std::string_view text, const std::string& name);

}  // namespace sdftable
