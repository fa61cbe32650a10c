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
SDF_EXPORT host::Int HOST_CALL SdfGoto(host::WorkArea* area, host::Int recordNumber);
SDF_EXPORT host::Int HOST_CALL SdfGotoId(host::WorkArea* area, host::ValueRecord* id);
SDF_EXPORT host::Int HOST_CALL SdfGoTop(host::WorkArea* area);
SDF_EXPORT host::Int HOST_CALL SdfGoBottom(host::WorkArea* area);
SDF_EXPORT host::Int HOST_CALL SdfSkip(host::WorkArea* area, host::Int count);
SDF_EXPORT host::Int HOST_CALL SdfSkipRaw(host::WorkArea* area, host::Int count);

SDF_EXPORT host::Int HOST_CALL SdfGetValue(host::WorkArea* area, host::UInt index, host::ValueRecord* value);
SDF_EXPORT host::Int HOST_CALL SdfPutValue(host::WorkArea* area, host::UInt index, host::ValueRecord* value);
}
