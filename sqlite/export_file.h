// The records that one transaction appends to an export table. The driver
// writes them into temporary files beside the target; the target changes
// only when the transaction commits, and is untouched by a rollback, an
// error or a failure of the process before the commit.
//
// A commit either replaces the target by a rename or appends the records
// behind the target's own, in place. Both hold an advisory lock (flock) on
// the target from the checks to the last write, so that commits of several
// tables, connections or processes to one target follow one another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "table/table.h"

namespace sdfsql {

// The file an export table writes, as an absolute path: the name as given,
// as every writer takes it (also one without an extension), so that a
// reading, which opens a name that exists as given, opens the file it
// wrote. A symbolic link is followed to
// the file it names (which need not exist yet), so that the commit replaces
// that file and the link stays. Throws std::filesystem::filesystem_error
// when the path cannot be looked at, std::runtime_error on a loop of links.
std::string exportTarget(const std::string& file);

// Why records cannot be appended to `target` (the appending rule of the
// record placement), looked at under a shared lock, so that a commit of
// another process that is appending just then is never seen half done;
// nothing when they can, or when the target is not there. Throws
// std::runtime_error when the target cannot be locked or read.
std::optional<std::string> refusalToAppend(const std::string& target, std::uint64_t lineLength);

class PendingExport {
 public:
  // Makes the temporary file of the records. With `replace` the committed
  // target holds only this transaction's records; otherwise they follow the
  // target's records (the target is made when it is not there). Throws
  // std::runtime_error when no file can be made beside the target.
  PendingExport(hostdb::Database& database, const std::string& target, const sdftable::Layout& layout, bool replace);
  ~PendingExport();  // removes what is left of the temporary files
  PendingExport(const PendingExport&) = delete;
  PendingExport& operator=(const PendingExport&) = delete;

  // The table that appends the next record, made at the first call after
  // the construction or a cutBack. Throws sdftable::DriverError.
  sdftable::Table& table();
  std::int64_t records() const { return records_; }  // appended by this transaction
  void counted() { ++records_; }
  // The record number the next appended record will have in the committed file.
  std::int64_t nextNumber() const { return earlier_ + records_ + 1; }

  // Takes back every record after the first `kept` of this transaction
  // (kept <= records()), and a record that was begun and not counted.
  // Throws sdftable::DriverError or std::runtime_error when the records
  // cannot be written out or cut; the records are then in no known state.
  void cutBack(std::int64_t kept);

  // Puts the records in the target and makes them durable: a rename of the
  // records' file for a replace, for an append a write behind the target's
  // last line (its final 0x1A moved behind the new records) that is cut
  // back to the target's bytes when it fails. Nothing is done when the
  // transaction holds no records. Throws sdftable::DriverError on a write
  // error of the driver, std::runtime_error when the target cannot take the
  // records (not a regular file, not whole lines to append to, a rename or
  // write that fails); the target then holds what it held before.
  void commit();

 private:
  void writeOut();

  hostdb::Database& database_;
  std::string target_;
  sdftable::Layout layout_;
  bool replace_;
  std::string lines_;                     // the records written out so far, whole lines without a 0x1A
  std::string piece_;                     // the driver's file of the records since then
  std::optional<sdftable::Table> table_;  // writes `piece_`
  std::int64_t records_ = 0;
  std::int64_t earlier_ = 0;  // the target's records that stay before this transaction's
};

}  // namespace sdfsql
