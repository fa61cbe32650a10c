// Writing records out: the write-out shared by every caller, SdfGoCold and
// SdfAppend.
#include "sdf/record_writer.h"

#include "sdf/line_format.h"
#include "sdf/line_io.h"

using namespace host;

namespace sdf {

Int writeOutRecord(WorkArea* area) {
  if (directionOf(area) != Direction::writing) return 0;
  static const unsigned char lineEnd[format::kLineEndBytes] = {format::kCarriageReturn, format::kLineFeed};
  Int fields = SdfWriteBytes(area, area->recordBuffer + format::kFirstColumn, format::dataColumns(area->recordLength));
  Int end = SdfWriteBytes(area, lineEnd, sizeof lineEnd);
  area->recordDirty = 0;
  return fields != 0 ? fields : end;
}

}  // namespace sdf

using namespace sdf;

extern "C" {

Int HOST_CALL SdfGoCold(WorkArea* area) {
  return area->recordDirty != 0 ? writeOutRecord(area) : 0;
}

Int HOST_CALL SdfAppend(WorkArea* area, UInt) {
  Int answer = area->recordDirty != 0 ? writeOutRecord(area) : 0;
  blankRecord(area);
  return answer;
}

}  // extern "C"
