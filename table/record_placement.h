// Record placement: which line of an SDF file holds record n, and what may
// follow the last line of a file that records are appended to.
//
// The driver finds record n at (n - 1) × line length, which holds only when
// every line before it is a whole line of the layout (its data bytes, then
// CR LF). A file with lines ended by LF alone, or a short or long line, puts
// another line there, and a long line followed by a short one can put a
// whole line of another number exactly there. Such a file may also hold more
// records than its size counts (short lines, LF-only lines, a file smaller
// than one line, whose count is 0): those are met only by reading on, as a
// reading from the top meets them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/table.h"

namespace sdftable {

class RecordPlacement {
 public:
  enum class Way {
    byOffset,     // the table went to the record by its line offset
    byReadingOn,  // the table read on line by line from the nearest known place
    missing,      // the file's lines end before the record; the table stands past its end
  };

  // For `table`, opened for reading on `database`; keeps references to both.
  // Opens a reading of its own of the table's file for the checks of its
  // lines. How far a file's lines are known to be whole from the top is
  // remembered for the file's identity (device, inode, size, modification
  // time) by the whole process, across placements and threads, so that each
  // byte is checked once.
  RecordPlacement(hostdb::Database& database, sdftable::Table& table);
  ~RecordPlacement();
  RecordPlacement(const RecordPlacement&) = delete;
  RecordPlacement& operator=(const RecordPlacement&) = delete;

  // Puts the table on record `number` with its line read, as a reading from
  // the top numbers the lines, so that skip(1) from it meets the lines that
  // follow. byOffset when the lines from the top up to the record's are
  // whole; otherwise the table reads on from the nearest place known to be
  // right (the last whole line from the top, or the record this placement
  // last put the table on, where it still stands), beyond the count from the
  // size too. A file whose count is 0 (smaller than one line) is opened
  // again when the table no longer stands on its record 1. Throws
  // std::out_of_range for a number below 1, sdftable::DriverError on a read
  // error.
  Way goTo(std::int64_t number);

  // The byte offset where record `number`'s line begins, as a reading from
  // the top finds the lines: (number - 1) × line length where the lines
  // before it are whole, else behind the (number - 1)-th line end. nullopt
  // when the data (up to the first 0x1A) ends before that line end; an
  // offset at the end of the data is no record either (goTo answers
  // missing). The line ends passed over are remembered for the file's
  // identity, a place every kPlaceStep lines, so that a later call costs
  // the lines from the nearest place before the record. Throws
  // std::out_of_range for a number below 1.
  std::optional<std::uint64_t> lineStart(std::int64_t number);

  // The bytes of record `number`'s line as the file holds them, as a
  // reading from lineStart takes them: up to and including its LF, up to
  // and including a 0x1A that ends the data there, or to the end of the
  // file. nullopt when no line begins there (lineStart). The view is valid
  // until the next call. The same line asked for again, and lines asked for
  // in ascending order, cost their own bytes alone. Throws
  // std::out_of_range for a number below 1.
  std::optional<std::string_view> lineBytes(std::int64_t number);

  // True when some goTo so far met lines that the offsets do not reach: it
  // answered byReadingOn, or missing on a file whose lines are not whole
  // lines up to the count from its size, or go on past it.
  bool readOn() const { return readOn_; }
  // After a goTo that answered missing: how many records the file holds, as
  // reading from the top finds them.
  std::int64_t recordsFound() const { return recordsFound_; }

 private:
  std::uint64_t wholeLinesUpTo(std::uint64_t lines);
  bool standsOnFirstRecord();
  struct LineFound {
    bool there;           // the line begins within the data
    std::uint64_t line;   // the line; when it is not there, the last line that begins
    std::uint64_t start;  // where that line begins
  };
  LineFound findLine(std::int64_t number);
  // goTo for a file that counts at least one record, by lineStart.
  Way goToByLineStart(std::int64_t number, std::int64_t whole);

  hostdb::Database& database_;
  sdftable::Table& table_;
  std::string path_;  // the table's file
  int file_ = -1;     // the reading of the checks
  std::uint64_t lineLength_;
  std::int64_t count_;           // the table's record count from the size
  std::int64_t lastPlaced_ = 0;  // the record goTo last put the table on; 0 for none
  bool readOn_ = false;
  std::int64_t recordsFound_ = 0;
  std::int64_t heldLine_ = 0;  // the record whose line's bytes lineBytes holds in heldBytes_; 0 for none
  std::string heldBytes_;
  std::int64_t nextLine_ = 0;  // the record whose line lineBytes knows to begin at nextStart_; 0 for none
  std::uint64_t nextStart_ = 0;
  std::vector<unsigned char> block_;  // the file's bytes from blockStart_, for lineBytes
  std::uint64_t blockStart_ = 0;
};

// The test a worker makes before it shows records `first` to first + count
// - 1 by their line offsets: true when each of them is a whole line at its
// offset ((n - 1) × lineLength) and, for first > 1, the byte before the
// first ends a line. It looks at those bytes alone, so it does not prove
// that the line at the offset is the first-th from the top (a long and a
// short line before it can put a whole line there): records shown on its
// strength come in ranges that follow one another from a record placed
// from the top, so that together the tests cover every line before them.
// False when the file cannot be read or ends first.
bool wholeLinesAt(const std::string& path, std::uint64_t lineLength, std::int64_t first, std::int64_t count);

// True when the size of the regular file at `path`, less one final 0x1A, is
// a whole number of lines: the size's own claim that every record stands
// at its line offset, which the lines themselves still have to bear out.
bool sizeHoldsWholeLines(const std::string& path, std::uint64_t lineLength);

// Why records of `lineLength` bytes cannot be appended behind the bytes of
// the file at `path`, or nullopt when they can: the file is empty, or it
// ends in a whole line (its data bytes, then CR LF) with or without one
// final 0x1A, its size less that 0x1A is a whole number of lines, and no
// 0x1A stands before its end (the driver stops reading at the first one).
// The reason reads after "cannot append records to it: ". Throws DataError
// when the file cannot be read.
std::optional<std::string> appendRefusal(const std::string& path, std::uint64_t lineLength);

}  // namespace sdftable
