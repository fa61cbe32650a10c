// Call counters and fault plans, one per service.
#include "runtime/services/counters.h"

namespace runtime {

namespace {

struct FaultPlan {
  std::uint64_t remaining = 0;  // calls until the failing one; 0 means no plan
  bool persistent = false;      // fail every call from the failing one on
  bool failing = false;         // a persistent plan has started failing
  std::uint64_t injected = 0;   // calls failed on purpose
};

constexpr std::size_t kServices = static_cast<std::size_t>(Service::count);
std::array<FaultPlan, kServices> plans{};
std::vector<std::uint32_t> writes;

bool injectable(Service service) {
  return service == Service::HostAlloc || service == Service::HostFileOpen || service == Service::HostFileRead ||
         service == Service::HostFileWrite || service == Service::HostFileSeek;
}

}  // namespace

CallCounters callCounters;

bool failsByPlan(Service service) {
  auto index = static_cast<std::size_t>(service);
  FaultPlan& plan = plans[index];
  if (plan.failing) {
    ++plan.injected;
    return true;
  }
  if (plan.remaining == 0) return false;
  if (--plan.remaining != 0) return false;
  plan.failing = plan.persistent;
  ++plan.injected;
  return true;
}

void noteWrite(std::uint32_t bytes) { writes.push_back(bytes); }

std::uint64_t calls(Service service) { return callCounters.counted[static_cast<std::size_t>(service)]; }

void resetCalls() {
  callCounters.counted.fill(0);
  writes.clear();
}

std::vector<std::uint32_t> writeSizes() { return writes; }

void failCall(Service service, std::uint64_t n, bool persistent) {
  if (!injectable(service) || n == 0) return;
  plans[static_cast<std::size_t>(service)] = FaultPlan{n, persistent, false, 0};
  callCounters.plans = 1;
}

void clearFaults() {
  plans.fill(FaultPlan{});
  callCounters.plans = 0;
}

std::uint64_t injectedFailures(Service service) { return plans[static_cast<std::size_t>(service)].injected; }

}  // namespace runtime
