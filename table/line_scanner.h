// The line scanner: which lines of an SDF file do not read as the format
// intends, from the bytes alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdf/line_format.h"
#include "table/errors.h"
#include "table/names.h"

namespace sdftable {

// A 0x1A that ends the data with bytes still after it.
struct EarlyEnd {
  std::uint64_t offset = 0;  // of the 0x1A, from 0
  std::uint64_t after = 0;   // bytes after it
  // "146 bytes after the 0x1A at byte 147 are never read"
  std::string describe() const {
    return std::to_string(after) + " bytes after the 0x1A at byte " + std::to_string(offset + 1) + " are never read";
  }
};

// The first 0x1A at or after byte `from` of the file at `path` that is not
// the file's last byte; none when there is no such byte or the file cannot
// be read.
std::optional<EarlyEnd> earlyEndOfFile(const std::string& path, std::uint64_t from);

// What a scan found: about a line, a field text of a line, or the file.
struct Finding {
  std::uint64_t line = 0;  // counted from 1; 0 for the file as a whole
  std::string field;       // the field's name, for a field text
  std::string text;        // the field text as it stands, in UTF-8, for a field text
  std::string problem;

  std::string describe() const {
    std::string where = line == 0 ? "" : "line " + std::to_string(line);
    if (!field.empty()) where += ", field " + field + ": " + quotedValue(text) + " " + problem;
    else where += (where.empty() ? "" : ": ") + problem;
    return where;
  }
};

// Where a scan's findings go, one at a time, as they are found.
using FindingSink = std::function<void(Finding&&)>;

// The line scanner of `check`, `read` and the SQL module: the file's bytes in, in any
// pieces, and the findings about its lines out, as the driver's reader
// takes the bytes. Gives each finding to `found` as soon as it is made,
// and calls `lineEnded` with the number of each line as it ends, after the
// line's findings, so that the caller can look at that line's record.
class LineScanner {
 public:
  LineScanner(std::uint64_t characters, std::uint64_t fileSize, FindingSink found,
              std::function<void(std::uint64_t line)> lineEnded)
      : characters_(characters), fileSize_(fileSize), findings_(std::move(found)), lineEnded_(std::move(lineEnded)) {}

  // Takes the next `size` bytes; answers false once the data has ended (a
  // 0x1A), after which no byte is looked at.
  bool take(const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size && !stopped_; ++i, ++offset_) takeByte(bytes[i]);
    return !stopped_;
  }
  // The end of the file's bytes.
  void finish() {
    if (stopped_) return;
    if (pendingCr_) endLine("CR alone as line end");
    if (scan_.characters > 0) endLine("no line end at the end of the file");
  }
  std::uint64_t lines() const { return lines_; }
  std::uint64_t offset() const { return offset_; }

 private:
  // One line as the bytes have it.
  struct Line {
    std::uint64_t characters = 0;  // bytes before the line end, NUL bytes included
    std::uint64_t nuls = 0;
    bool eofInside = false;  // a 0x1A after some characters
  };

  void takeByte(unsigned char byte) {
    if (pendingCr_) {
      pendingCr_ = false;
      if (byte == sdf::format::kLineFeed) return endLine(nullptr);
      endLine("CR alone as line end");
    }
    if (byte == sdf::format::kCarriageReturn) {
      pendingCr_ = true;
    } else if (byte == sdf::format::kLineFeed) {
      endLine("LF alone as line end");
    } else if (byte == sdf::format::kEndOfFile) {
      endData();
    } else {
      ++scan_.characters;
      if (byte == sdf::format::kNul) ++scan_.nuls;
    }
  }

  void endData() {
    const std::uint64_t after = fileSize_ > offset_ ? fileSize_ - offset_ - 1 : 0;
    if (scan_.characters != 0) {
      scan_.eofInside = true;
      endLine("0x1A inside the line");
    } else if (after > 0) {
      findings_(Finding{lines_ + 1, "", "", "0x1A before the end of the file"});
    }
    if (after > 0) {
      findings_(Finding{0, "", "", EarlyEnd{offset_, after}.describe()});
    }
    stopped_ = true;
  }

  void endLine(const char* ending) {
    ++lines_;
    if (ending != nullptr) findings_(Finding{lines_, "", "", ending});
    if (scan_.characters != characters_ && !scan_.eofInside) {
      findings_(Finding{lines_, "", "",
                        counted(scan_.characters, "character") + ", the layout has " + std::to_string(characters_)});
    }
    if (scan_.nuls) findings_(Finding{lines_, "", "", counted(scan_.nuls, "NUL byte")});
    lineEnded_(lines_);
    scan_ = Line{};
  }

  const std::uint64_t characters_;
  const std::uint64_t fileSize_;
  FindingSink findings_;
  std::function<void(std::uint64_t)> lineEnded_;
  std::uint64_t lines_ = 0;
  std::uint64_t offset_ = 0;
  Line scan_;
  bool pendingCr_ = false;
  bool stopped_ = false;
};

// Why one line is not a regular line of `characters` characters, in the
// scanner's words, its findings joined by "; " ("LF alone as line end; 3
// characters, the layout has 4"); empty for a regular line. `line` holds
// the line's bytes as a reading takes them: up to and including its LF, up
// to and including the 0x1A that ends the data, or to the end of the file.
std::string irregularityOf(std::string_view line, std::uint64_t characters);

// The number of irregular lines (those the scanner finds anything about)
// among at most `lines` lines of `characters` characters that begin at byte
// `offset` of the file at `path`: first a test of whole lines a vector at a
// time, the scanner only when that fails. 0 when the file cannot be read.
std::uint64_t countIrregularLines(const std::string& path, std::uint64_t offset, std::uint64_t lines,
                                  std::uint64_t characters);

}  // namespace sdftable
