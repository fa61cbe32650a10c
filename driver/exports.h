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
using host::ErrorRecord;
using host::FieldDescriptor;
using host::Int;
using host::MethodTable;
using host::OpenInfo;
using host::OrderInfo;
using host::UInt;
using host::ValueRecord;
using host::WorkArea;

// Entry: registers the driver over the parent table `table` (see registration.cpp).
SDF_EXPORT Int HOST_CALL RDDINIT(UInt version, MethodTable* table, UInt* areaSize, UInt driverIndex,
                                 ErrorRecord* error);
SDF_EXPORT Int HOST_CALL SdfInit(UInt version, MethodTable* table, UInt* areaSize, UInt driverIndex,
                                 ErrorRecord* error);
SDF_EXPORT Int HOST_CALL WEP(UInt unused);
SDF_EXPORT Int HOST_CALL SdfExit(UInt* lastExit);
SDF_EXPORT Int HOST_CALL SdfSysName(WorkArea* area, char* name);
SDF_EXPORT Int HOST_CALL SdfStructSize(WorkArea* area, UInt* size);
SDF_EXPORT Int HOST_CALL SdfNew(WorkArea* area);
SDF_EXPORT Int HOST_CALL SdfInfo(WorkArea* area, UInt code, ValueRecord* value);
SDF_EXPORT Int HOST_CALL SdfOrderInfo(WorkArea* area, UInt code, OrderInfo* info);

SDF_EXPORT Int HOST_CALL SdfSetFieldExtent(WorkArea* area, UInt count);
SDF_EXPORT Int HOST_CALL SdfAddField(WorkArea* area, FieldDescriptor* field);
SDF_EXPORT Int HOST_CALL SdfOpen(WorkArea* area, OpenInfo* info);
SDF_EXPORT Int HOST_CALL SdfCreate(WorkArea* area, OpenInfo* info);
SDF_EXPORT Int HOST_CALL SdfClose(WorkArea* area);
SDF_EXPORT Int HOST_CALL SdfGoCold(WorkArea* area);
SDF_EXPORT Int HOST_CALL SdfAppend(WorkArea* area, UInt unused);

SDF_EXPORT Int HOST_CALL SdfBof(WorkArea* area, UInt* flag);
SDF_EXPORT Int HOST_CALL SdfEof(WorkArea* area, UInt* flag);
SDF_EXPORT Int HOST_CALL SdfDeleted(WorkArea* area, UInt* flag);
SDF_EXPORT Int HOST_CALL SdfReccount(WorkArea* area, UInt* count);
SDF_EXPORT Int HOST_CALL SdfRecno(WorkArea* area, ValueRecord* value);
SDF_EXPORT Int HOST_CALL SdfGoto(WorkArea* area, Int recordNumber);
SDF_EXPORT Int HOST_CALL SdfGotoId(WorkArea* area, ValueRecord* id);
SDF_EXPORT Int HOST_CALL SdfGoTop(WorkArea* area);
SDF_EXPORT Int HOST_CALL SdfGoBottom(WorkArea* area);
SDF_EXPORT Int HOST_CALL SdfSkip(WorkArea* area, Int count);
SDF_EXPORT Int HOST_CALL SdfSkipRaw(WorkArea* area, Int count);

SDF_EXPORT Int HOST_CALL SdfGetValue(WorkArea* area, UInt index, ValueRecord* value);
SDF_EXPORT Int HOST_CALL SdfPutValue(WorkArea* area, UInt index, ValueRecord* value);
}
