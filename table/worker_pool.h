// Worker processes that read parts of one file at once, each through a
// database layer and an area of its own.
#pragma once

namespace sdftable {

// Worker processes when the user names none: one per processor that this
// process may run on, at most 8.
unsigned automaticJobs();

}  // namespace sdftable
