// Worker processes for parallel reads.
#include "table/worker_pool.h"

#include <sched.h>

#include <algorithm>

namespace sdftable {

unsigned automaticJobs() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return static_cast<unsigned>(std::clamp(CPU_COUNT(&allowed), 1, 8));
}

}  // namespace sdftable
