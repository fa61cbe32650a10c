// Worker processes that do the parts of one reading at once, each a child
// of the caller made by fork with its own copy of the caller's memory (and
// so of its database layer), each handing its results back through a pipe
// of its own. The caller takes the results in part order.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace sdftable {

// Worker processes when the user names none: one per processor that this
// process may run on, at most 8.
unsigned automaticJobs();

// Bytes of a part's result that a worker hands over in one piece; they
// need not be contiguous with the next piece.
struct ResultPiece {
  const void* data;
  std::size_t size;
};

// A worker's side of the pool, in the worker process: the parts it is to
// do, one after another, and the pipe that takes their results.
class WorkerParts {
 public:
  // The next part of this worker, in increasing order (worker k of n gets
  // parts k, k + n, k + 2n, ...). When it has no more, ends the worker
  // process there and then: a worker leaves nothing to clean up, its
  // memory and descriptors go with it.
  std::size_t next();
  // Sends `pieces`, one after another, as the result of the part that
  // next() gave last. When the caller no longer takes results, ends the
  // worker process there and then.
  void send(std::span<const ResultPiece> pieces);

 private:
  friend class WorkerPool;
  // Tells the caller that this worker does no more parts and ends the process.
  [[noreturn]] void stop();
  WorkerParts(std::size_t first, std::size_t step, std::size_t parts, int pipe)
      : next_(first), step_(step), parts_(parts), pipe_(pipe) {}
  std::size_t next_;   // the part that next() gives
  std::size_t step_;   // the distance between this worker's parts: the number of workers
  std::size_t parts_;  // the parts of the whole reading
  int pipe_;           // the write end of this worker's pipe
};

// The result of one part as the caller reads it from the worker's pipe.
class WorkerResult {
 public:
  // The bytes of the result not read yet.
  std::uint64_t left() const { return left_; }
  // Reads the next `bytes` bytes of the result into `to`. Answers false
  // when the result holds fewer, or when the worker's pipe ends before them
  // (the worker died); what `to` then holds is unspecified.
  bool read(void* to, std::uint64_t bytes);

 private:
  friend class WorkerPool;
  WorkerResult(int pipe, std::uint64_t bytes) : pipe_(pipe), left_(bytes) {}
  int pipe_;
  std::uint64_t left_;
};

// The worker processes of one reading, split into `parts` parts numbered
// from 0. Each worker runs `work` once, in its own process, and there takes
// its parts from WorkerParts::next() and sends each one's result. A worker
// that cannot do a part (a check that fails, an exception) returns from
// `work` there, and that part and every later part are left to the caller,
// who does them itself: collect() tells how far the workers got. A worker
// never returns into the caller's code: its process ends by _exit, runs no
// atexit handler and flushes no stdio buffer.
class WorkerPool {
 public:
  using Work = std::function<void(WorkerParts& parts)>;
  using Take = std::function<bool(std::size_t part, WorkerResult& result)>;

  // Starts min(jobs, parts) workers, each with a pipe of its own (stdio
  // buffers are flushed first, so that nothing waiting in them is written
  // twice). Fewer when pipes run out; none (workers() == 0) when a process
  // cannot be made, when no pipe can, or when jobs or parts is 0.
  WorkerPool(unsigned jobs, std::size_t parts, const Work& work);
  // Ends every worker still running (SIGKILL) and waits for each.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned workers() const { return static_cast<unsigned>(workers_.size()); }

  // Takes the results in part order, calling take(part, result) for each
  // part that a worker did; take reads the result (what it leaves unread
  // is skipped) and answers false when it could not take it whole, having
  // kept nothing of it. Answers the number of parts taken from part 0: all
  // of them, or the first part that a worker did not do (it refused it,
  // or died, or its result was cut short, or take refused it), from which
  // the caller goes on by itself. Ends the workers before it answers.
  // Called once; answers 0 when there are no workers.
  std::size_t collect(const Take& take);

 private:
  struct Worker {
    pid_t pid;    // the worker process
    int results;  // the read end of its pipe
  };
  void end();
  std::size_t parts_;
  std::vector<Worker> workers_;
};

}  // namespace sdftable
