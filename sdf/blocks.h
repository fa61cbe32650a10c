// The blocks that the driver allocates for a work area. The I/O block and the
// field-offset block each carry a small header in front of what the work area
// points to: the driver's own record of the area (which way its I/O buffer
// runs, what failed, how many fields were announced), kept out of the host's
// record and out of the 16-byte area extension.
#pragma once

#include "driver/area.h"

namespace sdf {

inline constexpr host::UInt kIoCapacity = 4096;  // bytes of every area's I/O buffer

enum class Direction : host::UInt {
  reading = 1,  // opened by SdfOpen: the buffer holds input
  writing = 2,  // made by SdfCreate: the buffer holds output
};

struct IoBlockHeader {
  Direction direction;  // which way the area's buffer runs
  host::UInt writeFailed;     // non-zero once a write failed: nothing more goes to the file
  host::UInt readFailed;      // non-zero once a failed read or seek was raised
  host::UInt positionLost;    // non-zero after a failed seek: no input until the next good one
};

struct OffsetBlockHeader {
  host::UInt announced;       // entries in the array: the count given to SdfSetFieldExtent
  host::UInt reserved;        // keeps the array 8-byte aligned
};

// Allocates the I/O block; answers the buffer (behind the header) or null.
unsigned char* allocateIoBuffer(Direction direction);
// Releases the block of an I/O buffer from allocateIoBuffer.
void releaseIoBuffer(unsigned char* ioBuffer);

inline IoBlockHeader* ioHeaderOf(const host::AreaExtension* extension) {
  return reinterpret_cast<IoBlockHeader*>(extension->ioBuffer) - 1;
}

// True when the area has an I/O buffer running the given way.
inline bool runs(host::WorkArea* area, Direction direction) {
  host::AreaExtension* extension = extensionOf(area);
  return extension->ioBuffer != nullptr && ioHeaderOf(extension)->direction == direction;
}

// Allocates an offset array of `count` zeroed entries; answers it or null.
host::UInt* allocateFieldOffsets(host::UInt count);
void releaseFieldOffsets(host::UInt* fieldOffsets);

// Number of entries of an offset array; 0 for null.
inline host::UInt announcedFields(const host::UInt* fieldOffsets) {
  return fieldOffsets == nullptr ? 0 : (reinterpret_cast<const OffsetBlockHeader*>(fieldOffsets) - 1)->announced;
}

}  // namespace sdf
