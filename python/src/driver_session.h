// The driver as the Python module uses it: one database (the loaded driver
// module) for the process, one lock held around every use of the driver and
// the runtime (their state is process-wide), and the character set the
// runtime is set up for.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

#include "cli/encoding.h"
#include "runtime/database/table.h"

namespace sdfpy {

// Held around every call into the driver or the runtime. Never taken while
// waiting for the GIL: code that holds it touches no Python object, or
// holds the GIL already.
std::mutex& driverLock();

// The process's database, loaded on first use and never unloaded (tables
// that Python collects late still find it). The caller holds driverLock.
hostdb::Database& database();

// Sets the runtime up for `charset` unless it is set up for it already. The
// caller holds driverLock.
void useCharset(sdfcli::Charset charset);

// The driver module: $SDF_MODULE, else SDF.rdd beside the extension, else
// the one this build made.
std::string modulePath();

// A value the file cannot hold, refused. `row` is -1 when the value belongs
// to no row of a frame.
struct Refusal : std::runtime_error {
  Refusal(const std::string& message, long long row, std::string column)
      : std::runtime_error(message), row(row), column(std::move(column)) {}
  long long row;
  std::string column;
};

}  // namespace sdfpy
