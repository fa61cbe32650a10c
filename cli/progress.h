// The progress line on a terminal's standard error for long runs.
#pragma once

#include <chrono>
#include <cstdint>

namespace sdfcli {

inline constexpr std::uint64_t kProgressFromBytes = 8 * 1024 * 1024;

class Progress {
 public:
  // Shows progress only when `enabled`, standard error is a terminal and the
  // work is at least kProgressFromBytes.
  Progress(bool enabled, std::uint64_t workBytes);
  ~Progress();
  // `fraction` of the work done after `records` records.
  void update(std::uint64_t records, double fraction) {
    if (shown_ && (records & 4095) == 0) show(records, fraction);
  }
  // The same after a batch of records that ends at `records`.
  void updateAfter(std::uint64_t batchRecords, std::uint64_t records, double fraction) {
    if (shown_ && ((records - batchRecords) >> 12) != (records >> 12)) show(records, fraction);
  }

 private:
  void show(std::uint64_t records, double fraction);
  bool shown_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace sdfcli
