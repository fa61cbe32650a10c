// The progress line.
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace sdfcli {

// The terminal is asked about last, only when progress is enabled and the work large enough.
Progress::Progress(bool enabled, std::uint64_t workBytes)
    : shown_(enabled && workBytes >= kProgressFromBytes && ::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
  // Goes back to column one and erases the line, so what is printed next meets no leftover text.
  if (shown_) std::fputs("\r\033[K", stderr);
}

void Progress::show(std::uint64_t records, double fraction) {
  auto now = std::chrono::steady_clock::now();
  // last_ begins at start_, so a run under 200 ms draws nothing.
  if (now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stderr, "\r\033[Ksdf: %llu records, %.0f%%, %.0f records/s", static_cast<unsigned long long>(records),
               fraction * 100, seconds > 0 ? records / seconds : 0.0);
}

}  // namespace sdfcli
