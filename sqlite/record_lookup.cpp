#include "sqlite/record_lookup.h"

#include <limits>

namespace sdfsql {

RecordLookup::RecordLookup(hostdb::Database& database, sdftable::Table& table) : placement_(database, table) {}

bool RecordLookup::locate(std::int64_t number) {
  // The driver numbers its records in 32 bits.
  if (number < 1 || number > std::numeric_limits<host::Int>::max()) return false;
  return placement_.goTo(number) != sdftable::RecordPlacement::Way::missing;
}

}  // namespace sdfsql
