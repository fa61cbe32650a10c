// Tables used from several threads at once: readers of shared and separate
// files and writers of their own files, all on one Database, read and write
// every value right, and a view held by one table survives the others'
// work. Under ThreadSanitizer (the tsan preset) the same run proves that no
// state of the module or the runtime is touched by two threads unordered.
#include <atomic>
#include <thread>

#include "tests/support.h"

namespace sdftest {
namespace {

constexpr int kRecords = 3000;

const Layout kLayout = {{"KEY", FieldType::character, 8, 0},
                        {"AMOUNT", FieldType::numeric, 10, 2},
                        {"DAY", FieldType::date, 8, 0},
                        {"OK", FieldType::logical, 1, 0}};

std::string keyOf(int file, int record) {
  std::string key = std::to_string(file * 100000 + record);
  return key + std::string(8 - key.size(), ' ');
}
double amountOf(int file, int record) { return file * 1000 + record / 4.0; }
Int dayOf(int record) { return runtime::dayNumber(2000, 1, 1) + record; }

// Writes file `file` through its own table; answers a description of the
// first wrong step, or "". A step that throws is answered too: an exception
// that left a thread would end the whole test program.
std::string writeFile(hostdb::Database& db, const std::string& path, int file) {
  try {
    sdftable::Table table = sdftable::Table::create(db, path, kLayout);
    for (int r = 1; r <= kRecords; ++r) {
      table.append();
      table.putString(0, keyOf(file, r));
      table.putNumber(1, amountOf(file, r));
      table.putDate(2, dayOf(r));
      table.putLogical(3, r % 2 == 0);
    }
    table.close();
  } catch (const std::exception& failure) {
    return path + ": " + failure.what();
  }
  return "";
}

// Reads file `file` twice through a table of its own; answers the first
// wrong value or the failure a step threw, or "".
std::string readFile(hostdb::Database& db, const std::string& path, int file) {
  try {
    sdftable::Table table = sdftable::Table::open(db, path, kLayout);
    for (int pass = 0; pass < 2; ++pass) {
      table.goTop();
      int r = 0;
      for (; !table.eof(); table.skip(1)) {
        ++r;
        auto right = [&] {
          return table.getText(0) == keyOf(file, r) && table.getNumber(1) == amountOf(file, r) &&
                 table.getDate(2) == dayOf(r) && table.getLogical(3) == (r % 2 == 0);
        };
        bool asWritten;
        if (pass == 1) {  // the second pass holds the lock once a record, as a fast loop does
          hostdb::ServiceScope record = table.hold();
          asWritten = right();
        } else {
          asWritten = right();
        }
        if (!asWritten) return path + ": record " + std::to_string(r) + " reads wrong";
      }
      if (r != kRecords) return path + ": " + std::to_string(r) + " records";
    }
  } catch (const std::exception& failure) {
    return path + ": " + failure.what();
  }
  return "";
}

TEST(TableThreads, TablesOnOneDatabaseWorkFromManyThreads) {
  TempDir dir;
  hostdb::Database db(modulePath());
  auto path = [&dir](int file) { return dir.path(joined("f", file, ".sdf")); };
  for (int file = 0; file < 3; ++file) ASSERT_EQ(writeFile(db, path(file), file), "");

  sdftable::Table holder = sdftable::Table::open(db, path(0), kLayout);
  const std::string_view held = holder.getText(0);

  constexpr int kReaders = 6, kWriters = 3;
  std::vector<std::string> outcomes(kReaders + kWriters);
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] { outcomes[t] = readFile(db, path(t % 3), t % 3); });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] { outcomes[kReaders + w] = writeFile(db, path(10 + w), 10 + w); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& outcome : outcomes) EXPECT_EQ(outcome, "");
  EXPECT_EQ(held, keyOf(0, 1));
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(readFile(db, path(10 + w), 10 + w), "");
}

TEST(TableThreads, ADatabaseOnEachThreadShareTheRuntimeSafely) {
  TempDir dir;
  {
    hostdb::Database db(modulePath());
    ASSERT_EQ(writeFile(db, dir.path("shared.sdf"), 7), "");
  }
  std::vector<std::string> outcomes(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      hostdb::Database db(modulePath());
      outcomes[t] = readFile(db, dir.path("shared.sdf"), 7);
      if (outcomes[t].empty()) outcomes[t] = writeFile(db, dir.path("own" + std::to_string(t) + ".sdf"), t);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& outcome : outcomes) EXPECT_EQ(outcome, "");
}

// The handler is swapped under the runtime's lock and each raise calls it
// under the same lock, so once the first counting handler is in place every
// raise reaches one of them exactly once, however the swaps fall between.
TEST(TableThreads, AnErrorHandlerMayBeSetWhileOtherThreadsRaiseErrors) {
  constexpr int kRaises = 500;
  TempDir dir;
  hostdb::Database db(modulePath());
  std::atomic<int> handled{0};
  std::atomic<bool> handlerSet{false}, done{false};
  std::thread raiser([&] {
    sdftable::Table table = sdftable::Table::create(db, dir.path("wide.sdf"), kLayout);
    table.append();
    while (!handlerSet) std::this_thread::yield();
    for (int i = 0; i < kRaises; ++i) EXPECT_THROW(table.putNumber(1, 1e12), sdftable::DriverError);
    done = true;
  });
  auto counting = [&handled](WorkArea*, const hostdb::RaisedError&) {
    ++handled;
    return Int{1};
  };
  db.setErrorHandler(counting);
  handlerSet = true;
  while (!done) {
    db.setErrorHandler(counting);
    std::this_thread::yield();
  }
  raiser.join();
  EXPECT_EQ(handled.load(), kRaises);
}

TEST(TableThreads, AHeldTableLeavesEveryTablesViewsTheirOwn) {
  TempDir dir;
  hostdb::Database db(modulePath());
  ASSERT_EQ(writeFile(db, dir.path("a.sdf"), 1), "");
  ASSERT_EQ(writeFile(db, dir.path("b.sdf"), 2), "");
  sdftable::Table a = sdftable::Table::open(db, dir.path("a.sdf"), kLayout);
  sdftable::Table b = sdftable::Table::open(db, dir.path("b.sdf"), kLayout);
  std::string_view fromA, fromB;
  {
    hostdb::ServiceScope held = a.hold();
    fromA = a.getText(0);
    fromB = b.getText(0);  // made in b's own strings, inside a's hold
    b.skip(1);             // b moves on: a's view stays
    EXPECT_EQ(fromA, keyOf(1, 1));
    fromB = b.getText(0);
  }
  EXPECT_EQ(fromA, keyOf(1, 1));
  EXPECT_EQ(fromB, keyOf(2, 2));
  // Outside the hold, a moving on releases a's strings only.
  a.skip(1);
  EXPECT_EQ(fromB, keyOf(2, 2));
  EXPECT_EQ(a.getText(0), keyOf(1, 2));
}

}  // namespace
}  // namespace sdftest
