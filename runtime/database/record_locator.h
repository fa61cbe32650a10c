// Going to a record by its number, right or by the long way. The driver
// finds record n at (n - 1) × line length, which holds only when every line
// before it is a whole line of the layout; a file with lines ended by LF
// alone, or a short or long line, puts another line there, and a long line
// followed by a short one can put a whole line of another number exactly
// there. A RecordLocator checks that the lines up to the record are whole
// (a vector at a time, each byte once for all the goTo calls), and reads
// line by line from the start when they are not.
#pragma once

#include <cstdint>
#include <fstream>
#include <vector>

#include "runtime/database/table.h"
#include "sdf/line_format.h"

namespace hostdb {

class RecordLocator {
 public:
  enum class Way {
    byOffset,  // the line at the computed offset is record n's own
    byScan,    // the line there is not whole: the table read on from the start
    missing,   // the file's lines end before record n (the table is past its end)
  };

  // For a table opened for reading (not created). Opens a reading of its own
  // of the table's file, for the checks.
  explicit RecordLocator(Table& table);

  // Puts the table on record `number` (1 to reccount()), its line loaded.
  // byOffset when the lines from the top up to and including the record's
  // are whole: the layout's columns of data bytes, then CR LF. Otherwise the table goes to record 1 and reads on line after line,
  // as the driver reads a file from the top; then the record number is that
  // of the line reached, and reading on from it meets the lines that follow.
  // Throws std::out_of_range for a number outside 1 to reccount().
  Way goTo(std::int32_t number);

  // True when some goTo so far had to read line by line.
  bool scanned() const { return scanned_; }

 private:
  bool placeIsRight(std::int32_t number);

  Table& table_;
  std::ifstream file_;
  std::uint64_t lineLength_;
  std::vector<unsigned char> bytes_;  // a block of lines
  std::uint64_t wholeFromTop_ = 0;    // lines from the top known to be whole
  bool scanned_ = false;
};

// The whole-lines test of the line format, under the name its users here know.
using sdf::format::areWholeLines;

}  // namespace hostdb
