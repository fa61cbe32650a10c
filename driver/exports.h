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

extern "C" {
// Entry: registers the driver over the parent table `table` (see registration.cpp).
SDF_EXPORT host::Int HOST_CALL RDDINIT(host::UInt version, host::MethodTable* table, host::UInt* areaSize,
                                       host::UInt driverIndex, host::ErrorRecord* error);
SDF_EXPORT host::Int HOST_CALL SdfInit(host::UInt version, host::MethodTable* table, host::UInt* areaSize,
                                       host::UInt driverIndex, host::ErrorRecord* error);
SDF_EXPORT host::Int HOST_CALL WEP(host::UInt unused);
SDF_EXPORT host::Int HOST_CALL SdfExit(host::UInt* lastExit);
SDF_EXPORT host::Int HOST_CALL SdfSysName(host::WorkArea* area, char* name);
SDF_EXPORT host::Int HOST_CALL SdfStructSize(host::WorkArea* area, host::UInt* size);
SDF_EXPORT host::Int HOST_CALL SdfNew(host::WorkArea* area);
SDF_EXPORT host::Int HOST_CALL SdfInfo(host::WorkArea* area, host::UInt code, host::ValueRecord* value);
SDF_EXPORT host::Int HOST_CALL SdfOrderInfo(host::WorkArea* area, host::UInt code, host::OrderInfo* info);

SDF_EXPORT host::Int HOST_CALL SdfSetFieldExtent(host::WorkArea* area, host::UInt count);
SDF_EXPORT host::Int HOST_CALL SdfAddField(host::WorkArea* area, host::FieldDescriptor* field);
SDF_EXPORT host::Int HOST_CALL SdfOpen(host::WorkArea* area, host::OpenInfo* info);
SDF_EXPORT host::Int HOST_CALL SdfCreate(host::WorkArea* area, host::OpenInfo* info);
SDF_EXPORT host::Int HOST_CALL SdfClose(host::WorkArea* area);
SDF_EXPORT host::Int HOST_CALL SdfGoCold(host::WorkArea* area);
SDF_EXPORT host::Int HOST_CALL SdfAppend(host::WorkArea* area, host::UInt unused);

SDF_EXPORT host::Int HOST_CALL SdfBof(host::WorkArea* area, host::UInt* flag);
SDF_EXPORT host::Int HOST_CALL SdfEof(host::WorkArea* area, host::UInt* flag);
SDF_EXPORT host::Int HOST_CALL SdfDeleted(host::WorkArea* area, host::UInt* flag);
SDF_EXPORT host::Int HOST_CALL SdfReccount(host::WorkArea* area, host::UInt* count);
SDF_EXPORT host::Int HOST_CALL SdfRecno(host::WorkArea* area, host::ValueRecord* value);
// Moves to record `recordNumber` after the area's GoCold (-1, and no move,
// when that fails). Inside 1 to recordCount: recordNumber is the record,
// bofFlag and eofFlag 0, the line pending (recordLoaded 0, read by the next
// GetValue) and the input at the line's offset. Outside: the phantom record,
// number recordCount + 1, all blanks and loaded, both flags 1, the input
// where it was. Answers 0, or slot 52's answer when moveNotify is set.
// An area made by SdfCreate only writes its changed record out.
SDF_EXPORT host::Int HOST_CALL SdfGoto(host::WorkArea* area, host::Int recordNumber);
SDF_EXPORT host::Int HOST_CALL SdfGotoId(host::WorkArea* area, host::ValueRecord* id);
SDF_EXPORT host::Int HOST_CALL SdfGoTop(host::WorkArea* area);
// Goes to the last record as SdfGoto does (the phantom record, number 1,
// for an empty file) after the area's GoCold (-1 when that fails), with
// topFlag 0 and bottomFlag 1; answers the area's slot 9 called with -1.
SDF_EXPORT host::Int HOST_CALL SdfGoBottom(host::WorkArea* area);
// +1 is the sequential step: recordNumber + 1 and the next line of the
// input read into the record (eofFlag 1 when none is left); no seek, no
// GoCold, no flag cleared. A read that fails there ends the data (a blank
// record, eofFlag 1) and the step answers the Error method's answer. Any other count clears topFlag and bottomFlag;
// 0, or any count while skipHandOver is set, goes to the parent's Skip,
// whose answer comes back. Otherwise the move is the area's SkipRaw: a
// backward move that leaves the file ends on the phantom record with
// bofFlag 1 (the area's GoTop finds it set); then eofFlag is 0 after any
// backward move and bofFlag 0 after any forward one. Answers SkipRaw's
// answer, or GoTop's.
SDF_EXPORT host::Int HOST_CALL SdfSkip(host::WorkArea* area, host::Int count);
// Goes to recordNumber + count (32-bit addition) as SdfGoto does and
// answers its answer. Count 0 positions afresh on the current record (a
// changed record written out, the line pending again, or a renewed
// phantom record) with bofFlag and eofFlag as they were, and answers 0.
SDF_EXPORT host::Int HOST_CALL SdfSkipRaw(host::WorkArea* area, host::Int count);

SDF_EXPORT host::Int HOST_CALL SdfGetValue(host::WorkArea* area, host::UInt index, host::ValueRecord* value);
SDF_EXPORT host::Int HOST_CALL SdfPutValue(host::WorkArea* area, host::UInt index, host::ValueRecord* value);
}
