// The check of a record's place and the reading from the top.
#include "runtime/database/record_locator.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "sdf/line_format.h"

namespace hostdb {

namespace {
constexpr std::uint64_t kBlockBytes = 256 * 1024;  // lines read at once for the test from the top
}  // namespace

RecordLocator::RecordLocator(Table& table)
    : table_(table),
      file_(table.fullPath(), std::ios::binary),
      lineLength_(sdf::format::lineLength(table.area()->recordLength)),
      bytes_(static_cast<std::size_t>(std::max(lineLength_, kBlockBytes / lineLength_ * lineLength_))) {}

bool RecordLocator::placeIsRight(std::int32_t number) {
  if (!file_.is_open()) return false;
  const std::uint64_t wanted = static_cast<std::uint64_t>(number);  // the lines from the top to the record's
  const std::uint64_t blockLines = bytes_.size() / lineLength_;
  while (wholeFromTop_ < wanted) {
    const std::uint64_t lines = std::min(blockLines, wanted - wholeFromTop_);
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(wholeFromTop_ * lineLength_));
    file_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(lines * lineLength_));
    if (static_cast<std::uint64_t>(file_.gcount()) != lines * lineLength_) return false;
    if (!areWholeLines(bytes_.data(), lines, lineLength_)) return false;
    wholeFromTop_ += lines;
  }
  return true;
}

RecordLocator::Way RecordLocator::goTo(std::int32_t number) {
  const std::int32_t count = table_.reccount();
  if (number < 1 || number > count) {
    throw std::out_of_range("record " + std::to_string(number) + " is outside 1 to " + std::to_string(count));
  }
  // A move by number leaves the record's line read (Table::goTo), so the +1
  // steps of a scan read lines 2, 3, ...
  if (placeIsRight(number)) {
    table_.goTo(number);
    return Way::byOffset;
  }
  scanned_ = true;
  table_.goTo(1);
  const ServiceScope held = table_.hold();  // the lock once for the whole scan
  for (std::int32_t at = 1; at < number; ++at) {
    table_.skip(1);
    if (table_.eof()) return Way::missing;
  }
  return Way::byScan;
}

}  // namespace hostdb
