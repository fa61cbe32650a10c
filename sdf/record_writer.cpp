// Writing records out: the write-out shared by every caller, SdfGoCold and
// SdfAppend.
#include "sdf/record_writer.h"

#include <cstring>

#include "sdf/line_format.h"
#include "sdf/line_io.h"

using namespace host;

namespace sdf {

Int writeOutRecord(WorkArea* area) {
  if (directionOf(area) != Direction::writing) return 0;
  const UInt columns = format::dataColumns(area->recordLength);
  AreaExtension* io = extensionOf(area);
  if (io->ioCapacity - io->ioPos >= columns + format::kLineEndBytes) {
    // The whole line fits into the buffer as it stands: nothing is sent.
    unsigned char* line = io->ioBuffer + io->ioPos;
    std::memcpy(line, area->recordBuffer + format::kFirstColumn, columns);
    line[columns] = format::kCarriageReturn;
    line[columns + 1] = format::kLineFeed;
    io->ioPos += columns + format::kLineEndBytes;
    area->recordDirty = 0;
    return 0;
  }
  static const unsigned char lineEnd[format::kLineEndBytes] = {format::kCarriageReturn, format::kLineFeed};
  Int fields = SdfWriteBytes(area, area->recordBuffer + format::kFirstColumn, columns);
  Int end = SdfWriteBytes(area, lineEnd, sizeof lineEnd);
  area->recordDirty = 0;
  return fields != 0 ? fields : end;
}

}  // namespace sdf

using namespace sdf;

extern "C" {

Int HOST_CALL SdfGoCold(WorkArea* area) { return area->recordDirty != 0 ? writeOutRecord(area) : 0; }

Int HOST_CALL SdfAppend(WorkArea* area, UInt) {
  Int answer = area->recordDirty != 0 ? writeOutRecord(area) : 0;
  blankRecord(area);
  return answer;
}

}  // extern "C"
