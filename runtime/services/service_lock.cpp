// The services' process-wide lock: one caller at a time, recursive on the
// thread that holds it.
#include <mutex>

#include "runtime/services/control.h"

namespace {

std::mutex lock;
thread_local int depth = 0;  // enterServices calls of this thread not yet left

}  // namespace

namespace runtime {

StringArena* enterServices(StringArena* arena) {
  if (depth++ == 0) lock.lock();
  StringArena* previous = useStringArena(arena);
  if (arena == nullptr) useStringArena(previous);
  return previous;
}

void leaveServices(StringArena* previous) {
  useStringArena(previous);
  if (--depth == 0) lock.unlock();
}

}  // namespace runtime
