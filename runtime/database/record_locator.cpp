// The check of a record's place and the reading from the top.
#include "runtime/database/record_locator.h"

#include <stdexcept>
#include <string>

#include "sdf/line_format.h"

namespace hostdb {

RecordLocator::RecordLocator(Table& table)
    : table_(table),
      file_(table.fullPath(), std::ios::binary),
      lineLength_(sdf::format::lineLength(table.area()->recordLength)),
      bytes_(static_cast<std::size_t>(lineLength_ + 1)) {}

bool RecordLocator::placeIsRight(std::int32_t number) {
  if (!file_.is_open()) return false;
  const std::uint64_t offset = static_cast<std::uint64_t>(number - 1) * lineLength_;
  const std::uint64_t before = offset == 0 ? 0 : 1;  // the byte that ends the line before
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(offset - before));
  file_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(lineLength_ + before));
  if (static_cast<std::uint64_t>(file_.gcount()) != lineLength_ + before) return false;
  if (before != 0 && bytes_[0] != sdf::format::kLineFeed) return false;
  return sdf::format::isWholeLine(bytes_.data() + before, lineLength_);
}

RecordLocator::Way RecordLocator::goTo(std::int32_t number) {
  const std::int32_t count = table_.reccount();
  if (number < 1 || number > count) {
    throw std::out_of_range("record " + std::to_string(number) + " is outside 1 to " + std::to_string(count));
  }
  host::ValueRecord value{};
  if (placeIsRight(number) || table_.layout().empty()) {
    table_.goTo(number);
    if (!table_.layout().empty()) table_.getValue(0, value);  // the line is read now, as a scan leaves it
    return Way::byOffset;
  }
  scanned_ = true;
  // A value request loads record 1, so that the +1 steps read lines 2, 3, ...
  table_.goTo(1);
  table_.getValue(0, value);
  for (std::int32_t at = 1; at < number; ++at) {
    table_.skip(1);
    if (table_.eof()) return Way::missing;
  }
  return Way::byScan;
}

}  // namespace hostdb
