// Reading with worker processes: the pool hands over its workers' results
// in part order and stops at the first part that no worker did; the output
// of `sdf read` is the one that reading alone makes, whatever the lines of
// the file are, and its workers stop at the first batch that is not all
// whole lines.
#include "cli/parallel_read.h"

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "table/encoding.h"
#include "table/layout_parser.h"
#include "tests/support.h"

namespace sdftest {
namespace {

const std::string kLayout = "NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2";
constexpr int kRecords = 60'000;  // six and a half batches of the layout's 29-byte lines

// Record `number` of the test file: every type, blank dates and negative amounts among them.
std::string line(int number) {
  char text[40];
  std::snprintf(text, sizeof text, "n%-9d%s%c%8.2f\r\n", number,
                number % 7 == 0 ? "        " : (number % 2 ? "19991231" : "20240229"), number % 3 ? 'T' : 'f',
                (number % 1000 - 500) * 1.25);
  return text;
}

std::string wholeFile() {
  std::string bytes;
  bytes.reserve(kRecords * 29 + 1);
  for (int number = 1; number <= kRecords; ++number) bytes += line(number);
  return bytes + "\x1a";
}

std::size_t offsetOf(int number) { return static_cast<std::size_t>(number - 1) * 29; }

struct Reading {
  int exitCode;
  std::string out;
};

// Runs `sdf read` on t.sdf; `before` is shell text run just before it, after
// its output is in place.
Reading sdfRead(const TempDir& dir, const std::string& arguments, const std::string& before = "") {
  std::string command = "exec > '" + dir.path("out") + "' 2>/dev/null; " + before + "exec '" SDF_TEST_CLI "' read '" +
                        dir.path("t.sdf") + "' --layout " + kLayout + " " + arguments;
  int status = std::system(command.c_str());
  return Reading{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(dir.path("out"))};
}

TEST(ParallelRead, ShowsWhatReadingAloneShowsWhateverTheLinesAre) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    const char* arguments;
  };
  const Case cases[] = {
      {"whole lines", [](std::string&) {}, ""},
      {"as JSON lines", [](std::string&) {}, "--format jsonl"},
      {"as a table", [](std::string&) {}, "--format table"},
      {"first and count", [](std::string&) {}, "--first 5000 --count 40000"},
      {"no final 0x1A, a part of a line after the last",
       [](std::string& bytes) {
         bytes.back() = 'x';
         bytes += "yz\r\n";
       },
       ""},
      {"a short line in the middle", [](std::string& bytes) { bytes.erase(offsetOf(30'000) + 12, 5); }, ""},
      {"a long line in the middle", [](std::string& bytes) { bytes.insert(offsetOf(30'000) + 27, "extra"); }, ""},
      {"NUL, TAB and LF among the data",
       [](std::string& bytes) {
         bytes[offsetOf(10'000) + 3] = '\t';
         bytes[offsetOf(20'000) + 4] = '\0';
         bytes[offsetOf(40'000) + 5] = '\n';
       },
       ""},
      {"a 0x1A that ends the data early", [](std::string& bytes) { bytes[offsetOf(50'000) + 2] = 0x1A; }, ""},
      {"a CR without its LF", [](std::string& bytes) { bytes[offsetOf(25'000) + 28] = 'q'; }, "--format jsonl"},
  };
  const std::string whole = wholeFile();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    std::string bytes = whole;
    test.change(bytes);
    writeBytes(dir.path("t.sdf"), bytes);
    Reading alone = sdfRead(dir, std::string(test.arguments) + " --jobs 1");
    Reading shared = sdfRead(dir, std::string(test.arguments) + " --jobs 4");
    EXPECT_EQ(shared.exitCode, alone.exitCode);
    EXPECT_GT(alone.out.size(), 30'000u * 20);
    EXPECT_TRUE(shared.out == alone.out)
        << "the outputs differ from byte "
        << std::mismatch(shared.out.begin(), shared.out.end(), alone.out.begin(), alone.out.end()).first -
               shared.out.begin();
  }
}

// With few file descriptors left there are fewer pipes than workers asked
// for, or none: the command reads with those it has, or alone.
TEST(ParallelRead, FewDescriptorsLeaveFewerWorkersOrNone) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to check a pointer";
#endif
  TempDir dir;
  writeBytes(dir.path("t.sdf"), wholeFile());
  const std::string alone = sdfRead(dir, "--jobs 1").out;
  for (int descriptors : {5, 6, 7, 9}) {
    Reading shared = sdfRead(dir, "--jobs 4", "ulimit -S -n " + std::to_string(descriptors) + "; ");
    EXPECT_EQ(shared.exitCode, 0) << descriptors << " descriptors";
    EXPECT_TRUE(shared.out == alone) << descriptors << " descriptors";
  }
}

// The pool alone, with work that says who did each part.
class WorkerPoolTest : public ::testing::Test {
 protected:
  // What a worker sends for `part`, after its process id: nothing for part
  // 0, 3 MiB (more than a pipe holds) for parts 1, 101, 201, ..., a few
  // bytes that name the part for the others.
  static std::string resultOf(std::size_t part) {
    const char letter = static_cast<char>('a' + part % 26);
    if (part == 0) return "";
    if (part % 100 == 1) return std::string(3u << 20, letter);
    return std::string(part % 97, letter) + std::to_string(part);
  }

  // Runs `parts` parts on `jobs` workers, each worker calling `before(part)`
  // ahead of each of its parts; a false answer refuses the part. Answers
  // collect()'s answer; the results taken are in results_, their senders in
  // senders_.
  std::size_t run(unsigned jobs, std::size_t parts, const std::function<bool(std::size_t)>& before,
                  const std::function<void(std::size_t, pid_t)>& onTake = {}) {
    sdftable::WorkerPool pool(jobs, parts, [&](sdftable::WorkerParts& mine) {
      const pid_t self = ::getpid();
      for (;;) {
        const std::size_t part = mine.next();
        if (!before(part)) return;
        const std::string text = resultOf(part);
        const sdftable::ResultPiece pieces[] = {{&self, sizeof self}, {text.data(), text.size()}};
        mine.send(pieces);
      }
    });
    workers_ = pool.workers();
    return pool.collect([&](std::size_t part, sdftable::WorkerResult& result) {
      pid_t sender = 0;
      if (!result.read(&sender, sizeof sender)) return false;
      if (onTake) onTake(part, sender);
      std::string text(result.left(), '\0');
      if (!result.read(text.data(), text.size())) return false;
      EXPECT_EQ(part, results_.size());
      results_.push_back(text);
      senders_.push_back(sender);
      return true;
    });
  }

  // True when every worker has been waited for: this process has no child left.
  static bool noChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

  unsigned workers_ = 0;
  std::vector<std::string> results_;
  std::vector<pid_t> senders_;
};

extern "C" void ignoreTick(int) {}

// Results come in part order, each whole, from as many processes as there
// are workers, worker k doing parts k, k + n, ...; signals that interrupt
// the caller's reads and waits change nothing.
TEST_F(WorkerPoolTest, ResultsComeInPartOrderFromEachWorkerInTurn) {
  struct sigaction tick {};
  tick.sa_handler = ignoreTick;  // without SA_RESTART: reads and waits end with EINTR
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGALRM, &tick, &before), 0);
  itimerval often{{0, 500}, {0, 500}};
  ::setitimer(ITIMER_REAL, &often, nullptr);
  const std::size_t parts = 403;
  const std::size_t taken = run(4, parts, [](std::size_t part) {
    if (part % 4 == 1) ::usleep(200);  // one worker lags behind the others
    return true;
  });
  itimerval stop{};
  ::setitimer(ITIMER_REAL, &stop, nullptr);
  ::sigaction(SIGALRM, &before, nullptr);
  EXPECT_EQ(workers_, 4u);
  EXPECT_EQ(taken, parts);
  ASSERT_EQ(results_.size(), parts);
  for (std::size_t part = 0; part < parts; ++part) {
    ASSERT_TRUE(results_[part] == resultOf(part)) << "part " << part;
    EXPECT_EQ(senders_[part], senders_[part % 4]) << "part " << part;
  }
  EXPECT_EQ(std::set<pid_t>(senders_.begin(), senders_.end()).size(), 4u);
  EXPECT_EQ(std::count(senders_.begin(), senders_.end(), ::getpid()), 0);
  EXPECT_TRUE(noChildLeft());
}

TEST_F(WorkerPoolTest, NoMoreWorkersThanParts) {
  EXPECT_EQ(run(8, 3, [](std::size_t) { return true; }), 3u);
  EXPECT_EQ(workers_, 3u);
  EXPECT_EQ(run(4, 0, [](std::size_t) { return true; }), 0u);
  EXPECT_EQ(workers_, 0u);
}

// However a worker fails at a part, the results before it are taken, and
// collect() answers that part for the caller to go on from; every worker
// is waited for.
TEST_F(WorkerPoolTest, TheFirstPartNoWorkerDidIsWhereTheCallerGoesOn) {
  struct Case {
    const char* name;
    std::function<bool(std::size_t)> before;  // in the worker, ahead of each part
    std::size_t answer;
  };
  const Case cases[] = {
      {"a worker refuses part 10", [](std::size_t part) { return part != 10; }, 10},
      {"a worker throws at part 7",
       [](std::size_t part) {
         if (part == 7) throw std::runtime_error("no");
         return true;
       },
       7},
      {"a worker dies at part 6",
       [](std::size_t part) {
         if (part == 6) ::raise(SIGKILL);
         return true;
       },
       6},
      {"a worker ends its process at part 0",
       [](std::size_t part) {
         if (part == 0) ::_exit(3);
         return true;
       },
       0},
      {"a later worker refuses while an earlier one lags",
       [](std::size_t part) {
         if (part == 5) ::usleep(50'000);
         return part != 14;
       },
       14},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    results_.clear();
    EXPECT_EQ(run(4, 40, test.before), test.answer);
    EXPECT_EQ(results_.size(), test.answer);
    for (std::size_t part = 0; part < results_.size(); ++part) EXPECT_TRUE(results_[part] == resultOf(part));
    EXPECT_TRUE(noChildLeft());
  }
}

// A worker that dies while its result is on the way: the part is not
// taken, nor any after it.
TEST_F(WorkerPoolTest, AResultCutShortIsNotTaken) {
  const std::size_t taken = run(
      2, 800, [](std::size_t) { return true; },
      [](std::size_t part, pid_t sender) {
        if (part == 701) ::kill(sender, SIGKILL);  // 3 MiB on the way: most of it not yet in the pipe
      });
  EXPECT_EQ(taken, 701u);
  EXPECT_EQ(results_.size(), 701u);
  EXPECT_TRUE(noChildLeft());
}

// The workers directly: how far they go, and that they went there.
class WorkersTest : public ::testing::Test {
 protected:
  // Shows records 1 to kRecords - 1 of `bytes` with four workers; answers
  // the first record not shown, and what was shown in `shown`.
  std::int32_t showPart(const std::string& bytes, std::string& shown) {
    writeBytes(dir_.path("t.sdf"), bytes);
    sdftable::configureRuntime(sdftable::Charset::utf8);
    hostdb::Database db(modulePath());
    sdftable::Layout layout = sdftable::parseLayout(kLayout);
    std::int32_t next;
    {
      sdfcli::Output out(dir_.path("shown"));
      sdfcli::Progress progress(false, 0);
      sdfcli::ParallelPart part{dir_.path("t.sdf"), 1, kRecords - 1, 4, kRecords};
      sdfcli::ConversionIssues issues;
      next = sdfcli::showInParallel(db, layout, part, sdfcli::Format::jsonl, sdfcli::ShowOptions{}, out, progress,
                                    issues);
      out.close();
    }
    shown = readBytes(dir_.path("shown"));
    return next;
  }
  TempDir dir_;
};

std::size_t linesIn(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(WorkersTest, ShowEveryBatchOfWholeLines) {
  std::string shown;
  EXPECT_EQ(showPart(wholeFile(), shown), kRecords);
  EXPECT_EQ(linesIn(shown), kRecords - 1u);
  EXPECT_EQ(shown.substr(0, shown.find('\n') + 1),
            "{\"NAME\":\"n1\",\"BIRTH\":\"1999-12-31\",\"OK\":true,\"AMOUNT\":-623.75}\n");
  EXPECT_NE(shown.find("{\"NAME\":\"n59999\",\"BIRTH\":\"1999-12-31\",\"OK\":true,"), std::string::npos);
}

TEST_F(WorkersTest, StopAtTheBatchOfTheFirstLineThatIsNotWhole) {
  const std::int32_t batch = sdfcli::batchRecords(29);
  const int broken = 3 * batch + 17;  // in the fourth batch
  std::string bytes = wholeFile();
  bytes[offsetOf(broken) + 6] = '\r';
  std::string shown;
  EXPECT_EQ(showPart(bytes, shown), 3 * batch + 1);
  EXPECT_EQ(linesIn(shown), 3u * batch);
}

TEST_F(WorkersTest, StopWhereTheFileEndsTooSoon) {
  std::string bytes = wholeFile();
  bytes.resize(offsetOf(kRecords / 2));  // the file is cut after the workers' part was planned
  std::string shown;
  const std::int32_t batch = sdfcli::batchRecords(29);
  EXPECT_EQ(showPart(bytes, shown), (kRecords / 2 - 1) / batch * batch + 1);
}

}  // namespace
}  // namespace sdftest
