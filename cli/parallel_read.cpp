// Worker processes for `sdf read`. Each worker is a child of the command
// with its own copy of the database layer and an area of its own on the
// file; it shows its batches into memory and hands each to the command
// through a pipe of its own, a byte count first. The command takes the
// batches in record order, one worker after the other, so that the output
// is the one a single reading makes.
#include "cli/parallel_read.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "table/layout_parser.h"
#include "sdf/line_format.h"

namespace sdfcli {

using namespace sdftable;

namespace {

constexpr std::uint64_t kBatchBytes = 256 * 1024;
constexpr std::uint64_t kStopped = ~std::uint64_t{0};  // in place of a byte count: no more batches
constexpr int kPipeBytes = 1024 * 1024;                // asked for; the system may give less

// Moves `bytes` bytes by calls of `step(done, left)`, each answering what
// one system call moved; answers false when one fails or moves nothing.
template <typename Step>
bool moveAll(std::uint64_t bytes, Step step) {
  for (std::uint64_t done = 0; done < bytes;) {
    const ssize_t moved = step(done, bytes - done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    done += static_cast<std::uint64_t>(moved);
  }
  return true;
}

bool readAll(int descriptor, void* to, std::uint64_t bytes) {
  return moveAll(bytes, [&](std::uint64_t done, std::uint64_t left) {
    return ::read(descriptor, static_cast<char*>(to) + done, left);
  });
}

// Answers false, too, for bytes beyond the reach of the system's file
// offsets (2 GiB in a 32-bit build); the command then reads on by itself.
bool readAllAt(int descriptor, void* to, std::uint64_t bytes, std::uint64_t offset) {
  if (offset + bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return moveAll(bytes, [&](std::uint64_t done, std::uint64_t left) {
    return ::pread(descriptor, static_cast<char*>(to) + done, left, static_cast<off_t>(offset + done));
  });
}

bool writeAll(int descriptor, const void* from, std::uint64_t bytes) {
  return moveAll(bytes, [&](std::uint64_t done, std::uint64_t left) {
    return ::write(descriptor, static_cast<const char*>(from) + done, left);
  });
}

// What comes ahead of a batch's text in a worker's pipe.
struct BatchHeader {
  std::uint64_t bytes;  // the text's; kStopped for no more batches
  Unclean unclean;
};

struct Worker {
  pid_t pid;
  int batches;  // the read end of the worker's pipe
};

// A worker's life: shows batches index, index + jobs, ... until the part
// ends, and stops at the first batch whose lines are not whole or that
// fails in any way. Never returns.
[[noreturn]] void work(hostdb::Database& database, const hostdb::Layout& layout, const ParallelPart& part,
                       Format format, const ShowOptions& show, unsigned index, int pipe) {
  try {
    hostdb::Table table = hostdb::Table::open(database, part.path, layout);
    const int file = ::open(part.path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::uint64_t line = lineLength(layout);
    const std::int64_t records = batchRecords(line);
    Output batch = Output::inMemory();
    auto printer = makePrinter(format, table.layout(), show, batch);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(records * line));
    Unclean before;
    for (std::int64_t start = part.first + index * records; file >= 0 && start <= part.last;
         start += part.jobs * records) {
      const std::int64_t end = std::min<std::int64_t>(part.last, start + records - 1);
      const std::uint64_t lines = static_cast<std::uint64_t>(end - start + 1);
      if (!readAllAt(file, bytes.data(), lines * line, static_cast<std::uint64_t>(start - 1) * line) ||
          !sdf::format::areWholeLines(bytes.data(), lines, line)) {
        break;
      }
      hostdb::ServiceScope held = table.hold();  // a worker is its runtime's one thread
      table.goTo(static_cast<host::Int>(start));
      for (std::int64_t number = start;; ++number) {
        printer->record(table, static_cast<int>(number));
        if (number == end) break;
        table.skip(1);
      }
      // A batch: its byte count, what it held that did not convert cleanly, its text.
      const BatchHeader header{batch.held().size(), printer->unclean() - before};
      before = printer->unclean();
      if (!writeAll(pipe, &header, sizeof header) || !writeAll(pipe, batch.held().data(), header.bytes)) ::_exit(0);
      batch.clear();
    }
  } catch (...) {
    // The command reads this batch by itself and reports what goes wrong there.
  }
  const BatchHeader stopped{kStopped, Unclean{}};
  writeAll(pipe, &stopped, sizeof stopped);
  ::_exit(0);
}

// The workers of one reading; leaving ends them.
class Workers {
 public:
  ~Workers() {
    for (const Worker& worker : workers_) ::close(worker.batches);
    for (const Worker& worker : workers_) {
      ::kill(worker.pid, SIGKILL);
      while (::waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  std::vector<Worker> workers_;
};

}  // namespace

std::int32_t batchRecords(std::uint64_t lineLength) {
  return static_cast<std::int32_t>(std::max<std::uint64_t>(1, kBatchBytes / lineLength));
}

std::int32_t showInParallel(hostdb::Database& database, const hostdb::Layout& layout, const ParallelPart& part,
                            Format format, const ShowOptions& show, Output& out, Progress& progress,
                            Unclean& unclean) {
  // Every pipe is made before the first worker, so that each worker can
  // close all ends but its own.
  std::vector<int> ends;
  for (unsigned i = 0; i < part.jobs; ++i) {
    int pair[2];
    if (::pipe2(pair, O_CLOEXEC) != 0) break;
    ::fcntl(pair[1], F_SETPIPE_SZ, kPipeBytes);
    ends.push_back(pair[0]);
    ends.push_back(pair[1]);
  }
  std::fflush(nullptr);  // nothing waiting in a stdio buffer is written twice
  Workers workers;
  const unsigned made = static_cast<unsigned>(ends.size() / 2);
  for (unsigned i = 0; i < made; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (std::size_t k = 0; k < ends.size(); ++k) {
        if (k != 2 * i + 1) ::close(ends[k]);
      }
      ParallelPart mine = part;
      mine.jobs = made;
      work(database, layout, mine, format, show, i, ends[2 * i + 1]);
    }
    if (pid < 0) {
      for (std::size_t k = 2 * i; k < ends.size(); ++k) ::close(ends[k]);
      ends.resize(2 * i);
      break;
    }
    workers.workers_.push_back(Worker{pid, ends[2 * i]});
  }
  for (std::size_t k = 1; k < ends.size(); k += 2) ::close(ends[k]);
  // No worker, or batches shared among workers that are not all there.
  if (made == 0 || workers.workers_.size() < made) return part.first;

  const std::int64_t records = batchRecords(lineLength(layout));
  std::int64_t next = part.first;
  for (std::size_t batch = 0; next <= part.last; ++batch) {
    const int from = workers.workers_[batch % made].batches;
    BatchHeader header{};
    if (!readAll(from, &header, sizeof header) || header.bytes == kStopped) break;
    const std::uint64_t size = header.bytes;
    char* to = out.reserve(size);
    if (!readAll(from, to, size)) break;
    out.commit(to + size);
    unclean += header.unclean;
    out.flushIfFull();
    const std::int64_t end = std::min<std::int64_t>(part.last, next + records - 1);
    progress.updateAfter(static_cast<std::uint64_t>(end - next + 1), static_cast<std::uint64_t>(end - part.first + 1),
                         static_cast<double>(end) / part.count);
    next = end + 1;
  }
  return static_cast<std::int32_t>(next);
}

}  // namespace sdfcli
