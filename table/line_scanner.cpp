// Counting irregular lines, fast when there are none.
#include "table/line_scanner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace sdftable {

namespace format = sdf::format;

// Maps the file and tests the lines from `offset` in one pass. Only when that fails does it feed
// the same bytes to a LineScanner and count the lines with findings. A 0 therefore means either
// that no irregular line was found or that the file could not be opened, measured or mapped.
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
  // Nothing lies behind `offset`, which covers the empty file too: mmap refuses a length of 0.
  if (size == offset || size > SIZE_MAX) {
    ::close(file);
    return 0;
  }
  // Mapped from byte 0 because mmap takes only page-aligned offsets; `offset` is added to the
  // pointer instead. The mapping outlives the closed descriptor.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
  ::close(file);
  if (mapped == MAP_FAILED) return 0;
  const auto* bytes = static_cast<const unsigned char*>(mapped);
  const std::uint64_t room = (size - offset) / length;
  const std::uint64_t whole = std::min(room, lines);
  // Whole lines up to the limit, then nothing or the final 0x1A.
  const std::uint64_t end = offset + whole * length;
  // With 10 characters a line takes 12 bytes: 145 bytes from offset 0 give 12 whole lines and
  // `end` 144, regular only if byte 144 is the 0x1A. When `lines` is reached first, what follows
  // is not looked at. `bytes[end]` is read only when it is the last mapped byte.
  const bool clean = format::areWholeLines(bytes + offset, whole, length) &&
                     (whole == lines || end == size || (end + 1 == size && bytes[end] == format::kEndOfFile));
  std::uint64_t irregular = 0;
  if (!clean) {
    // Findings come in the order of their lines: a line is counted at its first.
    std::uint64_t seen = 0, lastCounted = 0;
    LineScanner scanner(
        characters, size - offset,
        [&](Finding&& finding) {
          if (finding.line != 0 && finding.line <= lines && finding.line != lastCounted) {
            lastCounted = finding.line;
            ++irregular;
          }
        },
        [&](std::uint64_t) { ++seen; });
    // Taken in blocks so that the scan stops soon after `lines` lines have ended, not at the end
    // of the file.
    for (std::uint64_t at = offset; at < size && seen < lines;) {
      const std::uint64_t step = std::min<std::uint64_t>(size - at, 64 * 1024);
      if (!scanner.take(bytes + at, static_cast<std::size_t>(step))) break;
      at += step;
    }
    // Reports a last line that has no line end; after a 0x1A it does nothing.
    if (seen < lines) scanner.finish();
  }
  ::munmap(mapped, size);
  return irregular;
}

std::string irregularityOf(std::string_view line, std::uint64_t characters) {
  const std::uint64_t length = characters + format::kLineEndBytes;
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  if (line.size() == length && format::areWholeLines(bytes, 1, length)) return {};
  std::string found;
  // The line's own size stands as the file size, so a 0x1A as its last byte has nothing after it
  // and is reported only when characters precede it.
  LineScanner scanner(
      characters, line.size(),
      [&](Finding&& finding) {
        if (finding.line == 0) return;  // about the file, not the line
        if (!found.empty()) found += "; ";
        found += finding.problem;
      },
      [](std::uint64_t) {});
  if (scanner.take(bytes, line.size())) scanner.finish();
  return found;
}

std::optional<EarlyEnd> earlyEndOfFile(const std::string& path, std::uint64_t from) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  struct stat status {};
  const bool known = ::fstat(file, &status) == 0;
  // A failed fstat gives size 0, so the loop never runs and the answer is none.
  const std::uint64_t size = known ? static_cast<std::uint64_t>(status.st_size) : 0;
  std::optional<EarlyEnd> found;
  std::vector<unsigned char> block(64 * 1024);
  // The file's last byte is no early end, so the search stops before it.
  for (std::uint64_t at = from; !found && at + 1 < size;) {
    // The loop condition keeps this at 1 or more. In a file of 293 bytes, a 0x1A at offset 146
    // gives {146, 146}.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - 1 - at));
    const ssize_t got = ::pread(file, block.data(), want, static_cast<off_t>(at));
    if (got <= 0) break;
    if (const void* eof = std::memchr(block.data(), format::kEndOfFile, static_cast<std::size_t>(got))) {
      const std::uint64_t offset = at +
                                   static_cast<std::uint64_t>(static_cast<const unsigned char*>(eof) - block.data());
      found = EarlyEnd{offset, size - offset - 1};
    }
    // Moves on by the bytes really read, so a short read skips nothing.
    at += static_cast<std::uint64_t>(got);
  }
  ::close(file);
  return found;
}

}  // namespace sdftable
