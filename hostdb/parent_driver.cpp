// The minimal parent driver.
#include "hostdb/parent_driver.h"

#include <cstdlib>

#include "hostdb/database.h"

namespace hostdb {

using namespace host;

namespace {

// Builds the method table that a driver falls back on, filling it with functions that answer 0 and
// then replacing some slots. The functions that do real work share a work area's field array:
// setting the extent allocates it, adding fills it in order, and closing frees it.
Int HOST_CALL answerZero(WorkArea*) { return 0; }
Int HOST_CALL answerZeroWith(WorkArea*, Int) { return 0; }
Int HOST_CALL parentExit(UInt*) { return 0; }

// Drops any earlier descriptors before allocating, so a second call starts from an empty array.
// The capacity is set only after the allocation succeeds; on failure the area holds no array and a
// capacity of 0, so parentAddField refuses.
Int HOST_CALL parentSetFieldExtent(WorkArea* area, UInt count) {
  std::free(area->fields);
  area->fields = nullptr;
  area->fieldCount = 0;
  area->fieldCapacity = 0;
  if (count == 0) return 0;
  area->fields = static_cast<FieldDescriptor*>(std::calloc(count, sizeof(FieldDescriptor)));
  if (area->fields == nullptr) return 1;
  area->fieldCapacity = count;
  return 0;
}

Int HOST_CALL parentAddField(WorkArea* area, FieldDescriptor* field) {
  // The extent must be set first: with an extent of 2, the third field gets 1 and nothing is
  // written.
  if (area->fieldCount >= area->fieldCapacity) return 1;
  area->fields[area->fieldCount++] = *field;
  return 0;
}

Int HOST_CALL parentClose(WorkArea* area) {
  std::free(area->fields);
  // Nulling the pointer lets a repeated close, or a later new extent, free it again without harm.
  area->fields = nullptr;
  area->fieldCount = 0;
  area->fieldCapacity = 0;
  return 0;
}

Int HOST_CALL parentOpen(WorkArea*, OpenInfo*) { return 0; }
Int HOST_CALL parentInfo(WorkArea*, UInt, ValueRecord*) { return 0; }
Int HOST_CALL parentOrderInfo(WorkArea*, UInt, OrderInfo*) { return 0; }
Int HOST_CALL parentStructSize(WorkArea*, UInt* size) {
  *size = sizeof(WorkArea);
  return 0;
}

MethodTable makeParent() {
  MethodTable table{};
  // Must come before the assignments below, since it overwrites every slot.
  for (Method& entry : table.slot) entry = reinterpret_cast<Method>(answerZero);
  table.slot[slot::kSkip] = asMethod<slot::kSkip>(answerZeroWith);
  table.slot[slot::kSkipFilter] = asMethod<slot::kSkipFilter>(answerZeroWith);
  table.slot[slot::kSkipRaw] = asMethod<slot::kSkipRaw>(answerZeroWith);
  table.slot[slot::kGoto] = asMethod<slot::kGoto>(answerZeroWith);
  table.slot[slot::kAddField] = asMethod<slot::kAddField>(parentAddField);
  table.slot[slot::kSetFieldExtent] = asMethod<slot::kSetFieldExtent>(parentSetFieldExtent);
  table.slot[slot::kClose] = asMethod<slot::kClose>(parentClose);
  table.slot[slot::kCreate] = asMethod<slot::kCreate>(parentOpen);
  table.slot[slot::kOpen] = asMethod<slot::kOpen>(parentOpen);
  table.slot[slot::kInfo] = asMethod<slot::kInfo>(parentInfo);
  table.slot[slot::kOrderInfo] = asMethod<slot::kOrderInfo>(parentOrderInfo);
  table.slot[slot::kStructSize] = asMethod<slot::kStructSize>(parentStructSize);
  table.slot[slot::kError] = asMethod<slot::kError>(areaError);
  table.slot[slot::kExit] = asMethod<slot::kExit>(parentExit);
  return table;
}

}  // namespace

const MethodTable& parentMethods() {
  // Built on the first call; later calls return the same table.
  static const MethodTable table = makeParent();
  return table;
}

}  // namespace hostdb
