// The record write-out: a changed record goes into the I/O buffer as one line.
#pragma once

#include "driver/area.h"

namespace sdf {

// Writes the record's line (columns 1 to recordLength - 1, then CR LF) into
// the output and clears recordDirty. Only an area made by SdfCreate writes:
// in any other area nothing happens. Answers 0, or the Error method's answer
// when a write to the file failed.
host::Int writeOutRecord(host::WorkArea* area);

}  // namespace sdf
