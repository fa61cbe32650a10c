// Moving through an opened file and answering the position queries.
// Positioning is lazy: a move by number seeks to the record's line, found by
// the fixed line length, and leaves the line to be read by the next value
// request. The +1 step reads the next line straight from the buffered input.
// In an area made by SdfCreate, whose buffer holds output, a move writes out
// a changed record and otherwise touches neither the file nor the buffer.
#include <cstdint>

#include "driver/errors.h"
#include "sdf/line_format.h"
#include "sdf/line_io.h"

using namespace host;
using namespace sdf;

namespace {

// 32-bit addition, wrapping as the host's words do.
Int add32(Int a, Int b) { return static_cast<Int>(static_cast<UInt>(a) + static_cast<UInt>(b)); }

bool isBeingWritten(WorkArea* area) { return directionOf(area) == Direction::writing; }

// The whole of a move in an area made by SdfCreate.
Int writeOutOnly(WorkArea* area) { return callArea<slot::kGoCold>(area) != 0 ? -1 : 0; }

FileOffset lineOffset(const WorkArea* area, Int recordNumber) {
  std::uint64_t offset = format::lineLength(area->recordLength) * static_cast<std::uint64_t>(recordNumber - 1);
  return static_cast<FileOffset>(offset);  // the host's 32-bit build keeps the low 32 bits
}

}  // namespace

extern "C" {

Int HOST_CALL SdfGoto(WorkArea* area, Int recordNumber) {
  if (callArea<slot::kGoCold>(area) != 0) return -1;
  if (isBeingWritten(area)) return 0;
  if (recordNumber >= 1 && recordNumber <= area->recordCount) {
    area->recordNumber = recordNumber;
    area->eofFlag = 0;
    area->bofFlag = 0;
    area->recordLoaded = 0;
    seekInput(area, lineOffset(area, recordNumber));
  } else {
    // The phantom record: no seek, the input stays where it is.
    area->recordNumber = add32(area->recordCount, 1);
    area->eofFlag = 1;
    area->bofFlag = 1;
    blankRecord(area);
    area->recordLoaded = 1;
  }
  if (area->moveNotify != 0) return callArea<slot::kMoveNotify>(area);
  return 0;
}

Int HOST_CALL SdfGotoId(WorkArea* area, ValueRecord* id) {
  if (id->type == type::kInteger) return callArea<slot::kGoto>(area, static_cast<Int>(id->value));
  return raiseDataError(area, code::kWrongType, type::kInteger);
}

Int HOST_CALL SdfGoTop(WorkArea* area) {
  if (isBeingWritten(area)) return writeOutOnly(area);
  if (area->bofFlag != 0) return 0;
  area->recordNumber = 1;
  area->bofFlag = 1;
  area->recordLoaded = 0;
  seekInput(area, 0);
  return 0;
}

Int HOST_CALL SdfGoBottom(WorkArea* area) {
  if (callArea<slot::kGoCold>(area) != 0) return -1;
  if (isBeingWritten(area)) return 0;
  area->topFlag = 0;
  area->bottomFlag = 1;
  SdfGoto(area, area->recordCount);
  return callArea<slot::kSkipFilter>(area, -1);
}

Int HOST_CALL SdfSkipRaw(WorkArea* area, Int count) {
  if (count == 0) {
    Int bof = area->bofFlag;
    Int eof = area->eofFlag;
    SdfGoto(area, area->recordNumber);
    area->bofFlag = bof;
    area->eofFlag = eof;
    return 0;
  }
  return SdfGoto(area, add32(area->recordNumber, count));
}

Int HOST_CALL SdfSkip(WorkArea* area, Int count) {
  if (isBeingWritten(area)) return writeOutOnly(area);
  if (count == 1) {
    area->recordNumber = add32(area->recordNumber, 1);
    return SdfReadLine(area);
  }
  area->topFlag = 0;
  area->bottomFlag = 0;
  if (count == 0 || area->skipHandOver != 0) return callParent<slot::kSkip>(area, count);
  Int result = callArea<slot::kSkipRaw>(area, count);
  if (result == 0 && area->bofFlag != 0 && count < 0) {
    result = callArea<slot::kGoTop>(area);
    area->bofFlag = 1;
  }
  if (count < 0) area->eofFlag = 0;
  if (count > 0) area->bofFlag = 0;
  return result;
}

Int HOST_CALL SdfBof(WorkArea* area, UInt* flag) {
  *flag = static_cast<UInt>(area->bofFlag);
  return 0;
}

Int HOST_CALL SdfEof(WorkArea* area, UInt* flag) {
  *flag = static_cast<UInt>(area->eofFlag);
  return 0;
}

Int HOST_CALL SdfDeleted(WorkArea*, UInt* flag) {
  *flag = 0;
  return 0;
}

Int HOST_CALL SdfReccount(WorkArea* area, UInt* count) {
  *count = static_cast<UInt>(area->recordCount);
  return 0;
}

Int HOST_CALL SdfRecno(WorkArea* area, ValueRecord* value) {
  if (area->moveNotify != 0) callArea<slot::kRecnoNotify>(area);
  HostPutLong(value, area->recordNumber);
  return 0;
}

}  // extern "C"
