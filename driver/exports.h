// The module's exports: the one list of exported names with their ordinals,
// and the declarations of the exported functions. The build makes the
// linker's export list (and the Windows .def file) from SDF_EXPORT_TABLE.
#pragma once

#include "host/work_area.h"

#if defined(_WIN32)
#define SDF_EXPORT
#else
#define SDF_EXPORT __attribute__((visibility("default")))
#endif

// X(ordinal, name): one line per export, in ordinal order.
#define SDF_EXPORT_TABLE(X) \
  X(1, WEP)                 \
  X(2, RDDINIT)             \
  X(3, SdfAddField)         \
  X(4, SdfAppend)           \
  X(5, SdfBof)              \
  X(6, SdfClose)            \
  X(7, SdfCreate)           \
  X(8, SdfDeleted)          \
  X(9, SdfEof)              \
  X(10, SdfExit)            \
  X(11, SdfGetValue)        \
  X(12, SdfGoBottom)        \
  X(13, SdfGoCold)          \
  X(14, SdfGoTop)           \
  X(15, SdfGoto)            \
  X(16, SdfGotoId)          \
  X(17, SdfInfo)            \
  X(18, SdfInit)            \
  X(19, SdfNew)             \
  X(20, SdfOpen)            \
  X(21, SdfOrderInfo)       \
  X(22, SdfPutValue)        \
  X(23, SdfReccount)        \
  X(24, SdfRecno)           \
  X(25, SdfSetFieldExtent)  \
  X(26, SdfSkip)            \
  X(27, SdfSkipRaw)         \
  X(28, SdfStructSize)      \
  X(29, SdfSysName)

// The contracts below are the driver's side of the method table. Every
// method takes the work area first (SdfExit and the entry excepted) and
// answers one 32-bit word, 0 for success; nothing is thrown. "Raises" means
// an error record handed to the area's Error method (slot 76), whose answer
// the method then answers. A method named for a slot of the parent's
// ("the parent's Open") calls it through the saved parent table of the
// area's driver index; the host must keep one method call at a time across
// all areas.
extern "C" {
// Registration.

// The entry: registers the driver under `driverIndex` (below 1024) over the
// parent methods in `table`, which becomes the merged table (the driver's
// 26 methods in their slots, the parent's in every other); the parent's
// table is kept for the index, and the 16-byte area extension is placed at
// *areaSize, which grows by 16. A registration under an index already
// registered replaces the earlier one. Answers 0, or -1 when `version` is
// below 0x302 (subcode 1115) or the saved table cannot be allocated (1116):
// the reason goes into `error` (words 0, 1, 2, 5 and 10, and 4 for 1116) and
// nothing else changes.
SDF_EXPORT host::Int HOST_CALL RDDINIT(host::UInt version, host::MethodTable* table, host::UInt* areaSize,
                                       host::UInt driverIndex, host::ErrorRecord* error);
// RDDINIT under a second name: the same function.
SDF_EXPORT host::Int HOST_CALL SdfInit(host::UInt version, host::MethodTable* table, host::UInt* areaSize,
                                       host::UInt driverIndex, host::ErrorRecord* error);
// Reads nothing and answers 1.
SDF_EXPORT host::Int HOST_CALL WEP(host::UInt unused);
// Ends one registration (one call for each RDDINIT that answered 0). The
// last one releases every saved parent table and the driver's records of
// its areas and writes 1 into *lastExit; the others write 0. Answers 0.
SDF_EXPORT host::Int HOST_CALL SdfExit(host::UInt* lastExit);
// Writes "SDF" and its terminating zero, four bytes, into `name` (room for
// at least four); reads nothing of the area and answers 0.
SDF_EXPORT host::Int HOST_CALL SdfSysName(host::WorkArea* area, char* name);

// Work areas and queries.

// Writes the parent's StructSize plus 16 (the area extension) into *size and
// answers 0; a non-zero answer of the parent comes back unchanged and *size
// is not written.
SDF_EXPORT host::Int HOST_CALL SdfStructSize(host::WorkArea* area, host::UInt* size);
// Starts the area with nothing of the driver's, even where an area that was
// never closed stood at the same address, and answers the parent's New.
SDF_EXPORT host::Int HOST_CALL SdfNew(host::WorkArea* area);
// Answers info code 1 (logical false), 3 (integer 0), 23 (the file handle,
// as a pointer), 24 (the file's full path, as a string) and 102 (integer
// 0x302) into `value` with 0; every other code goes to the parent's Info,
// whose answer comes back.
SDF_EXPORT host::Int HOST_CALL SdfInfo(host::WorkArea* area, host::UInt code, host::ValueRecord* value);
// Codes 3 and 4 (the position and the record number) answer the area's Recno
// (slot 31) into info->result; every other code goes to the parent's
// OrderInfo. Answers the answer of the one it called.
SDF_EXPORT host::Int HOST_CALL SdfOrderInfo(host::WorkArea* area, host::UInt code, host::OrderInfo* info);

// The layout. It is declared before the open or create and stays fixed
// while the area has a file.

// Starts a new layout of `count` fields: fieldOffsets of `count` zeroed
// entries (an earlier array is released) and recordLength 1. Answers 0; -1
// while the area has a file open (nothing changes, the parent is not
// called); the parent's non-zero SetFieldExtent answer unchanged (nothing
// changes); -1 when the offset array cannot be allocated (the area is left
// with no layout).
SDF_EXPORT host::Int HOST_CALL SdfSetFieldExtent(host::WorkArea* area, host::UInt count);
// Adds a field behind the ones before it: its start column is recordLength,
// which then grows by its width (8 for a date and 1 for a logical, written
// into the descriptor; the descriptor's width for the others). A field of
// type 33 is not stored and answers 0 without the parent. Refused with -1,
// with nothing recorded and the parent not called: a field beyond the
// announced count, one that would make the line longer than 2^32 - 1 bytes,
// and any field while the area has a file open. Otherwise answers the
// parent's AddField; its non-zero answer leaves the columns recorded.
SDF_EXPORT host::Int HOST_CALL SdfAddField(host::WorkArea* area, host::FieldDescriptor* field);

// Files.

// Opens an existing file for reading (".SDF" is written into an empty
// extension text of `info` first) and stands on record 1 with its line
// loaded: recordCount from the file size over the line length, bofFlag 1,
// eofFlag 1 only when the file has no data. A failed host open is raised
// (1101) and the open carries on with fileHandle -1. Answers -1, with the
// area closed, when the parent's Open answers -1, when the file holds more
// records than a record number can count with the phantom record after them
// (2^31 - 2 at most; raised as 1101), or when a buffer cannot be allocated;
// otherwise the answer of reading line 1: 0, or the Error method's answer
// when that read failed.
SDF_EXPORT host::Int HOST_CALL SdfOpen(host::WorkArea* area, host::OpenInfo* info);
// Creates a new file for writing under the name and extension as `info`
// gives them; the record buffer starts blank and nothing is read. A failed
// host create is raised (1104) and the create carries on with fileHandle
// -1. Answers the parent's Create answer when it is not 0, and -1 when a
// buffer cannot be allocated (the area is closed in both cases); otherwise 0.
SDF_EXPORT host::Int HOST_CALL SdfCreate(host::WorkArea* area, host::OpenInfo* info);
// Finishes the area's file and releases the driver's blocks (fieldOffsets,
// recordBuffer, ioBuffer, each pointer cleared), then calls the parent's
// Close. In an area made by SdfCreate the changed record, the waiting
// output and one 0x1A go to the file; an area opened for reading writes
// nothing. A fileHandle other than 0 and -1 is closed and becomes -1.
// Answers 0, or the Error method's answer when a write failed (1106); the
// file is closed and every block released in any case. A second close finds
// nothing to release and answers 0.
SDF_EXPORT host::Int HOST_CALL SdfClose(host::WorkArea* area);

// Writing. Only an area made by SdfCreate writes; lines go out behind one
// another through the 4096-byte I/O buffer.

// Writes out the record when it was changed (recordDirty cleared). Answers
// 0, or the Error method's answer when a write to the file failed.
SDF_EXPORT host::Int HOST_CALL SdfGoCold(host::WorkArea* area);
// Writes out the record before when it was changed, then blanks the whole
// record buffer, the lead byte included; recordDirty stays 0 until a value
// is put, and the position is not changed. Answers as SdfGoCold.
SDF_EXPORT host::Int HOST_CALL SdfAppend(host::WorkArea* area, host::UInt unused);

// Position.

// Each writes the flag or count into its word and answers 0: bofFlag,
// eofFlag, 0 (no SDF record is deleted) and recordCount.
SDF_EXPORT host::Int HOST_CALL SdfBof(host::WorkArea* area, host::UInt* flag);
SDF_EXPORT host::Int HOST_CALL SdfEof(host::WorkArea* area, host::UInt* flag);
SDF_EXPORT host::Int HOST_CALL SdfDeleted(host::WorkArea* area, host::UInt* flag);
SDF_EXPORT host::Int HOST_CALL SdfReccount(host::WorkArea* area, host::UInt* count);
// Makes `value` the integer recordNumber and answers 0; calls slot 54 first
// when moveNotify is set.
SDF_EXPORT host::Int HOST_CALL SdfRecno(host::WorkArea* area, host::ValueRecord* value);
// Moves to record `recordNumber` after the area's GoCold (-1, and no move,
// when that fails). Inside 1 to recordCount: recordNumber is the record,
// bofFlag and eofFlag 0, the line pending (recordLoaded 0, read by the next
// GetValue) and the input at the line's offset. Outside: the phantom record,
// number recordCount + 1, all blanks and loaded, both flags 1, the input
// where it was. Answers 0, or slot 52's answer when moveNotify is set.
// An area made by SdfCreate only writes its changed record out.
SDF_EXPORT host::Int HOST_CALL SdfGoto(host::WorkArea* area, host::Int recordNumber);
// An integer `id` goes to that record through the area's Goto, whose answer
// comes back; any other type raises 1120 (type word integer) and no move is
// made.
SDF_EXPORT host::Int HOST_CALL SdfGotoId(host::WorkArea* area, host::ValueRecord* id);
// Goes to record 1 with its line pending, unless bofFlag says the area is
// there already (then nothing changes); writes nothing out. An area made by
// SdfCreate only writes its changed record out (-1 when the area's GoCold
// fails). Answers 0.
SDF_EXPORT host::Int HOST_CALL SdfGoTop(host::WorkArea* area);
// Goes to the last record as SdfGoto does (the phantom record, number 1,
// for an empty file) after the area's GoCold (-1 when that fails), with
// topFlag 0 and bottomFlag 1; answers the area's slot 9 called with -1.
SDF_EXPORT host::Int HOST_CALL SdfGoBottom(host::WorkArea* area);
// +1 is the sequential step: recordNumber + 1 and the next line of the
// input read into the record (eofFlag 1 when none is left); no seek, no
// GoCold, no flag cleared. A read that fails there ends the data (a blank
// record, eofFlag 1) and the step answers the Error method's answer. Any
// other count clears topFlag and bottomFlag; 0, or any count while
// skipHandOver is set, goes to the parent's Skip, whose answer comes back.
// Otherwise the move is the area's SkipRaw: a backward move that leaves the
// file ends on the phantom record with bofFlag 1 (the area's GoTop finds it
// set); then eofFlag is 0 after any backward move and bofFlag 0 after any
// forward one. Answers SkipRaw's answer, or GoTop's. An area made by
// SdfCreate only writes its changed record out.
SDF_EXPORT host::Int HOST_CALL SdfSkip(host::WorkArea* area, host::Int count);
// Goes to recordNumber + count (32-bit addition) as SdfGoto does and
// answers its answer. Count 0 positions afresh on the current record (a
// changed record written out, the line pending again, or a renewed
// phantom record) with bofFlag and eofFlag as they were, and answers 0.
SDF_EXPORT host::Int HOST_CALL SdfSkipRaw(host::WorkArea* area, host::Int count);

// Values. The caller passes a field index below fieldCount; it is not
// checked.

// Gives field `index` of the current record as a typed value: a date, a
// float, a string of all the field's columns, or a logical ("T", "t", "Y",
// "y" true, anything else false). A pending line is read first (its failed
// read's answer comes back); an area made by SdfCreate answers from the
// record being built and never reads. Answers 0, or raises 1120 for a field
// type that has no values (the value record is then untouched).
SDF_EXPORT host::Int HOST_CALL SdfGetValue(host::WorkArea* area, host::UInt index, host::ValueRecord* value);
// Formats `value` into exactly the columns of field `index` and marks the
// record changed (recordDirty 1), which it stays also when the value is
// refused. The record's bytes are left unchanged by every refusal but one:
// in an area opened for reading (1122; recordDirty not set either), for a
// value type the field does not take (1120), for a string holding a byte
// that ends a line, NUL, CR, LF or 0x1A (1123), and when no memory can be
// had to keep a wide field's text while it is checked (1116). A number too
// wide for its field leaves its "*" text in the field, which is the
// format's mark of it, and raises 1121. Answers 0 or the Error method's
// answer.
SDF_EXPORT host::Int HOST_CALL SdfPutValue(host::WorkArea* area, host::UInt index, host::ValueRecord* value);
}
