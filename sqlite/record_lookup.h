// Records found by number for the virtual table's cursors, through the
// table library's record placement: by the line offset where the lines
// from the top are whole, else by reading on from the nearest known place,
// beyond the record count from the file's size too (lines ended by LF
// alone are shorter, and a file smaller than one line counts none).
#pragma once

#include <cstdint>

#include "table/record_placement.h"

namespace sdfsql {

class RecordLookup {
 public:
  // For `table`, opened for reading on `database`; keeps references to both.
  RecordLookup(hostdb::Database& database, sdftable::Table& table);

  // Brings the table to record `number` with its line read. Answers false
  // when the file has no such record; the table then stands past its end.
  // Throws sdftable::DriverError on a read error.
  bool locate(std::int64_t number);

  // The placement behind the lookups, for the records' lines as the file holds them.
  sdftable::RecordPlacement& placement() { return placement_; }

 private:
  sdftable::RecordPlacement placement_;
};

}  // namespace sdfsql
