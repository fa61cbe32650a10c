#include "sqlite/record_lookup.h"

#include <limits>

namespace sdfsql {

RecordLookup::RecordLookup(hostdb::Table& table) : table_(table), locator_(table), count_(table.reccount()) {}

bool RecordLookup::locate(std::int64_t number) {
  if (number < 1 || number > std::numeric_limits<std::int32_t>::max()) return false;
  if (number <= count_) {
    return locator_.goTo(static_cast<std::int32_t>(number)) != hostdb::RecordLocator::Way::missing;
  }
  std::int64_t at = 1;
  if (count_ > 0) {
    if (locator_.goTo(static_cast<std::int32_t>(count_)) == hostdb::RecordLocator::Way::missing) return false;
    at = count_;
  } else {
    table_.goTop();
    if (table_.eof()) return false;
  }
  for (; at < number; ++at) {
    table_.skip(1);
    if (table_.eof()) return false;
  }
  return true;
}

}  // namespace sdfsql
