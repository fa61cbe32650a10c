#include "sqlite/record_lookup.h"

#include <filesystem>
#include <fstream>
#include <limits>

#include "sdf/line_format.h"

namespace sdfsql {

namespace {

bool sizeIsWholeLines(const std::string& path, std::uint64_t lineLength) {
  std::error_code failed;
  const std::uint64_t size = std::filesystem::file_size(path, failed);
  if (failed) return false;
  const std::uint64_t rest = size % lineLength;
  if (rest == 0) return true;
  if (rest != 1) return false;
  std::ifstream file(path, std::ios::binary);
  char last = 0;
  file.seekg(static_cast<std::streamoff>(size - 1));
  return file.get(last) && static_cast<unsigned char>(last) == sdf::format::kEndOfFile;
}

}  // namespace

void goToFirstRecord(hostdb::Table& table) {
  table.goTop();
  if (table.area()->recordLoaded == 0) {
    host::ValueRecord value{};
    table.getValue(0, value);
  }
}

RecordLookup::RecordLookup(hostdb::Table& table)
    : table_(table),
      locator_(table),
      wholeLines_(sizeIsWholeLines(table.fullPath(), sdf::format::lineLength(table.area()->recordLength))) {}

bool RecordLookup::locate(std::int64_t number) {
  const std::int64_t count = table_.reccount();
  if (number < 1 || number > std::numeric_limits<std::int32_t>::max()) return false;
  if (number <= count) {
    return locator_.goTo(static_cast<std::int32_t>(number)) != hostdb::RecordLocator::Way::missing;
  }
  if (wholeLines_) return false;
  std::int64_t at = 1;
  if (count > 0) {
    if (locator_.goTo(static_cast<std::int32_t>(count)) == hostdb::RecordLocator::Way::missing) return false;
    at = count;
  } else {
    goToFirstRecord(table_);
    if (table_.eof()) return false;
  }
  for (; at < number; ++at) {
    table_.skip(1);
    if (table_.eof()) return false;
  }
  return true;
}

}  // namespace sdfsql
