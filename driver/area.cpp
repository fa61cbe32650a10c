// Sizing and initialising work areas: the parent's part plus the area extension.
#include "driver/area.h"
#include "driver/area_records.h"

using namespace host;
using namespace sdf;

extern "C" {

Int HOST_CALL SdfStructSize(WorkArea* area, UInt* size) {
  UInt parentSize = 0;
  Int answer = callParent<slot::kStructSize>(area, &parentSize);
  if (answer == 0) *size = parentSize + kAreaExtensionSize;
  return answer;
}

// A record left by an area that was never closed at this address is dropped.
Int HOST_CALL SdfNew(WorkArea* area) {
  dropRecordOf(area);
  return callParent<slot::kNew>(area);
}

}  // extern "C"
