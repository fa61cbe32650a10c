// The driver as the Python module uses it: one database (the loaded driver
// module) for the process, and the tables it opens.
//
// Every use of the driver and the runtime holds a hostdb::ServiceScope, the
// runtime's process-wide lock (recursive on its thread). Code that holds the
// scope touches no Python object and runs no Python code: Python may hand the
// GIL to another thread at any time, and that thread may be waiting for the
// scope. Values cross between Python and C++ outside the scope; a thread
// waits for the scope with the GIL released wherever it can.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "table/encoding.h"
#include "table/table.h"

namespace sdfpy {

// The process's database, loaded on first use with the runtime set up as
// the command sets it up (the module converts between a file's code page and
// UTF-8 itself), and never unloaded (tables that Python collects late still
// find it). The caller holds a ServiceScope.
hostdb::Database& database();

// A table that is closed within a ServiceScope and without the GIL, whatever
// happens. Made and destroyed with the GIL held.
class LockedTable {
 public:
  LockedTable() = default;
  ~LockedTable();
  LockedTable(const LockedTable&) = delete;
  LockedTable& operator=(const LockedTable&) = delete;
  std::optional<sdftable::Table>& operator*() { return table_; }

 private:
  std::optional<sdftable::Table> table_;
};

// The driver module: SDF.rdd beside the extension (the build tree), else in
// the installed library folder, else the one this build made.
std::string modulePath();

// A call on a table whose file is closed.
struct TableClosed : std::logic_error {
  using std::logic_error::logic_error;
};

// A value the file cannot hold, refused. `row` is -1 when the value belongs
// to no row of a frame.
struct Refusal : std::runtime_error {
  Refusal(const std::string& message, long long row, std::string column)
      : std::runtime_error(message), row(row), column(std::move(column)) {}
  long long row;
  std::string column;
};

}  // namespace sdfpy
