// What the extension's parts share: the driver module, loaded once for the
// process, and the runtime's set-up for a table's character set. SQLite
// connections may live in threads of their own, and the runtime's settings
// are process-wide: every method that reaches the driver holds a
// hostdb::ServiceScope (the runtime's lock) from setting the runtime up
// until its last table call.
#pragma once

#include "cli/encoding.h"
#include "runtime/database/database.h"

namespace sdfsql {

// The driver module SDF.rdd, found beside the extension or in an `sdf`
// folder below it, loaded on first use and kept for the process's life.
// Throws std::runtime_error naming the places tried. Call with the lock held.
hostdb::Database& database();

// Sets the runtime up for a table's character set (conversion, code page),
// unless it is set up so already. Call with the lock held, before a table
// is opened, moved or given values.
void useCharset(sdfcli::Charset charset);

}  // namespace sdfsql
