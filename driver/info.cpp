// Information queries: the few codes the driver answers itself; every other
// code goes to the parent, whose answer comes back unchanged.
#include "driver/errors.h"

using namespace sdf;

namespace {

namespace info {
inline constexpr UInt kIsShared = 1;        // logical false
inline constexpr UInt kZero = 3;            // integer 0
inline constexpr UInt kFileHandle = 23;     // the area's host file handle, as a pointer
inline constexpr UInt kFullPath = 24;       // the full path of the area's file
inline constexpr UInt kInterfaceVersion = 102;
}  // namespace info

namespace order {
inline constexpr UInt kPosition = 3;        // current record number
inline constexpr UInt kRecordNumber = 4;    // the same
}  // namespace order

}  // namespace

extern "C" {

Int HOST_CALL SdfInfo(WorkArea* area, UInt code, ValueRecord* value) {
  switch (code) {
    case info::kIsShared:
      HostPutLogical(value, 0);
      return 0;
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
    default:
      return callParent<slot::kInfo>(area, code, value);
  }
}

Int HOST_CALL SdfOrderInfo(WorkArea* area, UInt code, OrderInfo* orderInfo) {
  if (code == order::kPosition || code == order::kRecordNumber) {
    return callArea<slot::kRecno>(area, &orderInfo->result);
  }
  return callParent<slot::kOrderInfo>(area, code, orderInfo);
}

}  // extern "C"
