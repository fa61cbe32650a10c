// Worker processes for parallel reads. A worker's pipe carries its results
// one after another, each a frame: the result's byte count (8 bytes), then
// its bytes; a count of kStopped in place of one says that the worker does
// no more parts.
#include "table/worker_pool.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace sdftable {

namespace {

constexpr std::uint64_t kStopped = ~std::uint64_t{0};  // in place of a byte count: no more results
constexpr int kPipeBytes = 1024 * 1024;                // asked for; the system may give less

// Moves `bytes` bytes by calls of `step(done, left)`, each answering what
// one system call moved; answers false when one fails or moves nothing.
template <typename Step> bool moveAll(std::uint64_t bytes, Step step) {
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

bool writeAll(int descriptor, const void* from, std::uint64_t bytes) {
  return moveAll(bytes, [&](std::uint64_t done, std::uint64_t left) {
    return ::write(descriptor, static_cast<const char*>(from) + done, left);
  });
}

}  // namespace

unsigned automaticJobs() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return static_cast<unsigned>(std::clamp(CPU_COUNT(&allowed), 1, 8));
}

std::size_t WorkerParts::next() {
  if (next_ >= parts_) stop();
  const std::size_t part = next_;
  next_ += step_;
  return part;
}

void WorkerParts::stop() {
  writeAll(pipe_, &kStopped, sizeof kStopped);
  ::_exit(0);
}

void WorkerParts::send(std::span<const ResultPiece> pieces) {
  // A write for each piece, the byte count first, so that the caller can
  // wake to the count while the bytes follow; measured faster for sdf read
  // than one writev of them all.
  std::uint64_t bytes = 0;
  for (const ResultPiece& piece : pieces) bytes += piece.size;
  if (!writeAll(pipe_, &bytes, sizeof bytes)) ::_exit(0);
  for (const ResultPiece& piece : pieces) {
    if (!writeAll(pipe_, piece.data, piece.size)) ::_exit(0);
  }
}

bool WorkerResult::read(void* to, std::uint64_t bytes) {
  if (bytes > left_) return false;
  left_ -= bytes;
  return readAll(pipe_, to, bytes);
}

WorkerPool::WorkerPool(unsigned jobs, std::size_t parts, const Work& work) : parts_(parts) {
  // Every pipe is made before the first worker, so that each worker can
  // close all ends but its own.
  const std::size_t wanted = std::min<std::size_t>(jobs, parts);
  std::vector<int> ends;
  for (std::size_t i = 0; i < wanted; ++i) {
    int pair[2];
    if (::pipe2(pair, O_CLOEXEC) != 0) break;
    ::fcntl(pair[1], F_SETPIPE_SZ, kPipeBytes);
    ends.push_back(pair[0]);
    ends.push_back(pair[1]);
  }
  const std::size_t made = ends.size() / 2;
  std::fflush(nullptr);
  for (std::size_t i = 0; i < made; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (std::size_t k = 0; k < ends.size(); ++k) {
        if (k != 2 * i + 1) ::close(ends[k]);
      }
      WorkerParts mine(i, made, parts, ends[2 * i + 1]);
      try {
        work(mine);
      } catch (...) {
        // The caller does this part by itself and reports what goes wrong there.
      }
      mine.stop();
    }
    if (pid < 0) break;
    workers_.push_back(Worker{pid, ends[2 * i]});
  }
  for (std::size_t k = 1; k < ends.size(); k += 2) ::close(ends[k]);
  for (std::size_t k = 2 * workers_.size(); k < ends.size(); k += 2) ::close(ends[k]);
  // The parts were shared among `made` workers: without all of them, none.
  if (workers_.size() < made) end();
}

WorkerPool::~WorkerPool() { end(); }

void WorkerPool::end() {
  for (const Worker& worker : workers_) ::close(worker.results);
  for (const Worker& worker : workers_) {
    ::kill(worker.pid, SIGKILL);
    while (::waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  workers_.clear();
}

std::size_t WorkerPool::collect(const Take& take) {
  std::size_t part = 0;
  for (; part < parts_ && !workers_.empty(); ++part) {
    const int from = workers_[part % workers_.size()].results;
    std::uint64_t bytes = 0;
    if (!readAll(from, &bytes, sizeof bytes) || bytes == kStopped) break;
    WorkerResult result(from, bytes);
    if (!take(part, result)) break;
    char skipped[4096];
    while (result.left() > 0 && result.read(skipped, std::min<std::uint64_t>(sizeof skipped, result.left()))) {
    }
  }
  end();
  return part;
}

}  // namespace sdftable
