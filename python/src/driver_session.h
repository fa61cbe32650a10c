// The driver as the Python module uses it: one database (the loaded driver
// module) for the process and the character set the runtime is set up for.
//
// Every use of the driver and the runtime holds a hostdb::ServiceScope, the
// runtime's process-wide lock (recursive on its thread), also across the
// calls that belong together: setting the character set up and the reads
// made with it. Code that holds the scope never waits for the GIL: it
// touches no Python object, or it took the GIL before the scope.
#pragma once

#include <stdexcept>
#include <string>

#include "cli/encoding.h"
#include "runtime/database/table.h"

namespace sdfpy {

// The process's database, loaded on first use and never unloaded (tables
// that Python collects late still find it). The caller holds a ServiceScope.
hostdb::Database& database();

// Sets the runtime up for `charset` unless it is set up for it already. The
// caller holds a ServiceScope.
void useCharset(sdfcli::Charset charset);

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
