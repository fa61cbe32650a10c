/*
 * Positions a table on a record by number. The constructor opens the file on a descriptor of its
 * own and notes its size once; later growth is not seen. For each lookup, locate has lineStartsAt
 * probe the bytes around the computed offset, then either moves the table there directly or skips
 * forward from record 1.
 */
#include "sqlite/record_locator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sdf/line_format.h"

namespace sdfsql {

void goToRecord(hostdb::Table& table, host::Int number) {
  table.goTo(number);
  if (table.area()->recordLoaded == 0) {
    host::ValueRecord value{};
    table.getValue(0, value);
  }
}

RecordLocator::RecordLocator(const std::string& path, std::uint64_t lineLength) : lineLength_(lineLength) {
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  // Leaving here keeps size_ at 0, so lineStartsAt answers false and locate scans.
  if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) return;
  size_ = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t rest = size_ % lineLength_;
  unsigned char last = 0;
  // With lines of 12 bytes, a size of 36 qualifies; 37 does only if the last byte is the end mark.
  wholeLines_ = rest == 0 || (rest == 1 && ::pread(descriptor_, &last, 1, static_cast<off_t>(size_ - 1)) == 1 &&
                              last == sdf::format::kEndOfFile);
}

RecordLocator::~RecordLocator() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool RecordLocator::lineStartsAt(std::int64_t number) const {
  if (descriptor_ < 0 || number < 1) return false;
  // Record 3 with lines of 12 bytes starts at 24: CR LF must stand at 34 and 35, and LF at 23.
  const std::uint64_t offset = static_cast<std::uint64_t>(number - 1) * lineLength_;
  if (offset + lineLength_ > size_) return false;
  unsigned char end[2] = {0, 0};
  if (::pread(descriptor_, end, 2, static_cast<off_t>(offset + lineLength_ - 2)) != 2 ||
      end[0] != sdf::format::kCarriageReturn || end[1] != sdf::format::kLineFeed) {
    return false;
  }
  if (offset == 0) return true;
  unsigned char before = 0;
  return ::pread(descriptor_, &before, 1, static_cast<off_t>(offset - 1)) == 1 && before == sdf::format::kLineFeed;
}

bool RecordLocator::locate(hostdb::Table& table, std::int64_t number) {
  const std::int64_t count = table.reccount();
  if (number < 1 || (wholeLines_ && number > count)) return false;
  if (lineStartsAt(number)) {
    goToRecord(table, static_cast<host::Int>(number));
    return !table.eof();
  }
  scanned_ = true;
  goToRecord(table, 1);
  for (std::int64_t at = 1; at < number && !table.eof(); ++at) table.skip(1);
  return !table.eof();
}

}  // namespace sdfsql
