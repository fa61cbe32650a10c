// Information queries: the few codes the driver answers itself; every other
// code goes to the parent, whose answer comes back unchanged.
#include "driver/errors.h"

using namespace host;
using namespace sdf;

extern "C" {

Int HOST_CALL SdfInfo(WorkArea* area, UInt code, ValueRecord* value) {
  switch (code) {
    case info::kIsShared: HostPutLogical(value, 0); return 0;
    case info::kZero:
      value->value = 0;
      value->type = type::kInteger;
      return 0;
    case info::kFileHandle:
      value->value = static_cast<Word>(area->fileHandle);
      value->type = type::kPointer;
      return 0;
    case info::kFullPath:
      value->value = reinterpret_cast<Word>(HostNameToString(area->fileName));
      value->type = type::kString;
      return 0;
    case info::kInterfaceVersion:
      value->value = kLowestInterfaceVersion;
      value->type = type::kInteger;
      return 0;
    default: return callParent<slot::kInfo>(area, code, value);
  }
}

Int HOST_CALL SdfOrderInfo(WorkArea* area, UInt code, OrderInfo* orderInfo) {
  if (code == orderInfo::kPosition || code == orderInfo::kRecordNumber) {
    return callArea<slot::kRecno>(area, &orderInfo->result);
  }
  return callParent<slot::kOrderInfo>(area, code, orderInfo);
}

}  // extern "C"
