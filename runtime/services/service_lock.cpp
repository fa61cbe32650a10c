// The services' process-wide lock: one caller at a time, recursive on the
// thread that holds it. Entering again on the holding thread costs a compare
// and an increment, so a caller that holds the lock around a run of table
// calls (a record's fields, say) pays for the lock once.
#include <atomic>
#include <mutex>
#include <thread>

#include "runtime/services/arena_in_use.h"
#include "runtime/services/control.h"

namespace {

std::mutex lock;
// The thread that holds `lock`, or no thread. Only the holder stores its own
// id here, so a thread that reads its own id holds the lock.
std::atomic<std::thread::id> holder{};
int depth = 0;  // enterServices calls of the holder not yet left; touched by the holder alone

}  // namespace

namespace runtime {

StringArena* enterServices(StringArena* arena) {
  const std::thread::id self = std::this_thread::get_id();
  if (holder.load(std::memory_order_relaxed) != self) {
    lock.lock();
    holder.store(self, std::memory_order_relaxed);
  }
  ++depth;
  StringArena* previous = arenaInUse();
  if (arena != nullptr) setArenaInUse(arena);
  return previous;
}

void leaveServices(StringArena* previous) {
  setArenaInUse(previous);
  if (--depth > 0) return;
  holder.store(std::thread::id{}, std::memory_order_relaxed);
  lock.unlock();
}

}  // namespace runtime
