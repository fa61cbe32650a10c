// Memory services over the system allocator, with the live-block count, and
// the byte and table helpers.
#include <cstdlib>
#include <cstring>

#include "runtime/services/control.h"
#include "runtime/services/counters.h"

namespace {
std::int64_t live = 0;
}

namespace runtime {
std::int64_t liveBlocks() { return live; }
}  // namespace runtime

using namespace host;
using runtime::Service;

extern "C" {

void* HOST_CALL HostAlloc(UInt bytes) {
  if (runtime::enter(Service::HostAlloc)) return nullptr;
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) ++live;
  return block;
}

void HOST_CALL HostFree(void* block) {
  runtime::enter(Service::HostFree);
  if (block == nullptr) return;
  --live;
  std::free(block);
}

void HOST_CALL HostInheritTable(MethodTable* target, const MethodTable* parent, const MethodTable* own,
                                UInt count) {
  runtime::enter(Service::HostInheritTable);
  for (UInt k = 0; k < count; ++k) target->slot[k] = own->slot[k] != nullptr ? own->slot[k] : parent->slot[k];
}

void HOST_CALL HostFill(void* target, UInt byte, UInt count) {
  runtime::enter(Service::HostFill);
  std::memset(target, static_cast<int>(byte & 0xFF), count);
}

}  // extern "C"
