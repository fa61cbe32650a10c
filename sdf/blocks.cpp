// Allocation and release of the driver's per-area blocks.
#include "sdf/blocks.h"

#include <cstdint>

using namespace host;

namespace sdf {

unsigned char* allocateIoBuffer(Direction direction) {
  auto* header = static_cast<IoBlockHeader*>(HostAlloc(sizeof(IoBlockHeader) + kIoCapacity));
  if (header == nullptr) return nullptr;
  *header = IoBlockHeader{direction, 0, 0, 0};
  // The caller gets the address just past the header; ioHeaderOf and releaseIoBuffer step back by
  // one header to find the block's start.
  return reinterpret_cast<unsigned char*>(header + 1);
}

void releaseIoBuffer(unsigned char* ioBuffer) {
  HostFree(reinterpret_cast<IoBlockHeader*>(ioBuffer) - 1);
}

UInt* allocateFieldOffsets(UInt count) {
  constexpr std::uint64_t kMostBytes = 0xFFFFFFFFu;
  // Summed in 64 bits so a huge count cannot wrap: 0x40000000 four-byte entries need 0x100000008
  // bytes, which 32 bits would cut to 8, the header alone.
  std::uint64_t bytes = sizeof(OffsetBlockHeader) + std::uint64_t{count} * sizeof(UInt);
  if (bytes > kMostBytes) return nullptr;
  auto* header = static_cast<OffsetBlockHeader*>(HostAlloc(static_cast<UInt>(bytes)));
  if (header == nullptr) return nullptr;
  *header = OffsetBlockHeader{count, 0};
  auto* offsets = reinterpret_cast<UInt*>(header + 1);
  // HostAlloc hands out malloc's bytes uncleared, so the promised zeros are written here.
  for (UInt i = 0; i < count; ++i) offsets[i] = 0;
  return offsets;
}

void releaseFieldOffsets(UInt* fieldOffsets) {
  HostFree(reinterpret_cast<OffsetBlockHeader*>(fieldOffsets) - 1);
}

}  // namespace sdf
