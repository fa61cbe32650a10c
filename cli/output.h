// Where the command's text goes, and the three ways `read` and `get` show
// records: CSV, JSON lines and an aligned table.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/encoding.h"
#include "table/table.h"

namespace sdfcli {

using namespace sdftable;

// Buffered output to standard output or a file; close() reports a failed write.
class Output {
 public:
  // "" or "-": `stream` (standard output unless told). `shownName` names
  // the output in messages (a temporary file by the name of the file it is
  // to replace); none: `path`.
  explicit Output(const std::string& path, const std::string& shownName = "", std::FILE* stream = stdout);
  // An output that keeps what is written until it is taken.
  static Output inMemory() { return Output(); }
  ~Output();
  // Room for `bytes` more bytes: write them from the answer on, then commit
  // the end of what was written.
  char* reserve(std::size_t bytes) {
    if (capacity_ - size_ < bytes) makeRoom(bytes);
    return data_.get() + size_;
  }
  void commit(char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  void append(std::string_view text) {
    char* to = reserve(text.size());
    std::memcpy(to, text.data(), text.size());
    commit(to + text.size());
  }
  void flushIfFull() {
    if (size_ >= flushAt_) flush();
  }
  void close();

  // What an output in memory holds, and taking it.
  std::string_view held() const { return std::string_view(data_.get(), size_); }
  void clear() { size_ = 0; }

 private:
  static constexpr std::size_t kFlushBytes = 256 * 1024;
  Output();
  void flush();
  void makeRoom(std::size_t bytes);  // writes out what waits, or grows in memory; grows for a larger need
  std::string name_;
  std::FILE* file_ = nullptr;  // none in memory
  bool owned_ = false;
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t flushAt_ = kFlushBytes;
};

// Throws DataError when `output` names a file that exists and that this
// process may not write, as the shell's > refuses it; a file replaced
// through a temporary file would otherwise be replaced anyway.
void refuseUnwritable(const std::string& output);

// True for a numeric field whose text, a number, has digits that are not 0
// beyond the field's decimals ("1.2345" in N 8.2, "12.50" in N 8): it shows
// rounded to the field's decimals.
bool hasMoreDecimals(const sdftable::LayoutField& field, std::string_view columns);

enum class Format { csv, tsv, jsonl, table };
Format parseFormat(const std::string& name);

// The field indexes that `names` select, in the order given, less those
// that `excluded` names; every field when `names` is empty. Each word of
// the lists, separated by commas, is a field's name in any case, else its
// position from 1, else a range of positions N-M. Throws UsageError for a
// word that names no field, a field named twice, and when no field is left.
std::vector<unsigned> selectColumns(const sdftable::Layout& layout, std::string_view names,
                                    std::string_view excluded = "");

// What the records shown so far held that did not convert cleanly.
struct ConversionIssues {
  std::uint64_t replacedBytes = 0;  // bytes of character fields not UTF-8, shown as U+FFFD
  std::uint64_t numbers = 0;        // numeric field texts that do not read as numbers
  std::uint64_t dates = 0;          // date field texts that do not read as dates
  std::uint64_t logicals = 0;       // logical field texts that do not read as logicals
  std::uint64_t rounded = 0;        // numbers of more decimals than their field's, shown rounded
  ConversionIssues& operator+=(const ConversionIssues& more) {
    replacedBytes += more.replacedBytes;
    numbers += more.numbers;
    dates += more.dates;
    logicals += more.logicals;
    rounded += more.rounded;
    return *this;
  }
  ConversionIssues operator-(const ConversionIssues& earlier) const {
    return ConversionIssues{replacedBytes - earlier.replacedBytes, numbers - earlier.numbers, dates - earlier.dates,
                            logicals - earlier.logicals, rounded - earlier.rounded};
  }
};

class RecordPrinter {
 public:
  virtual ~RecordPrinter() = default;
  virtual void header() = 0;
  // Shows the current record of `table`, numbered `recordNumber`.
  virtual void record(sdftable::Table& table, int recordNumber) = 0;
  // What the fields shown so far held that did not convert cleanly.
  virtual const ConversionIssues& issues() const = 0;
};

struct ShowOptions {
  Charset charset = Charset::utf8;
  bool keepBlanks = false;        // character fields keep their trailing blanks
  int lastRecord = 1;             // the highest record number shown, for the table's column width
  std::vector<unsigned> columns;  // the fields shown, in this order; none: every field
};

// Appends `text` as a JSON string, quotes and escapes included.
void appendJsonString(std::string_view text, std::string& out);

std::unique_ptr<RecordPrinter> makePrinter(Format format, const sdftable::Layout& layout, const ShowOptions& options,
                                           Output& out);

}  // namespace sdfcli
