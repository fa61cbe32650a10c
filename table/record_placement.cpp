// Record placement: the check of the lines from the top, remembered for the
// whole process, the reading on from the nearest known place, the range test
// of the workers and the tail rule of appending.
#include "table/record_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "sdf/line_format.h"
#include "table/errors.h"
#include "table/layout_parser.h"

namespace sdftable {

namespace format = sdf::format;

namespace {

constexpr std::uint64_t kCheckBytes = 256 * 1024;  // read at once by a check of lines
constexpr std::size_t kFilesRemembered = 64;       // files whose whole lines the process remembers
constexpr std::uint64_t kPlaceStep = 64;           // lines from one remembered line beginning to the next
constexpr std::uint64_t kPassBytes = 64 * 1024;    // read at once when passing over line ends

// Reads `size` bytes at `offset`; answers the bytes read (fewer at the end
// of the file, or on a read error).
std::uint64_t readAt(int fd, std::uint64_t offset, unsigned char* to, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, to + done, static_cast<std::size_t>(size - done),
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return done;
}

class Descriptor {
 public:
  explicit Descriptor(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// What tells one state of a file from another.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t modified = 0;  // nanoseconds
  bool operator==(const Identity&) const = default;
};

// Where a file's lines begin beyond its whole lines from the top, as far
// as their line ends have been passed over.
struct LinePlaces {
  std::mutex lock;                    // guards the rest
  std::uint64_t firstLine = 0;        // the line after the whole ones from the top; 0 until first used
  std::vector<std::uint64_t> starts;  // starts[k]: where line firstLine + k × kPlaceStep begins
  std::uint64_t lastLine = 0;         // the furthest line whose beginning is known
  std::uint64_t lastStart = 0;        // where it begins
  bool ended = false;                 // the data ends before lastLine's line end: no line follows
};

// How far a file's lines are known to be whole from the top, and where its
// other lines begin.
struct KnownLines {
  Identity identity;
  std::uint64_t whole = 0;  // lines 1 to `whole` are whole lines
  bool ended = false;       // line whole + 1 is not a whole line, or not there
  std::shared_ptr<LinePlaces> places = std::make_shared<LinePlaces>();  // shared by every copy
};

// The files the process knows about, oldest first; guarded by knownLock.
std::mutex knownLock;
std::vector<KnownLines> knownFiles;

std::optional<Identity> identityOf(int fd) {
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return Identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                  static_cast<std::int64_t>(status.st_size),
                  static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec};
}

KnownLines remembered(const Identity& identity) {
  const std::lock_guard<std::mutex> held(knownLock);
  for (const KnownLines& known : knownFiles) {
    if (known.identity == identity) return known;
  }
  return KnownLines{identity};
}

// The remembered file of `identity`, made when there is none; under knownLock.
KnownLines& knownFile(const Identity& identity) {
  for (KnownLines& known : knownFiles) {
    if (known.identity == identity) return known;
  }
  if (knownFiles.size() == kFilesRemembered) knownFiles.erase(knownFiles.begin());
  return knownFiles.emplace_back(KnownLines{identity});
}

// Keeps what a check learnt, where it goes further than what is known.
void remember(const KnownLines& learnt) {
  const std::lock_guard<std::mutex> held(knownLock);
  KnownLines& known = knownFile(learnt.identity);
  if (learnt.whole > known.whole || (learnt.whole == known.whole && learnt.ended)) {
    known.whole = learnt.whole;
    known.ended = learnt.ended;
  }
}

std::shared_ptr<LinePlaces> placesOf(const Identity& identity) {
  const std::lock_guard<std::mutex> held(knownLock);
  return knownFile(identity).places;
}

// Checks lines `from` + 1 to `to` (counted from 1) at their line offsets, a
// block at a time, up to the first that is not whole. Answers the number of
// the last line of an unbroken run of whole lines from line `from` + 1 (`from`
// when that one is not whole), and sets `ended` when the line after that
// run was found not to be whole, or not there.
std::uint64_t checkLines(int fd, std::uint64_t lineLength, std::uint64_t from, std::uint64_t to, bool& ended) {
  const std::uint64_t blockLines = std::max<std::uint64_t>(1, kCheckBytes / lineLength);
  std::vector<unsigned char> block(static_cast<std::size_t>(std::min(blockLines, to - from) * lineLength));
  while (from < to) {
    const std::uint64_t wanted = std::min(blockLines, to - from);
    const std::uint64_t got = readAt(fd, from * lineLength, block.data(), wanted * lineLength) / lineLength;
    if (format::areWholeLines(block.data(), got, lineLength)) {
      from += got;
      if (got < wanted) {
        ended = true;
        break;
      }
      continue;
    }
    for (std::uint64_t i = 0; format::isWholeLine(block.data() + i * lineLength, lineLength); ++i) ++from;
    ended = true;
    break;
  }
  return from;
}

// Passes over up to `count` line ends (LF) from byte `offset`, in the data
// before the first 0x1A, where the driver stops reading. Calls `begins`
// with the offset behind each line end passed, where the next line begins.
// Answers the line ends passed: fewer than `count` when the data ends first.
template <typename Begins>
std::uint64_t passLineEnds(int fd, std::uint64_t offset, std::uint64_t count, Begins&& begins) {
  std::vector<unsigned char> block(static_cast<std::size_t>(kPassBytes));
  std::uint64_t passed = 0;
  while (passed < count) {
    const std::uint64_t got = readAt(fd, offset, block.data(), kPassBytes);
    const unsigned char* bytes = block.data();
    const void* end = std::memchr(bytes, format::kEndOfFile, static_cast<std::size_t>(got));
    const std::size_t data = end ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - bytes)
                                 : static_cast<std::size_t>(got);
    for (std::size_t at = 0; passed < count && at < data;) {
      const void* found = std::memchr(bytes + at, format::kLineFeed, data - at);
      if (found == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes) + 1;
      ++passed;
      begins(offset + at);
    }
    if (end != nullptr || got < kPassBytes) break;
    offset += got;
  }
  return passed;
}

}  // namespace

RecordPlacement::RecordPlacement(hostdb::Database& database, sdftable::Table& table)
    : database_(database),
      table_(table),
      path_(table.fullPath()),
      file_(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)),
      lineLength_(lineLength(table.layout())),
      count_(table.reccount()) {}

RecordPlacement::~RecordPlacement() {
  if (file_ >= 0) ::close(file_);
}

std::uint64_t RecordPlacement::wholeLinesUpTo(std::uint64_t lines) {
  const std::optional<Identity> identity = identityOf(file_);
  if (!identity) return 0;
  KnownLines known = remembered(*identity);
  if (known.whole >= lines || known.ended) return std::min(known.whole, lines);
  known.whole = checkLines(file_, lineLength_, known.whole, lines, known.ended);
  remember(known);
  return known.whole;
}

std::optional<std::uint64_t> RecordPlacement::lineStart(std::int64_t number) {
  if (number < 1) {
    throw std::out_of_range("record " + std::to_string(number) + " does not exist: records are numbered from 1");
  }
  const LineFound found = findLine(number);
  if (!found.there) return std::nullopt;
  return found.start;
}

RecordPlacement::LineFound RecordPlacement::findLine(std::int64_t number) {
  const std::uint64_t before = static_cast<std::uint64_t>(number - 1);
  // Whole lines beyond the count from the size cannot be: the last one counted leaves less than a line.
  const std::uint64_t checked = std::min<std::uint64_t>(before,
                                                        static_cast<std::uint64_t>(std::max<std::int64_t>(count_, 0)));
  const std::uint64_t whole = checked == 0 ? 0 : wholeLinesUpTo(checked);
  if (whole >= before) return {true, before + 1, before * lineLength_};
  const std::optional<Identity> identity = identityOf(file_);
  if (!identity) return {false, 1, 0};
  const std::shared_ptr<LinePlaces> places = placesOf(*identity);
  const std::lock_guard<std::mutex> held(places->lock);
  if (places->firstLine == 0) {
    // `whole` falls short of the lines wanted only where the run of whole lines ends, the same for every caller.
    places->firstLine = whole + 1;
    places->starts.assign(1, whole * lineLength_);
    places->lastLine = whole + 1;
    places->lastStart = whole * lineLength_;
  }
  const std::uint64_t line = before + 1;
  if (line <= places->lastLine) {
    const std::uint64_t k = (line - places->firstLine) / kPlaceStep;
    std::uint64_t at = places->starts[static_cast<std::size_t>(k)];
    const std::uint64_t from = places->firstLine + k * kPlaceStep;
    passLineEnds(file_, at, line - from, [&](std::uint64_t begins) { at = begins; });
    return {true, line, at};
  }
  if (places->ended) return {false, places->lastLine, places->lastStart};
  LinePlaces& known = *places;
  const std::uint64_t wanted = line - known.lastLine;
  const std::uint64_t passed = passLineEnds(file_, known.lastStart, wanted, [&](std::uint64_t begins) {
    ++known.lastLine;
    known.lastStart = begins;
    if ((known.lastLine - known.firstLine) % kPlaceStep == 0) known.starts.push_back(begins);
  });
  known.ended = passed < wanted;
  return {!known.ended, known.lastLine, known.lastStart};
}

RecordPlacement::Way RecordPlacement::goTo(std::int64_t number) {
  if (number < 1) {
    throw std::out_of_range("record " + std::to_string(number) + " does not exist: records are numbered from 1");
  }
  // The driver goes by offset to records 1 to count_ alone; record 1 stands
  // at offset 0 whatever the lines hold.
  const std::uint64_t reachable = static_cast<std::uint64_t>(std::min(number, count_));
  const std::int64_t whole = reachable <= 1 ? 0 : static_cast<std::int64_t>(wholeLinesUpTo(reachable));
  std::int64_t from = std::max<std::int64_t>(whole, count_ > 0 ? 1 : 0);
  const bool stillThere = lastPlaced_ > from && lastPlaced_ <= number && table_.recno() == lastPlaced_ && !table_.eof();
  if (count_ > 0 && from < number && !(stillThere && number - lastPlaced_ <= static_cast<std::int64_t>(kPlaceStep))) {
    return goToByLineStart(number, whole);
  }
  if (stillThere) {
    from = lastPlaced_;
  } else if (from >= 1) {
    table_.goTo(static_cast<host::Int>(from));
  } else {
    // A file smaller than one line counts 0 records, and only an open
    // stands on its record 1: the driver puts every move by number on the
    // phantom record there.
    const sdftable::Layout layout = table_.layout();
    table_ = sdftable::Table::open(database_, path_, layout);
    from = 1;
    if (table_.eof()) {
      lastPlaced_ = 0;
      recordsFound_ = 0;
      return Way::missing;
    }
  }
  lastPlaced_ = 0;
  if (from == number && !stillThere) {
    // Record 1 whose line holds a 0x1A, or a file cut short since its
    // lines were checked: the driver finds no data there, as a reading
    // from the top would.
    if (table_.eof()) {
      recordsFound_ = number - 1;
      readOn_ = true;
      return Way::missing;
    }
    lastPlaced_ = number;
    return Way::byOffset;
  }
  const hostdb::ServiceScope held = table_.hold();  // the lock once for the whole reading on
  for (std::int64_t at = from; at < number; ++at) {
    table_.skip(1);
    if (table_.eof()) {
      recordsFound_ = at;
      // Whole lines to the count and the end right after them: nothing was
      // met that the offsets would not have met.
      readOn_ = readOn_ || whole < count_ || recordsFound_ != count_;
      return Way::missing;
    }
  }
  readOn_ = true;
  lastPlaced_ = number;
  return Way::byReadingOn;
}

std::optional<std::string_view> RecordPlacement::lineBytes(std::int64_t number) {
  if (number >= 1 && number == heldLine_) return heldBytes_;
  std::optional<std::uint64_t> start;
  if (number >= 1 && number == nextLine_) {
    start = nextStart_;
  } else {
    start = lineStart(number);
    if (!start) return std::nullopt;
  }
  heldLine_ = 0;
  std::string& line = heldBytes_;
  line.clear();
  for (std::uint64_t at = *start;;) {
    if (at < blockStart_ || at >= blockStart_ + block_.size()) {
      block_.resize(static_cast<std::size_t>(kPassBytes));
      block_.resize(static_cast<std::size_t>(readAt(file_, at, block_.data(), kPassBytes)));
      blockStart_ = at;
      if (block_.empty()) break;  // the end of the file
    }
    const unsigned char* from = block_.data() + (at - blockStart_);
    const std::size_t left = static_cast<std::size_t>(blockStart_ + block_.size() - at);
    std::size_t taken = 0;
    while (taken < left && from[taken] != format::kLineFeed && from[taken] != format::kEndOfFile) ++taken;
    const bool ends = taken < left;
    line.append(reinterpret_cast<const char*>(from), taken + (ends ? 1 : 0));
    at += taken + (ends ? 1 : 0);
    if (ends) break;
  }
  nextLine_ = !line.empty() && line.back() == static_cast<char>(format::kLineFeed) ? number + 1 : 0;
  nextStart_ = *start + line.size();
  heldLine_ = number;
  return line;
}

RecordPlacement::Way RecordPlacement::goToByLineStart(std::int64_t number, std::int64_t whole) {
  lastPlaced_ = 0;
  const LineFound found = findLine(number);
  if (found.there) {
    table_.goToLineAt(static_cast<host::Int>(number), found.start);
    if (!table_.eof()) {
      readOn_ = true;
      lastPlaced_ = number;
      return Way::byReadingOn;
    }
    recordsFound_ = number - 1;  // every line before it ends in a line end, and so holds a record
  } else {
    // The data ends before the record's line begins: the last line that
    // begins holds a record when the driver finds data in it.
    table_.goToLineAt(static_cast<host::Int>(found.line), found.start);
    recordsFound_ = static_cast<std::int64_t>(found.line) - 1;
    if (!table_.eof()) {
      ++recordsFound_;
      table_.skip(1);
    }
  }
  // Whole lines to the count and the end right after them: nothing was
  // met that the offsets would not have met.
  readOn_ = readOn_ || whole < count_ || recordsFound_ != count_;
  return Way::missing;
}

bool wholeLinesAt(const std::string& path, std::uint64_t lineLength, std::int64_t first, std::int64_t count) {
  if (first < 1 || count < 0 || lineLength < format::kLineEndBytes) return false;
  const Descriptor file(path);
  if (file.fd() < 0) return false;
  const std::uint64_t offset = static_cast<std::uint64_t>(first - 1) * lineLength;
  if (first > 1) {
    unsigned char before = 0;
    if (readAt(file.fd(), offset - 1, &before, 1) != 1 || before != format::kLineFeed) return false;
  }
  const std::uint64_t last = static_cast<std::uint64_t>(first - 1 + count);
  bool ended = false;
  return checkLines(file.fd(), lineLength, static_cast<std::uint64_t>(first - 1), last, ended) == last;
}

bool sizeHoldsWholeLines(const std::string& path, std::uint64_t lineLength) {
  const Descriptor file(path);
  const std::optional<Identity> identity = identityOf(file.fd());
  if (!identity) return false;
  const std::uint64_t size = static_cast<std::uint64_t>(identity->size);
  if (size % lineLength == 0) return true;
  unsigned char last = 0;
  return size % lineLength == 1 && readAt(file.fd(), size - 1, &last, 1) == 1 && last == format::kEndOfFile;
}

std::optional<std::string> appendRefusal(const std::string& path, std::uint64_t lineLength) {
  const Descriptor file(path);
  struct stat status {};
  if (file.fd() < 0 || ::fstat(file.fd(), &status) != 0) {
    throw DataError(path + ": cannot read: " + std::strerror(errno));
  }
  std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  std::vector<unsigned char> block(static_cast<std::size_t>(std::max(kCheckBytes, lineLength)));
  unsigned char last = 0;
  if (size > 0 && readAt(file.fd(), size - 1, &last, 1) == 1 && last == format::kEndOfFile) --size;
  if (size == 0) return std::nullopt;
  if (size % lineLength != 0) {
    return std::to_string(status.st_size) + " bytes are not whole lines of " + std::to_string(lineLength) + " bytes";
  }
  // A record behind a 0x1A would never be read back.
  for (std::uint64_t at = 0; at < size;) {
    const std::uint64_t wanted = std::min<std::uint64_t>(block.size(), size - at);
    if (readAt(file.fd(), at, block.data(), wanted) != wanted) {
      throw DataError(path + ": read error: " + std::strerror(errno));
    }
    if (const void* found = std::memchr(block.data(), format::kEndOfFile, static_cast<std::size_t>(wanted))) {
      const std::uint64_t where = at +
                                  static_cast<std::uint64_t>(static_cast<const unsigned char*>(found) - block.data());
      return "it holds a 0x1A at byte " + std::to_string(where + 1) + ", before its end";
    }
    at += wanted;
  }
  // A record behind a line without its line end would join that line.
  if (readAt(file.fd(), size - lineLength, block.data(), lineLength) != lineLength ||
      !format::isWholeLine(block.data(), lineLength)) {
    return "its last line is not a whole line of " + std::to_string(lineLength) +
           " bytes (the layout's characters, "
           "then CR LF)";
  }
  return std::nullopt;
}

}  // namespace sdftable
