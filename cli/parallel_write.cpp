// Worker processes for `sdf write`. Worker k writes the rows of range k of
// the CSV into part file k, a file without a name that it reaches through
// /proc/self/fd, and hands the command the lines the range took. The
// command joins the parts in range order: each part's whole lines, and the
// last part whole, with the end of file its table wrote.
#include "cli/parallel_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "table/errors.h"
#include "table/layout_parser.h"
#include "table/worker_pool.h"

namespace sdfcli {

using namespace sdftable;

namespace {

constexpr std::uint64_t kLeastRangeBytes = 256 * 1024;

// Files without a name beside the output, one a range, closed with this.
class PartFiles {
 public:
  // `beside`: the output's temporary file, shown as `shownAs`.
  PartFiles(const std::string& beside, const std::string& shownAs, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = beside + ".partXXXXXX";
      const int file = ::mkostemp(name.data(), O_CLOEXEC);
      if (file < 0) throw DataError(shownAs + ": cannot make a part file beside it: " + std::strerror(errno));
      ::unlink(name.c_str());
      files_.push_back(file);
    }
  }
  ~PartFiles() {
    for (const int file : files_) ::close(file);
  }
  PartFiles(const PartFiles&) = delete;
  PartFiles& operator=(const PartFiles&) = delete;

  int operator[](std::size_t part) const { return files_[part]; }
  // The name under which a table creates part `part` anew.
  std::string path(std::size_t part) const { return "/proc/self/fd/" + std::to_string(files_[part]); }

 private:
  std::vector<int> files_;
};

// The CSV from `start` on, read by a reader of its own.
class RangeInput {
 public:
  RangeInput(const ParallelRows& rows, std::uint64_t start) : file_(std::fopen(rows.path.c_str(), "rb")) {
    if (file_ == nullptr || ::fseeko(file_, static_cast<off_t>(start), SEEK_SET) != 0) {
      throw DataError(rows.path + ": cannot read: " + std::strerror(errno));
    }
  }
  ~RangeInput() {
    if (file_ != nullptr) std::fclose(file_);
  }
  RangeInput(const RangeInput&) = delete;
  RangeInput& operator=(const RangeInput&) = delete;
  std::FILE* file() const { return file_; }

 private:
  std::FILE* file_;
};

// Writes the rows from `start` (on `line`) through a new table on part
// file `part` until `bytes` are taken. Answers writeRange's answer; the
// lines the range took go to `lines`.
bool writeRange(hostdb::Database& database, const sdftable::Layout& layout, const ParallelRows& rows,
                const PartFiles& parts, std::size_t part, std::uint64_t start, std::uint64_t line, std::uint64_t bytes,
                const RangeWriter& writer, const RangeProgress& shown, std::uint64_t& lines) {
  RangeInput input(rows, start);
  CsvReader reader(input.file(), rows.name);
  if (start > 0) reader.resumeAt(line);  // at 0 the reader looks for a byte-order mark itself
  sdftable::Table table = sdftable::Table::create(database, parts.path(part), layout);
  if (!writer(reader, table, bytes, shown)) return false;
  table.close();
  lines = reader.line() - line;
  return true;
}

// Copies the first `bytes` of `from` into `to` at offset `at`: by
// copy_file_range, or by reading and writing where the system refuses it.
// False when a copy fails, errno saying why.
bool copyPart(int from, std::uint64_t bytes, int to, std::uint64_t at) {
  off_t in = 0;
  auto out = static_cast<off_t>(at);
  while (static_cast<std::uint64_t>(in) < bytes) {
    const ssize_t moved = ::copy_file_range(from, &in, to, &out, bytes - static_cast<std::uint64_t>(in), 0);
    if (moved > 0) continue;
    if (moved < 0 && errno == EINTR) continue;
    if (moved == 0) errno = EIO;  // the part is shorter than its size said
    if (moved == 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) return false;
    std::vector<char> buffer(1 << 20);
    while (static_cast<std::uint64_t>(in) < bytes) {
      const ssize_t got = ::pread(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), bytes - in), in);
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) errno = EIO;
      if (got <= 0) return false;
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done), out);
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = EIO;
        if (put <= 0) return false;
        done += put;
        out += put;
      }
      in += got;
    }
  }
  return true;
}

// The bytes of a part that go into the output, in `bytes`: a part that
// the rows go on behind gives its whole lines, the end of file its table
// wrote (shorter than a line) left out; the last part gives everything.
// False when the part's size cannot be found.
bool joinedBytes(int part, std::uint64_t lineLength, bool last, std::uint64_t& bytes) {
  struct stat status {};
  if (::fstat(part, &status) != 0) return false;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  bytes = last ? size : size - size % lineLength;
  return true;
}

}  // namespace

bool writesInParallel(unsigned jobs, std::uint64_t bytes) { return jobs > 1 && bytes >= 4 * kLeastRangeBytes; }

void writeInParallel(hostdb::Database& database, const sdftable::Layout& layout, const ParallelRows& rows,
                     const std::string& path, const std::string& shownAs, const RangeWriter& writer,
                     Progress& progress) {
  const std::uint64_t line = lineLength(layout);
  std::vector<std::uint64_t> starts;
  {
    const int csv = ::open(rows.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (csv < 0) throw DataError(rows.path + ": cannot read: " + std::strerror(errno));
    const std::uint64_t ranges = std::min<std::uint64_t>(rows.jobs, (rows.size - rows.start) / kLeastRangeBytes);
    try {
      starts = csvRangeStarts(csv, rows.name, rows.start, rows.size, static_cast<std::size_t>(ranges));
    } catch (...) {
      ::close(csv);
      throw;
    }
    ::close(csv);
  }
  const std::size_t ranges = starts.size();
  starts.push_back(rows.size);
  PartFiles parts(path, shownAs, ranges);
  const int output = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (output < 0) throw DataError(shownAs + ": write error (" + std::strerror(errno) + ")");
  struct Closer {
    int file;
    ~Closer() { ::close(file); }
  } closer{output};

  std::uint64_t joined = 0;            // the output's bytes so far
  std::uint64_t nextLine = rows.line;  // the line on which the next range starts
  std::uint64_t records = 0;
  std::size_t taken = 0;
  if (ranges > 1) {  // one range is the command's own
    WorkerPool pool(rows.jobs, ranges, [&](WorkerParts& mine) {
      Progress silent(false, 0);
      for (;;) {
        const std::size_t part = mine.next();
        const bool last = part + 1 == ranges;
        std::uint64_t lines = 0;
        if (!writeRange(database, layout, rows, parts, part, starts[part], 1,
                        last ? kToTheEnd : starts[part + 1] - starts[part], writer, RangeProgress{silent}, lines)) {
          return;
        }
        const ResultPiece result[] = {{&lines, sizeof lines}};
        mine.send(result);
      }
    });
    taken = pool.collect([&](std::size_t part, WorkerResult& result) {
      std::uint64_t lines = 0;
      if (!result.read(&lines, sizeof lines)) return false;
      std::uint64_t bytes = 0;
      if (!joinedBytes(parts[part], line, part + 1 == ranges, bytes) || !copyPart(parts[part], bytes, output, joined)) {
        return false;
      }
      ::ftruncate(parts[part], 0);  // its space goes now: the output and the parts take little more than once the bytes
      joined += bytes;
      nextLine += lines;
      records += bytes / line;
      progress.updateAfter(bytes / line, records, static_cast<double>(starts[part + 1]) / rows.size);
      return true;
    });
  }
  if (taken < ranges) {
    // The rest is written here, from the first range no worker delivered.
    for (std::size_t later = taken + 1; later < ranges; ++later) ::ftruncate(parts[later], 0);
    std::uint64_t lines = 0;
    writeRange(database, layout, rows, parts, taken, starts[taken], nextLine, kToTheEnd, writer,
               RangeProgress{progress, records, starts[taken]}, lines);
    std::uint64_t bytes = 0;
    if (!joinedBytes(parts[taken], line, true, bytes) || !copyPart(parts[taken], bytes, output, joined)) {
      throw DataError(shownAs + ": write error (" + std::strerror(errno) + ")");
    }
    joined += bytes;
  }
  if (::ftruncate(output, static_cast<off_t>(joined)) != 0) {
    throw DataError(shownAs + ": write error (" + std::strerror(errno) + ")");
  }
}

}  // namespace sdfcli
