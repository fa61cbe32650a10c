// Where the command's text goes, and the three ways `read` and `get` show
// records: CSV, JSON lines and an aligned table.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "cli/encoding.h"
#include "runtime/database/table.h"

namespace sdfcli {

// Buffered output to standard output or a file; close() reports a failed write.
class Output {
 public:
  explicit Output(const std::string& path);  // "" or "-": standard output
  ~Output();
  std::string& buffer() { return buffer_; }
  void flushIfFull() {
    if (buffer_.size() >= kFlushBytes) flush();
  }
  void close();

 private:
  static constexpr std::size_t kFlushBytes = 256 * 1024;
  void flush();
  std::string name_;
  std::FILE* file_;
  bool owned_;
  std::string buffer_;
};

enum class Format { csv, jsonl, table };
Format parseFormat(const std::string& name);

class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  virtual void header() = 0;
  // Shows the current record of `table`, numbered `recordNumber`.
  virtual void record(hostdb::Table& table, int recordNumber) = 0;
};

struct ShowOptions {
  Charset charset = Charset::utf8;
  bool keepBlanks = false;  // character fields keep their trailing blanks
  int lastRecord = 1;       // the highest record number shown, for the table's column width
};

std::unique_ptr<RecordWriter> makeWriter(Format format, const hostdb::Layout& layout, const ShowOptions& options,
                                         Output& out);

}  // namespace sdfcli
