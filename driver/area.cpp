// Sizing and initialising work areas: the parent's part plus the area extension.
#include "driver/area.h"
#include "sdf/blocks.h"

using namespace host;
using namespace sdf;

extern "C" {

// Answers the parent's size plus the area extension; a failing parent's
// answer comes back unchanged and `size` is not written.
Int HOST_CALL SdfStructSize(WorkArea* area, UInt* size) {
  UInt parentSize = 0;
  Int answer = callParent<slot::kStructSize>(area, &parentSize);
  if (answer == 0) *size = parentSize + kAreaExtensionSize;
  return answer;
}

// A new work area has nothing of the driver's yet, even where an area that
// was never closed stood before.
Int HOST_CALL SdfNew(WorkArea* area) {
  dropRecordOf(area);
  return callParent<slot::kNew>(area);
}

}  // extern "C"
