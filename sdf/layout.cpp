// The record layout: announcing the fields and adding them, which fixes each
// field's start column and the record length.
#include "driver/area.h"
#include "driver/area_records.h"
#include "sdf/line_format.h"

using namespace host;
using namespace sdf;

namespace {

inline constexpr Word kDateWidth = 8;
inline constexpr Word kLogicalWidth = 1;
// The longest record whose line, recordLength + 1 bytes, is still a 32-bit number.
inline constexpr UInt kLongestRecord = 0xFFFFFFFEu;
static_assert(format::lineLength(kLongestRecord) == 0xFFFFFFFFu);

}  // namespace

extern "C" {

// The record of the area keeps the announced count, against which AddField
// checks the index it records at; without that record there is no layout.
Int HOST_CALL SdfSetFieldExtent(WorkArea* area, UInt count) {
  if (directionOf(area) != Direction::none) return -1;
  Int parent = callParent<slot::kSetFieldExtent>(area, count);
  if (parent != 0) return parent;
  if (area->fieldOffsets != nullptr) HostFree(area->fieldOffsets);
  area->fieldOffsets = allocateFieldOffsets(count);
  area->recordLength = static_cast<UInt>(format::recordLengthFor(0));
  AreaRecord* record = area->fieldOffsets != nullptr ? makeRecordOf(area) : recordOf(area);
  if (record != nullptr) record->announced = area->fieldOffsets != nullptr ? count : 0;
  if (area->fieldOffsets != nullptr && record != nullptr) return 0;
  if (area->fieldOffsets != nullptr) {
    HostFree(area->fieldOffsets);
    area->fieldOffsets = nullptr;
  }
  return -1;
}

// The start column and the width are recorded before the parent is asked,
// and stay when it refuses.
Int HOST_CALL SdfAddField(WorkArea* area, FieldDescriptor* field) {
  if (field->type == type::kNotStored) return 0;
  if (directionOf(area) != Direction::none) return -1;
  const AreaRecord* record = recordOf(area);
  const UInt announced = record != nullptr && area->fieldOffsets != nullptr ? record->announced : 0;
  if (area->fieldCount >= announced) return -1;
  Word width = field->type == type::kDate ? kDateWidth : field->type == type::kLogical ? kLogicalWidth : field->width;
  // Compared as room left, so that no width word, however wide, can wrap.
  if (width > kLongestRecord - area->recordLength) return -1;
  area->fieldOffsets[area->fieldCount] = area->recordLength;
  field->width = width;
  area->recordLength += static_cast<UInt>(width);
  return callParent<slot::kAddField>(area, field);
}

}  // extern "C"
