// The arena that host strings are made in, for the runtime's own files: the
// services' lock switches it on every entry and exit, without the exported
// interface's call.
#pragma once

// Not exported: on ELF a hidden function is called directly, not through
// the library's table of interposable names. A DLL exports only what it names.
#if defined(_WIN32)
#define RUNTIME_INTERNAL
#else
#define RUNTIME_INTERNAL [[gnu::visibility("hidden")]]
#endif

namespace runtime {

struct StringArena;

// The arena in use; nullptr for the runtime's own.
RUNTIME_INTERNAL StringArena* arenaInUse();
// Makes `arena` the arena in use (nullptr: the runtime's own). Only while
// holding the services' lock.
RUNTIME_INTERNAL void setArenaInUse(StringArena* arena);

}  // namespace runtime
