// The module-wide table of area records, and the field-offset array.
#include "driver/area_records.h"

#include <cstdint>
#include <cstring>

#include "host/services.h"

using namespace host;

namespace sdf {

namespace {

// The table grows by doubling; a closed area's entry is free for the next.
struct Records {
  AreaRecord* entries;  // HostAlloc block of `capacity` entries, or null
  UInt capacity;
  AreaRecord* last;  // the entry found last: the next call is most often on the same area
};
Records records{};

AreaRecord* find(const WorkArea* area) {
  if (records.last != nullptr && records.last->area == area) return records.last;
  for (UInt i = 0; i < records.capacity; ++i) {
    if (records.entries[i].area == area) return records.last = &records.entries[i];
  }
  return nullptr;
}

bool grow() {
  constexpr UInt kMostEntries = 0xFFFFFFFFu / sizeof(AreaRecord) / 2;
  if (records.capacity > kMostEntries) return false;
  const UInt capacity = records.capacity == 0 ? 1 : records.capacity * 2;
  auto* entries = static_cast<AreaRecord*>(HostAlloc(capacity * static_cast<UInt>(sizeof(AreaRecord))));
  if (entries == nullptr) return false;
  for (UInt i = 0; i < capacity; ++i) entries[i] = i < records.capacity ? records.entries[i] : AreaRecord{};
  if (records.entries != nullptr) HostFree(records.entries);
  records.entries = entries;
  records.capacity = capacity;
  records.last = nullptr;
  return true;
}

}  // namespace

AreaRecord* recordOf(WorkArea* area) { return find(area); }

AreaRecord* makeRecordOf(WorkArea* area) {
  if (AreaRecord* found = find(area)) return found;
  AreaRecord* free = find(nullptr);
  if (free == nullptr) {
    if (!grow()) return nullptr;
    free = find(nullptr);
  }
  *free = AreaRecord{};
  free->area = area;
  return records.last = free;
}

void dropRecordOf(WorkArea* area) {
  AreaRecord* found = find(area);
  if (found == nullptr) return;
  *found = AreaRecord{};
  records.last = nullptr;
  for (UInt i = 0; i < records.capacity; ++i) {
    if (records.entries[i].area != nullptr) return;
  }
  releaseRecords();  // the last record gone: the table goes with it
}

void releaseRecords() {
  if (records.entries != nullptr) HostFree(records.entries);
  records = Records{};
}

UInt* allocateFieldOffsets(UInt count) {
  constexpr std::uint64_t kMostBytes = 0xFFFFFFFFu;
  std::uint64_t bytes = std::uint64_t{count} * sizeof(UInt);
  if (bytes > kMostBytes) return nullptr;
  auto* offsets = static_cast<UInt*>(HostAlloc(static_cast<UInt>(bytes)));
  if (offsets == nullptr) return nullptr;
  for (UInt i = 0; i < count; ++i) offsets[i] = 0;
  return offsets;
}

}  // namespace sdf
