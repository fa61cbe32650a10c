// The work area: the host's record for one table in use, passed first to
// every method. Its fields stand in the host's order; on the host's 32-bit
// build they stand at the host's byte offsets, which are checked below.
// Bytes named reserved belong to the host and the parent driver.
#pragma once

#include <cstddef>

#include "host/method_table.h"

namespace host {

struct WorkArea {
  // Host part, kept by the host and the parent driver.
  UInt driverIndex;         // 0: index of the owning driver registration, below 1024
  UInt openTag;             // 4: copied from the open-info record by an open
  UInt fieldCapacity;       // 8, host's: number of descriptors `fields` has room for
  UInt fieldCount;          // 12: fields added so far (advanced by the parent's AddField)
  FieldDescriptor* fields;  // 16: descriptors 0 to fieldCount - 1
  void* hostContext;        // 20, host's: the database layer's record of this area
  UInt reserved24[9];       // 24 to 59
  Int topFlag;              // 60: cleared by GoBottom and by skips other than +1
  Int bottomFlag;           // 64: set by GoBottom
  Int bofFlag;              // 68: begin of file
  Int eofFlag;              // 72: end of file
  UInt reserved76[81];      // 76 to 399
  Int skipHandOver;         // 400: non-zero hands skips other than +1 to the parent
  UInt reserved404;         // 404
  Int moveNotify;           // 408: non-zero makes Goto call slot 52 and Recno slot 54
  UInt reserved412;         // 412
  MethodTable methods;      // 416: the area's own method table (368 bytes on the host)

  // Driver fields, set and released by the driver alone.
  UInt* fieldOffsets;           // 784: start column of each announced field
  UInt reserved788;             // 788
  UInt recordLength;            // 792: 1 + sum of stored field widths; size of recordBuffer
  Int recordCount;              // 796: records counted from the file size at open
  Int recordNumber;             // 800: current record, 1-based; recordCount + 1 on the phantom
  UInt reserved804[2];          // 804 to 811
  FileHandle fileHandle;        // 812: host file handle; 0 and -1 mean no file
  UInt reserved816[3];          // 816 to 827
  NameHandle fileName;          // 828: name handle of the file's full path
  UInt reserved832[13];         // 832 to 883
  Int recordDirty;              // 884: recordBuffer changed since it was last written out
  UInt reserved888;             // 888
  unsigned char* recordBuffer;  // 892: recordLength bytes; byte 0 is the lead byte
  Int recordLoaded;             // 896: recordBuffer holds the current record
  UInt reserved900;             // 900
  Int nativeCharset;            // 904: setting 44 at open or create; non-zero: no conversion
  UInt reserved908;             // 908
};

// The 16 bytes that the driver adds behind the parent's part of a work area.
struct AreaExtension {
  unsigned char* ioBuffer;  // the area's I/O buffer, from open or create to close
  UInt ioCapacity;          // size of ioBuffer: 4096
  UInt ioFill;              // valid bytes after the last read
  UInt ioPos;               // reading: next unread byte; writing: bytes waiting
};

// The area extension of `area`, `offset` bytes from its start: the offset
// that registration recorded for the area's driver index.
inline AreaExtension* extensionAt(WorkArea* area, UInt offset) {
  return reinterpret_cast<AreaExtension*>(reinterpret_cast<unsigned char*>(area) + offset);
}

#if HOST_LAYOUT_32
static_assert(offsetof(WorkArea, driverIndex) == 0);
static_assert(offsetof(WorkArea, openTag) == 4);
static_assert(offsetof(WorkArea, fieldCount) == 12);
static_assert(offsetof(WorkArea, fields) == 16);
static_assert(offsetof(WorkArea, topFlag) == 60);
static_assert(offsetof(WorkArea, bottomFlag) == 64);
static_assert(offsetof(WorkArea, bofFlag) == 68);
static_assert(offsetof(WorkArea, eofFlag) == 72);
static_assert(offsetof(WorkArea, skipHandOver) == 400);
static_assert(offsetof(WorkArea, moveNotify) == 408);
static_assert(offsetof(WorkArea, methods) == 416);
static_assert(sizeof(MethodTable) == 368);
static_assert(offsetof(WorkArea, fieldOffsets) == 784);
static_assert(offsetof(WorkArea, recordLength) == 792);
static_assert(offsetof(WorkArea, recordCount) == 796);
static_assert(offsetof(WorkArea, recordNumber) == 800);
static_assert(offsetof(WorkArea, fileHandle) == 812);
static_assert(offsetof(WorkArea, fileName) == 828);
static_assert(offsetof(WorkArea, recordDirty) == 884);
static_assert(offsetof(WorkArea, recordBuffer) == 892);
static_assert(offsetof(WorkArea, recordLoaded) == 896);
static_assert(offsetof(WorkArea, nativeCharset) == 904);
static_assert(sizeof(AreaExtension) == 16);
#endif

}  // namespace host
