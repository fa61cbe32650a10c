// The records that one transaction appends to an export table. The driver
// writes them into a temporary file beside the target; the target changes
// only when the transaction commits, and is untouched by a rollback, an
// error or a failure of the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/database/table.h"

namespace sdfsql {

// The file an export table writes, as an absolute path: the name as given,
// as every writer takes it (also one without an extension), so that a
// reading, which opens a name that exists as given, opens the file it
// wrote. A symbolic link is followed to
// the file it names (which need not exist yet), so that the commit replaces
// that file and the link stays. Throws std::filesystem::filesystem_error
// when the path cannot be looked at, std::runtime_error on a loop of links.
std::string exportTarget(const std::string& file);

class PendingExport {
 public:
  // Creates the temporary file and the table that writes it. With `replace`
  // the committed target holds only this transaction's records; otherwise
  // they follow the target's records (when the target exists). Throws
  // hostdb::DriverError or std::runtime_error.
  PendingExport(hostdb::Database& database, const std::string& target, const hostdb::Layout& layout, bool replace);
  ~PendingExport();  // removes what is left of the temporary files
  PendingExport(const PendingExport&) = delete;
  PendingExport& operator=(const PendingExport&) = delete;

  hostdb::Table& table() { return *table_; }
  std::int64_t records() const { return records_; }  // appended by this transaction
  void counted() { ++records_; }
  // The record number the next appended record will have in the committed file.
  std::int64_t nextNumber() const { return earlier_ + records_ + 1; }

  // Finishes the new content of the target and makes it durable, after
  // checking all that the commit needs of the target: that it is a regular
  // file, or not there. Throws hostdb::DriverError on a write error of the
  // driver, std::runtime_error when the target cannot take the records (not
  // a regular file, or appended to and not whole lines).
  void prepare();
  // Puts the prepared content in the target's place and makes the folder's
  // entry durable. Fails only when the target or its folder changed since
  // prepare(): throws std::runtime_error.
  void commit();

 private:
  std::string target_;
  bool replace_;
  std::string written_;   // the driver's file
  std::string combined_;  // the target's records followed by the driver's, when appending
  std::optional<hostdb::Table> table_;
  std::int64_t records_ = 0;
  std::int64_t earlier_ = 0;  // the target's records that stay before this transaction's
  bool prepared_ = false;
};

}  // namespace sdfsql
