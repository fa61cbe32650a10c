// Memory services over the system allocator, with the live-block count, and
// the byte and table helpers.
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "runtime/services/control.h"
#include "runtime/services/counters.h"

namespace {

std::int64_t live = 0;        // blocks handed out and not freed
std::int64_t liveBytes_ = 0;  // their bytes

// Every block carries its size in front of it; 16 bytes keep the block aligned.
constexpr std::size_t kHeader = 16;

// The addresses handed out and not yet freed.
std::unordered_set<const void*>& liveAddresses() {
  static std::unordered_set<const void*> addresses;
  return addresses;
}

}  // namespace

namespace runtime {
std::int64_t liveBlocks() { return live; }
std::int64_t liveBytes() { return liveBytes_; }

std::int64_t blockSize(const void* block) {
  if (liveAddresses().count(block) == 0) return -1;
  host::UInt bytes = 0;
  std::memcpy(&bytes, static_cast<const unsigned char*>(block) - kHeader, sizeof bytes);
  return bytes;
}
}  // namespace runtime

using namespace host;
using runtime::Service;

extern "C" {

void* HOST_SERVICE_CALL HostAlloc(UInt bytes) {
  if (runtime::enter(Service::HostAlloc)) return nullptr;
  const std::size_t size = kHeader + bytes;
  if (size < kHeader) return nullptr;  // the header wrapped the size (32-bit)
  auto* block = static_cast<unsigned char*>(std::malloc(size));
  if (block == nullptr) return nullptr;
  try {
    liveAddresses().insert(block + kHeader);
  } catch (const std::bad_alloc&) {  // no room to note the block: no block
    std::free(block);
    return nullptr;
  }
  std::memcpy(block, &bytes, sizeof bytes);
  ++live;
  liveBytes_ += bytes;
  return block + kHeader;
}

void HOST_SERVICE_CALL HostFree(void* block) {
  runtime::enter(Service::HostFree);
  if (block == nullptr) return;
  unsigned char* start = static_cast<unsigned char*>(block) - kHeader;
  UInt bytes = 0;
  std::memcpy(&bytes, start, sizeof bytes);
  --live;
  liveBytes_ -= bytes;
  liveAddresses().erase(block);
  std::free(start);
}

void HOST_SERVICE_CALL HostInheritTable(MethodTable* target, const MethodTable* parent, const MethodTable* own,
                                        UInt count) {
  runtime::enter(Service::HostInheritTable);
  for (UInt k = 0; k < count; ++k) target->slot[k] = own->slot[k] != nullptr ? own->slot[k] : parent->slot[k];
}

void HOST_SERVICE_CALL HostFill(void* target, UInt byte, UInt count) {
  runtime::enter(Service::HostFill);
  auto* bytes = static_cast<unsigned char*>(target);
  if (count < 8 || count > 32) {
    std::memset(bytes, static_cast<int>(byte & 0xFF), count);
    return;
  }
  // A short record's width in overlapping words: the first two from the
  // start, the last two up to the end.
  const std::uint64_t eight = 0x0101010101010101u * (byte & 0xFF);
  std::memcpy(bytes, &eight, 8);
  std::memcpy(bytes + count - 8, &eight, 8);
  if (count > 16) {
    std::memcpy(bytes + 8, &eight, 8);
    std::memcpy(bytes + count - 16, &eight, 8);
  }
}

}  // extern "C"
