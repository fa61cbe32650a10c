// Counting irregular lines, fast when there are none.
#include "cli/line_scanner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>

namespace sdfcli {

using namespace sdftable;

namespace format = sdf::format;

// Counts the lines with at least one finding among the first `lines` lines after `offset`. The
// file is mapped whole, and one pass over equal-length lines settles the regular case; only when
// that fails does a LineScanner go through the bytes and collect findings. The answer is also 0
// when the file cannot be opened or mapped, or ends before `offset`.
std::uint64_t countIrregularLines(const std::string& path, std::uint64_t offset, std::uint64_t lines,
                                  std::uint64_t characters) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  struct stat status {};
  if (::fstat(file, &status) != 0 || static_cast<std::uint64_t>(status.st_size) < offset) {
    ::close(file);
    return 0;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t length = characters + format::kLineEndBytes;
  // mmap refuses a length of 0, and nothing after the offset means no lines to count.
  if (size == offset || size > SIZE_MAX) {
    ::close(file);
    return 0;
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
  ::close(file);
  if (mapped == MAP_FAILED) return 0;
  const auto* bytes = static_cast<const unsigned char*>(mapped);
  // With size 100, offset 10 and length 22, `room` is 4 and `end` at most 98.
  const std::uint64_t room = (size - offset) / length;
  const std::uint64_t whole = std::min(room, lines);
  // Whole lines up to the limit, then nothing or the final 0x1A.
  const std::uint64_t end = offset + whole * length;
  const bool clean = format::areWholeLines(bytes + offset, whole, length) &&
                     (whole == lines || end == size || (end + 1 == size && bytes[end] == format::kEndOfFile));
  std::uint64_t irregular = 0;
  if (!clean) {
    std::vector<Finding> findings;
    std::uint64_t seen = 0;
    LineScanner scanner(characters, size - offset, findings, [&](std::uint64_t) { ++seen; });
    for (std::uint64_t at = offset; at < size && seen < lines;) {
      const std::uint64_t step = std::min<std::uint64_t>(size - at, 64 * 1024);
      if (!scanner.take(bytes + at, static_cast<std::size_t>(step))) break;
      at += step;
    }
    // When the limit was reached first, the file's end is not judged.
    if (seen < lines) scanner.finish();
    std::set<std::uint64_t> lineNumbers;
    for (const Finding& finding : findings) {
      // The last 64 KiB step can run past the limit, so later lines are dropped here; the set
      // counts a line with several findings once.
      if (finding.line != 0 && finding.line <= lines) lineNumbers.insert(finding.line);
    }
    irregular = lineNumbers.size();
  }
  ::munmap(mapped, size);
  return irregular;
}

}  // namespace sdfcli
