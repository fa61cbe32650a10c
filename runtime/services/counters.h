// Call counting and fault injection inside the runtime's services.
#pragma once

#include <array>

#include "runtime/services/control.h"

namespace runtime {

struct CallCounters {
  std::array<std::uint64_t, static_cast<std::size_t>(Service::count)> counted{};  // calls per service
  int plans = 0;  // fault plans in force; none makes every call succeed at once
};
extern CallCounters callCounters;

// Decides whether a call of a service with a fault plan fails.
bool failsByPlan(Service service);

// Counts a call of `service`; answers true when the call is to fail.
inline bool enter(Service service) {
  ++callCounters.counted[static_cast<std::size_t>(service)];
  return callCounters.plans != 0 && failsByPlan(service);
}

// Records the byte count of a HostFileWrite call.
void noteWrite(std::uint32_t bytes);

}  // namespace runtime
