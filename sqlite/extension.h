// What the extension's parts share: the driver module, loaded once for the
// process, and the runtime's set-up for a table's character set. SQLite
// connections may live in threads of their own, and the runtime's settings
// are process-wide. The set-up is the same for every character set (the
// driver hands out and takes the file's bytes as they stand; the extension
// converts them), and the driver reads it when a table is opened or
// created: a method that does so holds a hostdb::ServiceScope (the
// runtime's lock) from useCharset to the open.
#pragma once

#include "hostdb/database.h"
#include "table/encoding.h"

namespace sdfsql {

// The driver module SDF.rdd, found beside the extension or in an `sdf`
// folder below it, loaded on first use and kept for the process's life.
// Throws std::runtime_error naming the places tried. Call with the lock held.
hostdb::Database& database();

// Sets the runtime up for a table's character set, unless it is set up so
// already. Call with the lock held, before a table is opened or created.
void useCharset(sdftable::Charset charset);

}  // namespace sdfsql
