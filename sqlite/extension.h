// What the extension's parts share: the driver module, loaded once for the
// process, and the one lock under which the driver and the runtime are used.
// The runtime's state (host strings, settings, character sets, the driver's
// error template) is process-wide, and SQLite connections may live in
// threads of their own: every call into the table API holds the lock.
#pragma once

#include <mutex>

#include "cli/encoding.h"
#include "runtime/database/database.h"

namespace sdfsql {

// Held for every use of the driver, the runtime and the tables.
[[nodiscard]] std::unique_lock<std::mutex> lockDriver();

// The driver module SDF.rdd, found beside the extension or in an `sdf`
// folder below it, loaded on first use and kept for the process's life.
// Throws std::runtime_error naming the places tried. Call with the lock held.
hostdb::Database& database();

// Sets the runtime up for a table's character set (conversion, code page),
// unless it is set up so already. Call with the lock held, before a table
// is opened, moved or given values.
void useCharset(sdfcli::Charset charset);

}  // namespace sdfsql
