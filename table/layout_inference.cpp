// The layout inference: counts of character classes for every column over
// the records, a cut of the line into fields that gives as many columns as
// possible to typed fields, and a count of the records that fit each field.
// Both passes over the records go by parts, which worker processes do at
// once on a large file.
#include "table/layout_inference.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <type_traits>

#include "table/blanks.h"
#include "table/errors.h"
#include "table/field_reading.h"
#include "table/layout_parser.h"
#include "table/names.h"
#include "table/worker_pool.h"

namespace sdftable {

namespace {

constexpr std::uint64_t kPartBytes = 256 * 1024;  // the least bytes of a part for the workers
constexpr unsigned kWidestNumber = 64;            // columns of a number field, its leading blanks included
constexpr double kTextColumnCost = 0.5;           // what a column costs in a text field or a field of blanks
constexpr double kMisfitCost = 20;                // added to a typed field's cost for its share of misfits
constexpr std::uint64_t kMisfitShare = 10;        // a typed field takes at most one misfit in this many values

// The character classes of a byte, as bits.
constexpr std::uint8_t kBlank = 1, kDigit = 2, kSign = 4, kPoint = 8, kLogical = 16, kZero = 32;
struct ClassTable {
  std::uint8_t of[256] = {};
  constexpr ClassTable() {
    of[static_cast<unsigned char>(' ')] = kBlank;
    for (char c = '0'; c <= '9'; ++c) of[static_cast<unsigned char>(c)] = kDigit;
    of[static_cast<unsigned char>('0')] = kDigit | kZero;
    of[static_cast<unsigned char>('-')] = of[static_cast<unsigned char>('+')] = kSign;
    of[static_cast<unsigned char>('.')] = kPoint;
    for (char c : {'T', 't', 'F', 'f', 'Y', 'y', 'N', 'n'}) of[static_cast<unsigned char>(c)] = kLogical;
  }
};
constexpr ClassTable kClasses;

// What the records hold in one column: counts of records.
struct ColumnCounts {
  std::uint64_t nonBlank = 0;
  std::uint64_t stray = 0;       // neither blank, digit, sign nor point
  std::uint64_t notLogical = 0;  // not blank and not T, F, Y or N
  std::uint64_t blankAfter = 0;  // not blank, and the next column blank (or past the line)
  std::uint64_t sign = 0;
  std::uint64_t signAfter = 0;  // a sign behind a column that is not blank
  std::uint64_t point = 0;
  std::uint64_t zeroFirst = 0;    // a 0 with a digit behind it
  std::uint64_t zeroLeading = 0;  // the same, behind a blank, a sign or the line's start
  std::uint64_t day = 0;          // the eight columns from here hold a calendar day
  std::uint64_t digitNext = 0;    // a digit with a digit behind it
};
static_assert(std::is_trivially_copyable_v<ColumnCounts>);

// The first pass: the counts of every column, and the records' lengths.
struct Counts {
  std::uint64_t records = 0;
  std::vector<ColumnCounts> columns;
  std::vector<std::uint64_t> lengths;        // records by the length of their line
  std::vector<std::uint64_t> filledLengths;  // records by the length without trailing blanks

  void add(std::string_view line);
  void merge(const Counts& other);
};

void grow(std::vector<std::uint64_t>& counts, std::size_t at) {
  if (counts.size() <= at) counts.resize(at + 1);
  ++counts[at];
}

void Counts::add(std::string_view line) {
  ++records;
  const std::size_t n = line.size();
  if (columns.size() < n) columns.resize(n);
  grow(lengths, n);
  std::size_t filled = n;
  while (filled > 0 && line[filled - 1] == ' ') --filled;
  grow(filledLengths, filled);
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  std::uint8_t before = kBlank;
  std::uint8_t here = n > 0 ? kClasses.of[bytes[0]] : kBlank;
  std::size_t digitsFrom = 0;  // the start of the run of digits that ends here
  for (std::size_t c = 0; c < n; ++c) {
    const std::uint8_t next = c + 1 < n ? kClasses.of[bytes[c + 1]] : kBlank;
    if (!(here & kDigit)) digitsFrom = c + 1;
    if (!(here & kBlank)) {
      ColumnCounts& column = columns[c];
      ++column.nonBlank;
      column.stray += (here & (kDigit | kSign | kPoint)) == 0;
      column.notLogical += (here & kLogical) == 0;
      column.blankAfter += (next & kBlank) != 0;
      if (here & kSign) {
        ++column.sign;
        column.signAfter += (before & kBlank) == 0;
      }
      column.point += (here & kPoint) != 0;
      column.digitNext += (here & next & kDigit) != 0;
      if ((here & kZero) && (next & kDigit)) {
        ++column.zeroFirst;
        column.zeroLeading += (before & (kBlank | kSign)) != 0;
      }
      if (c + 1 - digitsFrom >= 8) {
        std::int32_t day = 0;
        if (readDate(line.substr(c - 7, 8), day) == Reading::value) ++columns[c - 7].day;
      }
    }
    before = here;
    here = next;
  }
}

void addCounts(std::vector<std::uint64_t>& to, const std::vector<std::uint64_t>& from) {
  if (to.size() < from.size()) to.resize(from.size());
  for (std::size_t i = 0; i < from.size(); ++i) to[i] += from[i];
}

void Counts::merge(const Counts& other) {
  records += other.records;
  if (columns.size() < other.columns.size()) columns.resize(other.columns.size());
  for (std::size_t c = 0; c < other.columns.size(); ++c) {
    ColumnCounts& to = columns[c];
    const ColumnCounts& from = other.columns[c];
    to.nonBlank += from.nonBlank;
    to.stray += from.stray;
    to.notLogical += from.notLogical;
    to.blankAfter += from.blankAfter;
    to.sign += from.sign;
    to.signAfter += from.signAfter;
    to.point += from.point;
    to.zeroFirst += from.zeroFirst;
    to.zeroLeading += from.zeroLeading;
    to.day += from.day;
    to.digitNext += from.digitNext;
  }
  addCounts(lengths, other.lengths);
  addCounts(filledLengths, other.filledLengths);
}

// The second pass: how the records fit the fields, and which are longer.
struct Fits {
  std::uint64_t records = 0;
  std::vector<InferredField> fields;  // blanks, misfitCount and misfits; record numbers from 1 in the part
  std::uint64_t longerCount = 0;
  std::vector<Misfit> longer;
};

void keep(std::vector<Misfit>& kept, std::size_t most, std::uint64_t record, std::string_view text) {
  if (kept.size() < most) kept.push_back(Misfit{record, std::string(text)});
}

void fitRecord(Fits& fits, std::uint64_t width, std::size_t most, std::string_view line) {
  const std::uint64_t record = ++fits.records;
  std::string padded;
  for (InferredField& inferred : fits.fields) {
    const sdftable::LayoutField& field = inferred.field;
    std::string_view text;
    if (inferred.start + field.width <= line.size()) {
      text = line.substr(inferred.start, field.width);
    } else {
      padded.assign(field.width, ' ');
      if (inferred.start < line.size()) line.substr(inferred.start).copy(padded.data(), field.width);
      text = padded;
    }
    Reading reading = Reading::blank;
    switch (field.type) {
      case sdftable::FieldType::character: reading = isBlank(text) ? Reading::blank : Reading::value; break;
      case sdftable::FieldType::numeric: reading = readNumber(text).reading; break;
      case sdftable::FieldType::date: {
        std::int32_t day = 0;
        reading = readDate(text, day);
        break;
      }
      case sdftable::FieldType::logical: {
        bool flag = false;
        reading = readLogical(text, flag);
        break;
      }
    }
    if (reading == Reading::blank) ++inferred.blanks;
    if (reading == Reading::notItsType) {
      ++inferred.misfitCount;
      keep(inferred.misfits, most, record, text);
    }
  }
  if (line.size() > width && !isBlank(line.substr(width))) {
    ++fits.longerCount;
    keep(fits.longer, most, record, line.substr(width));
  }
}

void mergeMisfits(std::vector<Misfit>& to, const std::vector<Misfit>& from, std::uint64_t before, std::size_t most) {
  for (const Misfit& misfit : from) keep(to, most, before + misfit.record, misfit.text);
}

void mergeFits(Fits& to, const Fits& from, std::size_t most) {
  for (std::size_t i = 0; i < to.fields.size(); ++i) {
    to.fields[i].blanks += from.fields[i].blanks;
    to.fields[i].misfitCount += from.fields[i].misfitCount;
    mergeMisfits(to.fields[i].misfits, from.fields[i].misfits, to.records, most);
  }
  to.longerCount += from.longerCount;
  mergeMisfits(to.longer, from.longer, to.records, most);
  to.records += from.records;
}

// Results as bytes, for a worker's pipe.
class Writer {
 public:
  template <class T> void put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void put(const std::string& text) {
    put(std::uint64_t{text.size()});
    bytes_ += text;
  }
  template <class T> void put(const std::vector<T>& values) {
    put(std::uint64_t{values.size()});
    if constexpr (std::is_trivially_copyable_v<T>) {
      bytes_.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    } else {
      for (const T& value : values) put(value);
    }
  }
  void put(const Misfit& misfit) {
    put(misfit.record);
    put(misfit.text);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class Reader {
 public:
  explicit Reader(WorkerResult& result) : result_(result) {}
  bool ok() const { return ok_; }
  template <class T> void get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    ok_ = ok_ && result_.read(&value, sizeof value);
  }
  void get(std::string& text) {
    std::uint64_t size = 0;
    get(size);
    if (!ok_ || size > result_.left()) {
      ok_ = false;
      return;
    }
    text.resize(size);
    ok_ = result_.read(text.data(), size);
  }
  template <class T> void get(std::vector<T>& values) {
    std::uint64_t size = 0;
    get(size);
    if (!ok_ || size > result_.left()) {
      ok_ = false;
      return;
    }
    values.resize(size);
    if constexpr (std::is_trivially_copyable_v<T>) {
      ok_ = result_.read(values.data(), size * sizeof(T));
    } else {
      for (T& value : values) get(value);
    }
  }
  void get(Misfit& misfit) {
    get(misfit.record);
    get(misfit.text);
  }

 private:
  WorkerResult& result_;
  bool ok_ = true;
};

void write(Writer& out, const Counts& counts) {
  out.put(counts.records);
  out.put(counts.columns);
  out.put(counts.lengths);
  out.put(counts.filledLengths);
}

void read(Reader& in, Counts& counts) {
  in.get(counts.records);
  in.get(counts.columns);
  in.get(counts.lengths);
  in.get(counts.filledLengths);
}

void write(Writer& out, const Fits& fits) {
  out.put(fits.records);
  for (const InferredField& field : fits.fields) {
    out.put(field.blanks);
    out.put(field.misfitCount);
    out.put(field.misfits);
  }
  out.put(fits.longerCount);
  out.put(fits.longer);
}

void read(Reader& in, Fits& fits) {
  in.get(fits.records);
  for (InferredField& field : fits.fields) {
    in.get(field.blanks);
    in.get(field.misfitCount);
    in.get(field.misfits);
  }
  in.get(fits.longerCount);
  in.get(fits.longer);
}

// The file's bytes, mapped for reading.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw DataError(path + ": cannot open file: " + std::strerror(errno));
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(descriptor);
      throw DataError(path + ": not a regular file");
    }
    size_ = static_cast<std::size_t>(status.st_size);
    if (size_ > 0) {
      void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
      if (mapped == MAP_FAILED) {
        ::close(descriptor);
        throw DataError(path + ": cannot read file: " + std::strerror(errno));
      }
      data_ = static_cast<const char*>(mapped);
    }
    ::close(descriptor);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view bytes() const { return {data_ == nullptr ? "" : data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The lines of `bytes` as the driver reads them, one after another: up to
// an LF, the data cut at a CR; a last line without LF when it holds data.
// `bytes` ends where the file's data end (before its first 0x1A).
template <class Visit> void forEachLine(std::string_view bytes, Visit&& visit) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const void* found = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data())
                                  : bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    const std::size_t cr = line.find('\r');
    if (cr != std::string_view::npos) line = line.substr(0, cr);
    if (found || !line.empty()) visit(line);
    at = end + 1;
  }
}

// Where the next line begins at or after `at` (the start of `bytes` is one).
std::size_t lineStartFrom(std::string_view bytes, std::size_t at) {
  if (at == 0 || at >= bytes.size()) return std::min(at, bytes.size());
  const void* found = std::memchr(bytes.data() + at - 1, '\n', bytes.size() - at + 1);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1 : bytes.size();
}

// The records to look at: the parts of the data, or a sample.
struct Records {
  std::string_view data;                     // the records' bytes, the header line left out
  std::vector<std::size_t> partStarts;       // where each part begins; the last entry is data.size()
  std::vector<std::string_view> sample;      // the sampled lines, when a sample is asked for
  std::vector<std::uint64_t> sampleNumbers;  // their record numbers

  bool sampled() const { return !sample.empty(); }
  std::size_t parts() const { return sampled() ? 1 : partStarts.size() - 1; }
  std::string_view part(std::size_t index) const {
    return data.substr(partStarts[index], partStarts[index + 1] - partStarts[index]);
  }
};

Records recordsOf(std::string_view data, const InferenceOptions& options) {
  Records records;
  records.data = data;
  if (options.sample > 0) {
    const std::uint64_t size = data.size();
    std::size_t counted = 0;  // the line ends before `counted` are in `number`
    std::uint64_t number = 1;
    std::size_t last = std::string_view::npos;
    for (std::uint64_t i = 0; i < options.sample; ++i) {
      const std::size_t start = lineStartFrom(data, static_cast<std::size_t>(size * i / options.sample));
      if (start >= data.size() || start == last) continue;
      number += static_cast<std::uint64_t>(std::count(data.begin() + counted, data.begin() + start, '\n'));
      counted = start;
      last = start;
      forEachLine(data.substr(start, lineStartFrom(data, start + 1) - start), [&](std::string_view line) {
        records.sample.push_back(line);
        records.sampleNumbers.push_back(number);
      });
    }
    if (!records.sample.empty()) return records;
  }
  const std::uint64_t jobs = std::max(1u, options.jobs);
  const std::uint64_t parts = std::max<std::uint64_t>(1, std::min<std::uint64_t>(jobs * 4, data.size() / kPartBytes));
  records.partStarts.push_back(0);
  for (std::uint64_t i = 1; i < parts; ++i) {
    const std::size_t start = lineStartFrom(data, static_cast<std::size_t>(data.size() * i / parts));
    if (start > records.partStarts.back() && start < data.size()) records.partStarts.push_back(start);
  }
  records.partStarts.push_back(data.size());
  return records;
}

// Does `work` for every part and merges the results in part order, by
// worker processes when there are parts enough, else (and for every part a
// worker did not do) in this process.
template <class Result, class Work, class Merge>
Result overParts(const Records& records, unsigned jobs, const Result& empty, Work&& work, Merge&& merge) {
  Result total = empty;
  std::size_t done = 0;
  if (jobs > 1 && records.parts() >= 4) {
    WorkerPool pool(jobs, records.parts(), [&](WorkerParts& mine) {
      for (;;) {
        const std::size_t index = mine.next();
        Result result = empty;
        work(index, result);
        Writer out;
        write(out, result);
        const ResultPiece piece[] = {{out.bytes().data(), out.bytes().size()}};
        mine.send(piece);
      }
    });
    done = pool.collect([&](std::size_t, WorkerResult& taken) {
      Result result = empty;
      Reader in(taken);
      read(in, result);
      if (!in.ok()) return false;
      merge(total, result);
      return true;
    });
  }
  for (std::size_t index = done; index < records.parts(); ++index) {
    Result result = empty;
    work(index, result);
    merge(total, result);
  }
  return total;
}

// The columns that the layout covers: the longest line's, unless most
// lines have one length and only a few records hold something past it.
std::uint64_t layoutWidth(const Counts& counts) {
  const std::uint64_t widest = counts.lengths.size() - 1;
  const auto common = static_cast<std::uint64_t>(std::max_element(counts.lengths.begin(), counts.lengths.end()) -
                                                 counts.lengths.begin());
  if (common == widest || counts.lengths[common] * 2 < counts.records) return widest;
  std::uint64_t longer = 0;
  for (std::size_t length = common + 1; length < counts.filledLengths.size(); ++length) {
    longer += counts.filledLengths[length];
  }
  if (longer <= std::max<std::uint64_t>(1, counts.records / 100)) return common;
  return widest;
}

// A cut of the line into fields, found as the one of least cost over all
// cuts. A typed field costs little, more for its share of records that do
// not fit it; a text field, and a field of blank columns, cost more and
// more with their width, so that typed fields take what columns they can.
// A number or a text followed by a number, or a number followed by a text,
// where digits run on from one to the other costs that share of records more.
enum Kind : unsigned { kText, kBlanks, kNumber, kDate, kLogic, kKinds };

constexpr double kTypedCost = 0.2;  // a typed field whatever its width, and a field of blanks besides its columns
constexpr double kJoinCost = 5;     // times the share of records whose digits run on across the cut

// Whether a field of `next` may stand behind one of `kind`: texts and
// logicals are never side by side (two texts, or a logical and a text,
// read as one text), nor two fields of blanks.
bool mayFollow(Kind kind, Kind next) {
  if (kind == kText) return next != kText && next != kLogic;
  if (kind == kLogic) return next != kText;
  if (kind == kBlanks) return next != kBlanks;
  return true;
}

sdftable::FieldType typeOf(Kind kind) {
  switch (kind) {
    case kNumber: return sdftable::FieldType::numeric;
    case kDate: return sdftable::FieldType::date;
    case kLogic: return sdftable::FieldType::logical;
    default: return sdftable::FieldType::character;
  }
}

struct Cut {
  double cost = std::numeric_limits<double>::infinity();
  std::uint64_t from = 0;  // the start of the last field
  Kind before = kText;     // the kind of the field before it
  unsigned decimals = 0;
};

double typedCost(std::uint64_t misfits, std::uint64_t values) {
  return kTypedCost + kMisfitCost * static_cast<double>(misfits) / static_cast<double>(values);
}

bool fewMisfits(std::uint64_t misfits, std::uint64_t values) { return values > 0 && misfits * kMisfitShare <= values; }

std::vector<InferredField> cutIntoFields(const Counts& counts, std::uint64_t width) {
  std::vector<ColumnCounts> columns = counts.columns;
  columns.resize(width);
  // best[end][kind]: the least cost of the columns before `end` with a last field of `kind`.
  std::vector<std::array<Cut, kKinds>> best(width + 1);
  // entry[s][kind]: the least cost of the columns before s for a field of `kind` from s, and the kind before it.
  std::vector<std::array<std::pair<double, Kind>, kKinds>> entry(width + 1);
  const auto enter = [&](std::uint64_t at) {
    for (unsigned next = 0; next < kKinds; ++next) {
      entry[at][next] = {at == 0 ? 0 : std::numeric_limits<double>::infinity(), kText};
      if (at == 0) continue;
      for (unsigned kind = kKinds; kind-- > 0;) {  // on equal costs, a typed field before
        if (!mayFollow(Kind(kind), Kind(next))) continue;
        double cost = best[at][kind].cost;
        if ((kind == kNumber && (next == kNumber || next == kText)) || (kind == kText && next == kNumber)) {
          const ColumnCounts& last = columns[at - 1];
          cost += kJoinCost * static_cast<double>(last.digitNext) /
                  static_cast<double>(std::max<std::uint64_t>(1, last.nonBlank));
        }
        if (cost < entry[at][next].first) entry[at][next] = {cost, Kind(kind)};
      }
    }
  };
  const auto consider = [&](std::uint64_t end, Kind kind, std::uint64_t from, double cost, unsigned decimals) {
    const auto [before, kindBefore] = entry[from][kind];
    if (before + cost < best[end][kind].cost) best[end][kind] = Cut{before + cost, from, kindBefore, decimals};
  };
  // The start of the least (entry - kTextColumnCost * start) for texts, and for blanks within the run of blank columns.
  // A text field begins with a column that is not blank in every record.
  std::uint64_t textFrom = 0, blanksFrom = 0;
  bool textMayStart = width > 0 && columns[0].nonBlank > 0;
  const auto textBase = [&](std::uint64_t from, Kind kind) {
    return entry[from][kind].first - kTextColumnCost * static_cast<double>(from);
  };
  enter(0);
  std::vector<bool> dayAt(width + 1, false);
  for (std::uint64_t end = 1; end <= width; ++end) {
    const ColumnCounts& last = columns[end - 1];
    if (textMayStart) consider(end, kText, textFrom, 1 + kTextColumnCost * static_cast<double>(end - textFrom), 0);
    if (last.nonBlank == 0) {
      consider(end, kBlanks, blanksFrom, kTypedCost + kTextColumnCost * static_cast<double>(end - blanksFrom), 0);
    }
    if (fewMisfits(last.notLogical, last.nonBlank)) {
      consider(end, kLogic, end - 1, typedCost(last.notLogical, last.nonBlank), 0);
    }
    if (end >= 8) {
      const std::uint64_t from = end - 8;
      std::uint64_t values = 0;
      for (std::uint64_t c = from; c < end; ++c) values = std::max(values, columns[c].nonBlank);
      const std::uint64_t misfits = values - std::min(values, columns[from].day);
      if (fewMisfits(misfits, values)) {
        dayAt[from] = true;
        consider(end, kDate, from, typedCost(misfits, values), 0);
      }
    }
    // Numbers ending at `end`, from the narrowest to the widest.
    std::uint64_t values = 0, stray = 0, blankAfter = 0, signAfter = 0, zeroLeading = 0, points = 0;
    std::uint64_t mostPoints = 0, pointAt = 0;
    bool blankBeforeDay = true;  // the columns from `from` to a date ending at `end` are blank in every record
    for (std::uint64_t from = end; from-- > 0 && end - from <= kWidestNumber;) {
      const ColumnCounts& column = columns[from];
      values = std::max(values, column.nonBlank);
      stray += column.stray;
      if (from + 1 < end) {
        blankAfter += column.blankAfter;
        points += column.point;
        if (column.point > mostPoints) {
          mostPoints = column.point;
          pointAt = from;
        }
        signAfter += columns[from + 1].signAfter;
      }
      if (from + 2 < end) zeroLeading += columns[from + 1].zeroLeading;
      if (from + 8 < end) blankBeforeDay = blankBeforeDay && column.nonBlank == 0;
      // Eight columns of days are a date, not digits of a number, and the
      // blanks before a date at the end are the field before's.
      if (from + 8 < end && dayAt[from]) break;
      // These misfits stay in every wider number: when they are many, no wider number fits.
      const std::uint64_t lasting = stray + blankAfter + signAfter + zeroLeading + last.sign + last.point;
      if (lasting * kMisfitShare > counts.records) break;
      if (values == 0) continue;
      std::uint64_t misfits = lasting;
      if (from + 1 < end) misfits += column.zeroFirst;
      unsigned decimals = 0;
      if (mostPoints * 2 > values) {
        decimals = static_cast<unsigned>(end - 1 - pointAt);
        misfits += points - mostPoints + (values - std::min(values, mostPoints));
        if (decimals + 2 > end - from) continue;
      } else {
        misfits += points;
      }
      if (!fewMisfits(misfits, values)) continue;
      if (end >= 8 && dayAt[end - 8] && from <= end - 8 && blankBeforeDay) continue;
      consider(end, kNumber, from, typedCost(misfits, values), decimals);
    }
    enter(end);
    if (end < width && columns[end].nonBlank > 0 &&
        (!textMayStart || textBase(end, kText) < textBase(textFrom, kText))) {
      textFrom = end;
      textMayStart = true;
    }
    if (last.nonBlank != 0) {
      blanksFrom = end;
    } else if (textBase(end, kBlanks) < textBase(blanksFrom, kBlanks)) {
      blanksFrom = end;
    }
  }
  Kind kind = kText;
  for (unsigned k = 0; k < kKinds; ++k) {
    if (best[width][k].cost < best[width][kind].cost) kind = Kind(k);
  }
  std::vector<InferredField> fields;
  for (std::uint64_t end = width; end > 0;) {
    const Cut& cut = best[end][kind];
    InferredField inferred;
    inferred.start = cut.from;
    inferred.field.type = typeOf(kind);
    inferred.field.width = static_cast<host::UInt>(end - cut.from);
    inferred.field.decimals = cut.decimals;
    fields.push_back(std::move(inferred));
    end = cut.from;
    kind = cut.before;
  }
  std::reverse(fields.begin(), fields.end());
  return fields;
}

// The names over the fields in the header line: each word of the header
// (a run of characters other than blanks) names the field in which it ends,
// since the names over numbers stand right-aligned as the numbers do; the
// words that end in one field are joined by '_'. A field that no word
// names, or whose name holds characters other than letters, digits and
// '_', gets "".
std::vector<std::string> headerNames(std::string_view header, const std::vector<InferredField>& fields) {
  std::vector<std::string> names(fields.size());
  std::size_t field = 0;
  for (std::size_t at = 0; at < header.size();) {
    if (header[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(header.size(), header.find(' ', at));
    while (field < fields.size() && fields[field].start + fields[field].field.width < end) ++field;
    if (field == fields.size()) break;
    std::string& name = names[field];
    name.append(name.empty() ? "" : "_").append(header.substr(at, end - at));
    at = end;
  }
  for (std::string& name : names) {
    for (char c : name) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) name.clear();
    }
  }
  return names;
}

// Names from the header where it has one for a field, used once; F1...Fn
// (with '_' added while taken) for the others.
void nameFields(std::vector<InferredField>& fields, std::string_view header, bool useHeader) {
  std::vector<std::string> names = useHeader ? headerNames(header, fields) : std::vector<std::string>(fields.size());
  std::vector<std::string> taken;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (names[i].empty()) continue;
    if (std::find(taken.begin(), taken.end(), lowerCase(names[i])) != taken.end()) names[i].clear();
    if (!names[i].empty()) taken.push_back(lowerCase(names[i]));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (names[i].empty()) {
      names[i].assign("F").append(std::to_string(i + 1));  // appended: GCC 12 -O3 warns wrongly of "F" + string
      while (std::find(taken.begin(), taken.end(), lowerCase(names[i])) != taken.end()) names[i] += "_";
      taken.push_back(lowerCase(names[i]));
    }
    fields[i].field.name = std::move(names[i]);
  }
}

}  // namespace

sdftable::Layout InferredLayout::layout() const {
  sdftable::Layout layout;
  for (const InferredField& inferred : fields) layout.push_back(inferred.field);
  return layout;
}

bool InferredLayout::clean() const {
  if (longerCount > 0) return false;
  for (const InferredField& inferred : fields) {
    if (inferred.misfitCount > 0) return false;
  }
  return true;
}

InferredLayout inferLayout(const std::string& path, const InferenceOptions& options) {
  const MappedFile file(path);
  std::string_view data = file.bytes();
  data = data.substr(0, std::min(data.size(), data.find('\x1a')));
  std::string_view header;
  if (options.header) {
    const std::size_t next = lineStartFrom(data, 1);
    forEachLine(data.substr(0, next), [&](std::string_view line) { header = line; });
    data = data.substr(next);
  }
  const Records records = recordsOf(data, options);
  const auto countPart = [&](std::size_t index, Counts& counts) {
    if (records.sampled()) {
      for (std::string_view line : records.sample) counts.add(line);
    } else {
      forEachLine(records.part(index), [&](std::string_view line) { counts.add(line); });
    }
  };
  const Counts counts = overParts(records, options.jobs, Counts{}, countPart,
                                  [](Counts& to, const Counts& from) { to.merge(from); });
  if (counts.records == 0) throw DataError(path + ": holds no record to infer a layout from");
  const std::uint64_t width = layoutWidth(counts);
  if (width == 0) throw DataError(path + ": holds only empty lines, no field to infer");

  Fits empty;
  empty.fields = cutIntoFields(counts, width);
  nameFields(empty.fields, header, options.header);
  const std::size_t most = options.misfitsKept;
  const auto fitPart = [&](std::size_t index, Fits& fits) {
    if (records.sampled()) {
      for (std::string_view line : records.sample) fitRecord(fits, width, most, line);
    } else {
      forEachLine(records.part(index), [&](std::string_view line) { fitRecord(fits, width, most, line); });
    }
  };
  Fits fits = overParts(records, options.jobs, empty, fitPart,
                        [most](Fits& to, const Fits& from) { mergeFits(to, from, most); });
  if (records.sampled()) {
    const auto renumber = [&](std::vector<Misfit>& misfits) {
      for (Misfit& misfit : misfits) misfit.record = records.sampleNumbers[misfit.record - 1];
    };
    for (InferredField& inferred : fits.fields) renumber(inferred.misfits);
    renumber(fits.longer);
  }
  InferredLayout inferred;
  inferred.fields = std::move(fits.fields);
  inferred.records = fits.records;
  inferred.longerCount = fits.longerCount;
  inferred.longer = std::move(fits.longer);
  return inferred;
}

std::string describeFit(const InferredLayout& inferred, Charset charset) {
  std::string out;
  std::string text;
  const auto listed = [&](const std::vector<Misfit>& misfits, std::uint64_t count) {
    out += "; not: ";
    for (std::size_t i = 0; i < misfits.size(); ++i) {
      if (i > 0) out += ", ";
      text.clear();
      appendUtf8(charset, misfits[i].text, text, true);
      out += "record " + std::to_string(misfits[i].record) + " " + quotedValue(text);
    }
    if (count > misfits.size()) out += ", ...";
  };
  for (const InferredField& field : inferred.fields) {
    const std::uint64_t fit = inferred.records - field.misfitCount;
    out += field.field.name + " " + describeType(field.field) + " (columns " + std::to_string(field.start + 1) + "-" +
           std::to_string(field.start + field.field.width) + "): " + std::to_string(fit) + " of " +
           counted(inferred.records, "record") + " fit";
    if (field.blanks > 0) out += " (" + std::to_string(field.blanks) + " blank)";
    if (field.misfitCount > 0) listed(field.misfits, field.misfitCount);
    out += "\n";
  }
  if (inferred.longerCount > 0) {
    const InferredField& last = inferred.fields.back();
    out += counted(inferred.longerCount, "record") + " longer than the layout's " +
           std::to_string(last.start + last.field.width) + " columns";
    listed(inferred.longer, inferred.longerCount);
    out += "\n";
  }
  return out;
}

}  // namespace sdftable
