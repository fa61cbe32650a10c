// The line reader and the buffered writer. All record traffic between an
// area and its file passes through here.
#include "sdf/line_io.h"

#include <cstdint>
#include <cstring>

#include "driver/errors.h"
#include "sdf/line_format.h"

using namespace host;

namespace sdf {

namespace {

using format::allData;
using format::isData;
using format::kBlank;
using format::kCarriageReturn;
using format::kEndOfFile;
using format::kFirstColumn;
using format::kLineFeed;
using format::kNul;

// Copies the data bytes at `from` to `to`, at most `limit` of them: up to
// the first of 0x00, LF, CR and 0x1A. Answers the number copied. Words that
// are all data go across eight bytes at a time.
UInt copyDataRun(unsigned char* to, const unsigned char* from, UInt limit) {
  UInt n = 0;
  std::uint64_t eight;
  while (n + 8 <= limit) {
    std::memcpy(&eight, from + n, 8);
    if (!allData(eight)) break;
    std::memcpy(to + n, &eight, 8);
    n += 8;
  }
  // The last few bytes as the word that ends at the limit, when that word is all data.
  if (n < limit && limit >= 8 && n + 8 > limit) {
    std::memcpy(&eight, from + limit - 8, 8);
    if (allData(eight)) {
      std::memcpy(to + limit - 8, &eight, 8);
      return limit;
    }
  }
  while (n < limit && isData(from[n])) {
    to[n] = from[n];
    ++n;
  }
  return n;
}

// Copies `length` bytes, at least eight, and answers whether every one of
// them is a data byte (the test of allData, for all of them at once). When
// one is not, the columns are blanked again: the copy leaves nothing behind.
bool copyWholeData(unsigned char* to, const unsigned char* from, UInt length) {
  if (length < 8) return false;
  bool data;
  if (length >= 16) {
    // Sixteen bytes a step as one vector, the last step ending at the end.
    format::SixteenBytes below{};
    format::SixteenBytes chunk;
    for (UInt n = 0; n + 16 < length; n += 16) {
      std::memcpy(&chunk, from + n, 16);
      format::markBelowSureData(below, chunk);
      std::memcpy(to + n, &chunk, 16);
    }
    std::memcpy(&chunk, from + length - 16, 16);
    format::markBelowSureData(below, chunk);
    std::memcpy(to + length - 16, &chunk, 16);
    data = format::noLaneSet(below);
  } else {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + length - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + length - 8, &tail, 8);
    data = allData(head) && allData(tail);
  }
  if (data) return true;
  std::memset(to, kBlank, length);
  return false;
}

// Refills the input from the file. Answers false when the data has ended:
// no file, the end of the file, an input latched as failed, or a read that
// fails now (which latches the input and is raised).
bool refill(WorkArea* area, AreaExtension* io, AreaRecord* record) {
  io->ioPos = 0;
  io->ioFill = 0;
  if (!hasFile(area) || record == nullptr || record->inputFailed != 0) return false;
  Int got = HostFileRead(area->fileHandle, io->ioBuffer, io->ioCapacity);
  if (got < 0 || static_cast<UInt>(got) > io->ioCapacity) {
    // Not a count of delivered bytes: the read failed, and the data ends here.
    noteInputFailure(area, record);
    return false;
  }
  io->ioFill = static_cast<UInt>(got);
  if (got == 0) return false;
  if (conversionApplies(area)) HostConvertFromFile(io->ioBuffer, io->ioBuffer, io->ioFill);
  return true;
}

// Writes `count` bytes straight to the file, unless the area has no file or
// a write failed before. A failed or short write is raised once and stops
// all later writes of the area.
Int writeToFile(WorkArea* area, const unsigned char* bytes, UInt count) {
  AreaRecord* record = recordOf(area);
  if (!hasFile(area) || record == nullptr || record->writeFailed != 0) return 0;
  Int written = HostFileWrite(area->fileHandle, bytes, count);
  if (written >= 0 && static_cast<UInt>(written) == count) return 0;
  record->writeFailed = 1;
  return raiseDataError(area, code::kWriteFailed);
}

// Passes over the rest of a line: the excess of a long line and whatever
// stands between a CR and the next LF are not data of the record, up to and
// including the LF; a 0x1A (the end of the data) is never consumed, and the
// end of the file ends the rest too. With `oneBlock`, at most one further
// block is read for it: answers false when the rest goes on beyond that
// block, with the input used up where it stopped.
bool skipRestOfLine(WorkArea* area, AreaExtension* io, AreaRecord* record, bool oneBlock) {
  bool refilled = false;
  for (;;) {
    if (io->ioPos == io->ioFill) {
      if (oneBlock && refilled) return false;
      refilled = true;
      if (!refill(area, io, record)) return true;
    }
    unsigned char byte = io->ioBuffer[io->ioPos];
    if (byte == kEndOfFile) return true;
    ++io->ioPos;
    if (byte == kLineFeed) return true;
  }
}

// Sends the first `count` bytes of the buffer, converted when the test passes.
Int sendBuffer(WorkArea* area, AreaExtension* io, UInt count) {
  if (conversionApplies(area)) HostConvertToFile(io->ioBuffer, io->ioBuffer, count);
  return writeToFile(area, io->ioBuffer, count);
}

// The column scan and the rest step proper.
void scanColumns(WorkArea* area, AreaExtension* io, AreaRecord* state, unsigned char* record, const UInt limit) {
  UInt column = kFirstColumn;
  for (;;) {
    if (io->ioPos == io->ioFill && !refill(area, io, state)) {
      // The data ends. Before the line's first character that is the end of
      // the file; within a line, the line read so far is still a record.
      if (column == kFirstColumn) area->eofFlag = 1;
      break;
    }
    const unsigned char* input = io->ioBuffer;
    unsigned char byte = input[io->ioPos];
    if (byte == kNul) {
      // NUL takes no column: the characters behind it close up.
      ++io->ioPos;
      continue;
    }
    // LF ends the line; CR ends its data (the rest step takes it and what
    // follows up to the LF). Neither is consumed here.
    if (byte == kLineFeed || byte == kCarriageReturn) break;
    if (byte == kEndOfFile) {
      // 0x1A ends the data: before the first character it is the end of the
      // file, after some it ends the line. It is never consumed, so every
      // later read meets it again until a seek moves the input.
      if (column == kFirstColumn) area->eofFlag = 1;
      break;
    }
    // A layout with no column left (no stored field) reads every line as empty.
    if (column >= limit) break;
    // A run of data bytes, as far as the buffer, the line and the record allow.
    const UInt room = limit - column;
    const UInt available = io->ioFill - io->ioPos;
    const UInt run = copyDataRun(record + column, input + io->ioPos, room < available ? room : available);
    column += run;
    if (column < limit) {
      io->ioPos += run;
      continue;
    }
    // The record is full: the byte that filled the last column stays for the
    // rest step, with the excess of a long line behind it.
    io->ioPos += run - 1;
    break;
  }

  // The rest of the line, up to and including its LF; never a 0x1A. Left
  // out when the data ended before the line (eofFlag): the input then stays
  // where the scan stopped.
  if (area->eofFlag == 0) {
    // The usual rests, a whole line's last data byte then CR LF, or CR LF, in one step.
    const unsigned char* rest = io->ioBuffer + io->ioPos;
    const UInt left = io->ioFill - io->ioPos;
    if (left >= 3 && rest[1] == kCarriageReturn && rest[2] == kLineFeed && rest[0] != kEndOfFile &&
        rest[0] != kLineFeed) {
      io->ioPos += 3;
      return;
    }
    if (left >= format::kLineEndBytes && format::isLineEnd(rest)) {
      io->ioPos += format::kLineEndBytes;
      return;
    }
    // Beyond one further block the rest waits until a sequential read needs
    // the input there: a move by number drops it unread.
    if (!skipRestOfLine(area, io, state, true)) state->restToSkip = 1;
  }
}

// The column scan and the rest step of SdfReadLine, for every line; the
// record is blank. `limit` is the record length: columns below it hold data.
// The rest of the line before, when it was left in front of the input, is
// passed over first. Answers 0, or the Error method's answer when a read
// failed: the record is then the end of the data, blank with eofFlag 1.
[[gnu::noinline]] Int scanLine(WorkArea* area, AreaExtension* io, unsigned char* record, const UInt limit) {
  AreaRecord* state = recordOf(area);
  // A failure is raised once, when the input fails: a read that began
  // without one and ends with one met it.
  const bool failedBefore = state != nullptr && state->inputFailed != 0;
  if (state != nullptr && state->restToSkip != 0) {
    state->restToSkip = 0;
    skipRestOfLine(area, io, state, false);
  }
  scanColumns(area, io, state, record, limit);
  if (state == nullptr || failedBefore || state->inputFailed == 0) return 0;
  blankRecord(area);
  area->eofFlag = 1;
  return state->failedAnswer;
}

// SdfReadLine once the record is blank. The usual line, whole in the buffer
// (its columns of data bytes, then CR LF), is taken as the scan and the rest
// step would take it; every other line goes through them. Everything is
// read again from the area after the fill, so that the usual line needs no
// registers kept across a call.
Int readBlankedLine(WorkArea* area) {
  AreaExtension* io = extensionOf(area);
  unsigned char* record = area->recordBuffer;
  const UInt columns = format::dataColumns(area->recordLength);
  const std::uint64_t length = std::uint64_t{columns} + format::kLineEndBytes;
  if (area->eofFlag == 0 && io->ioFill - io->ioPos >= length) {
    const unsigned char* line = io->ioBuffer + io->ioPos;
    if (format::isLineEnd(line + columns) && copyWholeData(record + kFirstColumn, line, columns)) {
      io->ioPos += static_cast<UInt>(length);
      area->recordLoaded = 1;
      return 0;
    }
  }
  Int answer = scanLine(area, io, record, area->recordLength);
  area->recordLoaded = 1;
  return answer;
}

}  // namespace

void noteInputFailure(WorkArea* area, AreaRecord* record) {
  if (record->inputFailed != 0) return;
  record->inputFailed = 1;
  record->failedAnswer = raiseDataError(area, code::kReadFailed);
}

void seekInput(WorkArea* area, FileOffset offset) {
  AreaExtension* io = extensionOf(area);
  io->ioPos = 0;
  io->ioFill = 0;
  AreaRecord* record = recordOf(area);
  bool failed = HostFileSeek(area->fileHandle, offset, kSeekFromStart) == -1 && hasFile(area);
  if (record == nullptr) return;
  record->restToSkip = 0;
  if (failed) {
    noteInputFailure(area, record);
  } else {
    record->inputFailed = 0;
  }
}

bool conversionApplies(WorkArea* area) { return area->nativeCharset == 0 && HostConversionActive(1, 0, 0) != 0; }

void blankRecord(WorkArea* area) { HostFill(area->recordBuffer, kBlank, area->recordLength); }

Int SdfReadLine(WorkArea* area) {
  blankRecord(area);
  return readBlankedLine(area);
}

Int SdfWriteBytes(WorkArea* area, const unsigned char* bytes, UInt count) {
  AreaExtension* io = extensionOf(area);
  Int answer = 0;
  while (count > 0) {
    if (io->ioPos == io->ioCapacity) {
      Int sent = sendBuffer(area, io, io->ioCapacity);
      if (sent != 0) answer = sent;
      io->ioPos = 0;
    }
    UInt take = io->ioCapacity - io->ioPos;
    if (take > count) take = count;
    std::memcpy(io->ioBuffer + io->ioPos, bytes, take);
    io->ioPos += take;
    bytes += take;
    count -= take;
  }
  return answer;
}

Int finishOutput(WorkArea* area) {
  AreaExtension* io = extensionOf(area);
  Int answer = 0;
  if (io->ioPos != 0) answer = sendBuffer(area, io, io->ioPos);
  static const unsigned char endOfFile = kEndOfFile;
  Int marked = writeToFile(area, &endOfFile, 1);
  return answer != 0 ? answer : marked;
}

}  // namespace sdf
