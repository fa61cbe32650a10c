// Random access by record number that is right or falls back, never wrong.
// A record's line offset is (number - 1) × line length only when every line
// before it is whole; before trusting the offset, the locator checks that
// the byte before it ends a line and that the record's own line ends with
// CR LF where the offset says. When either does not hold, it reads line by
// line from the first record, as a sequential scan numbers them.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/database/table.h"

namespace sdfsql {

// Goes to record `number` with its line read. A move by number leaves the
// line to the next value request, and a +1 skip before that request would
// read the line gone to once more as the record after it.
void goToRecord(hostdb::Table& table, host::Int number);

class RecordLocator {
 public:
  // `path` is the table's full path, `lineLength` the layout's line with CR LF.
  RecordLocator(const std::string& path, std::uint64_t lineLength);
  ~RecordLocator();
  RecordLocator(const RecordLocator&) = delete;
  RecordLocator& operator=(const RecordLocator&) = delete;

  // Brings `table` to record `number`. Answers false when the file has no
  // such record; the table then stands anywhere. Throws hostdb::DriverError on a
  // read error.
  bool locate(hostdb::Table& table, std::int64_t number);

  // True once a lookup had to read from the first record.
  bool scanned() const { return scanned_; }

 private:
  bool lineStartsAt(std::int64_t number) const;

  int descriptor_ = -1;
  std::uint64_t lineLength_;
  std::uint64_t size_ = 0;
  bool wholeLines_ = false;  // the size is a number of whole lines, perhaps with the final 0x1A
  bool scanned_ = false;
};

}  // namespace sdfsql
