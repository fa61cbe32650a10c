// The driver's own record of each work area it has a layout or a file for,
// kept out of the host's work area, out of the 16-byte area extension and
// out of the blocks that the work area points to: those stay exactly the
// blocks the host expects (fieldOffsets count × 4 bytes, ioBuffer 4096
// bytes, recordBuffer recordLength bytes), each as HostAlloc gave it.
//
// The records stand in one module-wide table in HostAlloc memory, found by
// the work area's address. An area's record lives from its first
// SdfSetFieldExtent (or its open or create) to its close; the table goes
// with its last record, and at the last SdfExit.
#pragma once

#include "host/work_area.h"

namespace sdf {

inline constexpr host::UInt kIoCapacity = 4096;  // bytes of every area's I/O buffer

enum class Direction : host::UInt {
  none = 0,     // no file yet, or closed
  reading = 1,  // opened by SdfOpen: the buffer holds input
  writing = 2,  // made by SdfCreate: the buffer holds output
};

struct AreaRecord {
  host::WorkArea* area;    // the work area this record is of; null for a free entry
  host::UInt announced;    // entries of fieldOffsets: the count given to SdfSetFieldExtent
  Direction direction;     // which way the area's buffer runs
  host::UInt writeFailed;  // non-zero once a write failed: nothing more goes to the file
  host::UInt inputFailed;  // non-zero from a failed read or seek to the next good seek: no input
  host::Int failedAnswer;  // the Error method's answer to the input's failure
  host::UInt restToSkip;   // the rest of the last line read is still in front of the input
};

// The record of `area`, or null when it has none.
AreaRecord* recordOf(host::WorkArea* area);

// The record of `area`, made (all zero but `area`) when it has none yet;
// null when no memory can be had for it.
AreaRecord* makeRecordOf(host::WorkArea* area);

// Forgets the record of `area`, if it has one.
void dropRecordOf(host::WorkArea* area);

// Releases the table of records, with every record in it.
void releaseRecords();

// Which way the area's file runs: none without an open or create.
inline Direction directionOf(host::WorkArea* area) {
  const AreaRecord* record = recordOf(area);
  return record != nullptr ? record->direction : Direction::none;
}

// Allocates an offset array of `count` zeroed entries; answers it or null.
host::UInt* allocateFieldOffsets(host::UInt count);

}  // namespace sdf
