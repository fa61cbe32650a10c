// Records found by number for the virtual table's cursors. Within the
// record count from the file's size, hostdb::RecordLocator goes by the line
// offset where the record really starts and reads line by line from the
// top where it does not. Beyond that count a file may still have records
// (lines ended by LF alone are shorter, even where the size happens to be
// whole lines of CR LF): the lookup reads on from the last record the count
// names, numbering records as a scan does.
#pragma once

#include <cstdint>

#include "runtime/database/record_locator.h"

namespace sdfsql {

class RecordLookup {
 public:
  // For a table opened for reading; keeps a reference to it. Throws
  // hostdb::DriverError when the driver cannot count the records.
  explicit RecordLookup(hostdb::Table& table);

  // Brings the table to record `number` with its line read. Answers false
  // when the file has no such record; the table then stands anywhere.
  // Throws hostdb::DriverError on a read error.
  bool locate(std::int64_t number);

 private:
  hostdb::Table& table_;
  hostdb::RecordLocator locator_;
  std::int64_t count_;  // the table's record count from its size, fixed when it was opened
};

}  // namespace sdfsql
