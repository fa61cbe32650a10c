// The SDF line format, shared by the driver's reader and writer, the host's
// character-set tables and the command's tools. Header-only, so that using
// it ties nothing to the module's code.
//
// A record on disk is one line: the record buffer's columns 1 to
// recordLength - 1 (column 0 is a lead byte that never reaches the file),
// then CR LF. A file the driver wrote ends with one 0x1A byte after the last
// line: N records make N × (recordLength + 1) + 1 bytes, so an export of no
// records is the lone 0x1A, one byte, which reads back as no records. Four
// bytes are not data wherever they stand: NUL takes no column, CR and LF end
// a line, 0x1A ends the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sdf::format {

inline constexpr unsigned char kNul = 0x00;             // read through: takes no column
inline constexpr unsigned char kLineFeed = 0x0A;        // ends a line
inline constexpr unsigned char kCarriageReturn = 0x0D;  // ends a line's data; the LF after it belongs to it
inline constexpr unsigned char kEndOfFile = 0x1A;       // Ctrl-Z: ends the data
inline constexpr unsigned char kBlank = 0x20;           // fills a column that no data reached

// The bytes that are not data, in the order above. A character set that the
// driver converts through must leave each of them where it is.
inline constexpr unsigned char kNotData[] = {kNul, kLineFeed, kCarriageReturn, kEndOfFile};

inline constexpr std::uint32_t kFirstColumn = 1;   // the column of a line's first byte
inline constexpr std::uint32_t kLineEndBytes = 2;  // CR LF

// True for a byte that a line's columns may hold.
constexpr bool isData(unsigned char byte) {
  return byte != kNul && byte != kLineFeed && byte != kCarriageReturn && byte != kEndOfFile;
}

// Every byte that is not data is below this one, so a byte at or above it
// is data; below it (TAB, say) a byte may still be data and needs isData.
inline constexpr unsigned char kLowestSureData = 0x1B;

// True when none of the eight bytes of `eight` is below kLowestSureData: then all
// of them are data. False means that one of them may not be.
constexpr bool allData(std::uint64_t eight) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  return ((eight - kOnes * kLowestSureData) & ~eight & (kOnes * 0x80)) == 0;
}

// Sixteen bytes as one vector (GCC and clang vector extension).
using SixteenBytes = unsigned char __attribute__((vector_size(16)));

// Sets every lane of `lanes` whose byte among the sixteen at `bytes` is
// below kLowestSureData (0xFF), leaving the others as they were. Vectors pass by
// reference: the 32-bit ABI has no vector return without SSE.
inline void markBelowSureData(SixteenBytes& lanes, const SixteenBytes& chunk) {
  lanes |= reinterpret_cast<SixteenBytes>(chunk < kLowestSureData);
}

// True when no lane of `lanes` is set.
inline bool noLaneSet(const SixteenBytes& lanes) {
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, 16);
  return (halves[0] | halves[1]) == 0;
}

// True when each of the `count` bytes at `bytes` is data, looked at eight at
// a time, byte by byte only in a word that may hold a byte that is not.
inline bool holdsOnlyDataByWords(const unsigned char* bytes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, bytes + i, 8);
    if (allData(eight)) continue;
    for (std::size_t k = i; k < i + 8; ++k) {
      if (!isData(bytes[k])) return false;
    }
  }
  for (; i < count; ++i) {
    if (!isData(bytes[i])) return false;
  }
  return true;
}

// True when each of the `count` bytes at `bytes` is data: sixteen at a time
// where there are sixteen, the last sixteen overlapping those before; only
// when a lane may hold a byte that is not data are the bytes looked at again.
inline bool holdsOnlyData(const unsigned char* bytes, std::size_t count) {
  if (count < 16) return holdsOnlyDataByWords(bytes, count);
  SixteenBytes lanes{};
  SixteenBytes chunk;
  for (std::size_t i = 0; i + 16 <= count; i += 16) {
    std::memcpy(&chunk, bytes + i, 16);
    markBelowSureData(lanes, chunk);
  }
  std::memcpy(&chunk, bytes + count - 16, 16);
  markBelowSureData(lanes, chunk);
  return noLaneSet(lanes) || holdsOnlyDataByWords(bytes, count);
}

// The number of bytes below kLowestSureData among `size` bytes at `bytes`.
inline std::uint64_t countBelowSureData(const unsigned char* bytes, std::uint64_t size) {
  std::uint64_t total = 0;
  std::uint64_t n = 0;
  while (n + 16 <= size) {
    // At most 255 steps before a lane could wrap.
    SixteenBytes lanes{};
    for (int step = 0; step < 255 && n + 16 <= size; ++step, n += 16) {
      SixteenBytes chunk;
      std::memcpy(&chunk, bytes + n, 16);
      lanes -= reinterpret_cast<SixteenBytes>(chunk < kLowestSureData);  // a set lane is 0xFF: minus one adds one
    }
    for (int lane = 0; lane < 16; ++lane) total += lanes[lane];
  }
  for (; n < size; ++n) total += bytes[n] < kLowestSureData;
  return total;
}

// The bytes of one line of a layout whose record buffer is `recordLength`
// bytes long: its recordLength - 1 columns and CR LF.
constexpr std::uint64_t lineLength(std::uint32_t recordLength) { return static_cast<std::uint64_t>(recordLength) + 1; }

// The record length of a layout whose fields' widths add up to `widths`:
// the lead column and the fields' columns.
constexpr std::uint64_t recordLengthFor(std::uint64_t widths) { return widths + 1; }

// The columns a line holds: recordLength - 1, none for an empty layout.
constexpr std::uint32_t dataColumns(std::uint32_t recordLength) {
  return recordLength > kFirstColumn ? recordLength - kFirstColumn : 0;
}

// True when `end` holds the line end CR LF.
inline bool isLineEnd(const unsigned char* end) { return end[0] == kCarriageReturn && end[1] == kLineFeed; }

// True when the `length` bytes at `line` are a whole line of the layout's
// `length` - 2 columns: data bytes only, then CR LF. On such lines reading on
// and going by record number meet the same records.
inline bool isWholeLine(const unsigned char* line, std::uint64_t length) {
  if (length < kLineEndBytes || !isLineEnd(line + length - kLineEndBytes)) return false;
  for (std::uint64_t n = 0; n + kLineEndBytes < length; ++n) {
    if (!isData(line[n])) return false;
  }
  return true;
}

// True when each of the `lines` lines of `length` bytes at `bytes` is a
// whole line: the line ends first, then one vector count of the bytes below
// kLowestSureData; only when that finds more than the line ends (a TAB, say) is
// each line looked at byte by byte.
inline bool areWholeLines(const unsigned char* bytes, std::uint64_t lines, std::uint64_t length) {
  if (length < kLineEndBytes) return lines == 0;
  for (std::uint64_t i = 0; i < lines; ++i) {
    if (!isLineEnd(bytes + i * length + length - kLineEndBytes)) return false;
  }
  if (countBelowSureData(bytes, lines * length) == kLineEndBytes * lines) return true;
  for (std::uint64_t i = 0; i < lines; ++i) {
    if (!isWholeLine(bytes + i * length, length)) return false;
  }
  return true;
}

}  // namespace sdf::format
