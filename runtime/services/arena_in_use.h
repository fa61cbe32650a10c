// The arena that host strings are made in, for the runtime's own files: the
// services' lock switches it on every entry and exit, without the exported
// interface's call.
#pragma once

namespace runtime {

struct StringArena;

// The arena in use; nullptr for the runtime's own.
[[gnu::visibility("hidden")]] StringArena* arenaInUse();
// Makes `arena` the arena in use (nullptr: the runtime's own). Only while
// holding the services' lock.
[[gnu::visibility("hidden")]] void setArenaInUse(StringArena* arena);

}  // namespace runtime
